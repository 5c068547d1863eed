#pragma once

#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <filesystem>
#include <memory>

namespace tovalnex::shell {

// The named, persistent web profile: local storage lives in the app data directory and
// survives restarts.
std::unique_ptr<QWebEngineProfile> create_app_profile(const std::filesystem::path& app_data_dir);

// The page never leaves the app's origin and opens no other window.
class AppPage : public QWebEnginePage {
  Q_OBJECT
 public:
  explicit AppPage(QWebEngineProfile* profile, QObject* parent = nullptr);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                const QString& source) override;
};

}  // namespace tovalnex::shell
