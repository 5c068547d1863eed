#include "core/shell/app_host.hpp"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QPointer>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <optional>

#include "core/app/all_commands.hpp"
#include "core/app/idle_memory.hpp"
#include "core/base/utf8.hpp"
#include "core/bridge/serial_queue.hpp"
#include "core/commands/net/api_base.hpp"
#include "core/commands/net/cloud_server.hpp"
#include "core/commands/net/secret_store.hpp"
#include "core/commands/net/session_token.hpp"
#include "core/commands/store/resident_notes.hpp"
#include "core/shell/import_picker.hpp"

namespace tovalnex::shell {
namespace {

// How long the app must have been idle before the store's save buffer is freed: longer than the
// pause between two saves while typing.
constexpr int kIdleReleaseMs = 5000;
// How long closing waits for commands still running on workers (network requests, the credential
// store) before the process ends without them.
constexpr std::chrono::milliseconds kWorkerGrace{2000};
// How long one note may take to print to PDF: its images are inlined, and a long note with many
// photographs takes seconds to lay out.
constexpr std::chrono::milliseconds kPrintLimit{60000};

std::optional<std::filesystem::path> documents_folder() {
  const QString location = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (location.isEmpty() || !QDir(location).exists()) return std::nullopt;
  return path_from_text(location.toStdString());
}

Environment app_environment(const std::filesystem::path& app_data_dir) {
  Environment env;
  env.app_data_dir = app_data_dir;
  env.documents_dir = documents_folder;
  env.api_base = api_base_from_environment();
  env.cloud_server = std::make_shared<CloudServer>(env.app_data_dir / kCloudServerFile, kDefaultApiBase,
                                                   api_base_override_from_environment());
  env.secrets = std::make_shared<SecretStore>();
  // Read when a request needs it, on the worker that sends it: a locked or slow credential store
  // never delays the window, and a token stored later is used by the next request.
  env.session_token = [secrets = env.secrets] { return session_token_from_environment(secrets.get()); };
  env.notes = std::make_shared<ResidentNotes>();
  env.store_queue = std::make_shared<SerialQueue>();
  env.device_name = QSysInfo::machineHostName().toStdString();
  env.open_folder = [](const std::filesystem::path& folder) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path_to_text(folder))));
  };
  return env;
}

CommandTable app_commands() {
  CommandTable table;
  register_all_commands(table);
  return table;
}

}  // namespace

AppHost::AppHost(const std::filesystem::path& app_data_dir)
    : env_(app_environment(app_data_dir)),
      table_(app_commands()),
      to_ui_(qApp),
      dispatcher_(
          table_, env_, [this](Dispatcher::Task task) { workers_.post(std::move(task)); }, to_ui_.post()),
      profile_(create_app_profile(env_.app_data_dir)),
      scheme_handler_(parking_),
      page_(std::make_unique<AppPage>(profile_.get())),
      window_(std::make_unique<MainWindow>(page_.get())),
      printer_(std::make_unique<PdfPrinter>()) {
  profile_->installUrlSchemeHandler(kAppScheme, &scheme_handler_);
  env_.window = window_.get();
  env_.pick_import_paths = [window = QPointer<MainWindow>(window_.get())](bool folder) {
    return pick_import_paths(window.data(), folder);
  };
  env_.print_pdf = [to_ui = to_ui_.post(), printer = QPointer<PdfPrinter>(printer_.get())](
                       const std::string& html_document, const std::filesystem::path& pdf_path) {
    return print_pdf_on_ui(to_ui, printer, html_document, pdf_path, kPrintLimit);
  };

  PageAccess page_access;
  page_access.is_app_page = [page = page_.get()] { return is_app_origin(page->url()); };
  page_access.open_external = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  page_access.close_ready = [window = window_.get()] { window->close_sequence().finish(); };
  bridge_ = std::make_unique<BridgeObject>(dispatcher_, table_, parking_, std::move(page_access));
  // Answers parked for a page that is gone are never fetched.
  QObject::connect(page_.get(), &QWebEnginePage::loadStarted, [this] { parking_.clear(); });
  // Every answer restarts the wait; typing answers a save every few hundred milliseconds.
  idle_release_.setSingleShot(true);
  idle_release_.setInterval(kIdleReleaseMs);
  QObject::connect(&idle_release_, &QTimer::timeout, [this] { release_idle_memory(env_); });
  QObject::connect(bridge_.get(), &BridgeObject::answered, &idle_release_, qOverload<>(&QTimer::start));
  channel_.registerObject(QStringLiteral("tovalnex"), bridge_.get());
  page_->setWebChannel(&channel_);
}

AppHost::~AppHost() {
  // The page goes while the channel it talks through still exists.
  env_.window = nullptr;
  printer_.reset();
  window_.reset();
  page_.reset();
}

void AppHost::show() {
  page_->load(app_url());
  window_->show();
  QTimer::singleShot(0, window_.get(), [this] { window_->center_on_screen(); });
}

void AppHost::shut_down() {
  to_ui_.close();
  env_.store_queue->drain();
  workers_.shut_down(kWorkerGrace);
}

}  // namespace tovalnex::shell
