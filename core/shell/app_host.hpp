#pragma once

#include <QTimer>
#include <QWebChannel>
#include <filesystem>
#include <memory>

#include "core/bridge/command_table.hpp"
#include "core/bridge/dispatcher.hpp"
#include "core/bridge/environment.hpp"
#include "core/bridge/worker_pool.hpp"
#include "core/shell/app_scheme.hpp"
#include "core/shell/bridge_object.hpp"
#include "core/shell/main_window.hpp"
#include "core/shell/page_host.hpp"
#include "core/shell/pdf_printer.hpp"
#include "core/shell/result_parking.hpp"
#include "core/shell/ui_poster.hpp"

namespace tovalnex::shell {

// Everything the running app is made of, from the commands' environment to the window. Members
// are declared in the order they are built, so that they go in the reverse order: the window and
// its page before the profile they use, the dispatcher before the workers and the store it feeds.
class AppHost {
 public:
  explicit AppHost(const std::filesystem::path& app_data_dir);
  ~AppHost();
  AppHost(const AppHost&) = delete;
  AppHost& operator=(const AppHost&) = delete;

  void show();
  MainWindow& window() { return *window_; }

  // After the event loop: answers have no page left to go to, what the store was given is
  // written, and workers get a short grace period.
  void shut_down();

 private:
  Environment env_;
  CommandTable table_;
  WorkerPool workers_;
  UiPoster to_ui_;
  Dispatcher dispatcher_;
  std::unique_ptr<QWebEngineProfile> profile_;
  ResultParking parking_;
  AppSchemeHandler scheme_handler_;
  std::unique_ptr<AppPage> page_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<PdfPrinter> printer_;
  std::unique_ptr<BridgeObject> bridge_;
  QTimer idle_release_;
  QWebChannel channel_;
};

}  // namespace tovalnex::shell
