#include "core/shell/page_host.hpp"

#include <QFile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <cstdio>

#include "core/base/utf8.hpp"
#include "core/shell/app_scheme.hpp"

namespace tovalnex::shell {
namespace {

QString read_resource(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) qFatal("missing embedded resource %s", qPrintable(path));
  return QString::fromUtf8(file.readAll());
}

// qwebchannel.js followed by the bridge shim, in the page's own world before any page script runs,
// so that window.__TOVALNEX__.invoke exists when main.js starts.
QWebEngineScript bridge_script() {
  QWebEngineScript script;
  script.setName(QStringLiteral("tovalnex-bridge"));
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  script.setSourceCode(read_resource(QStringLiteral(":/qtwebchannel/qwebchannel.js")) + QStringLiteral("\n") +
                       read_resource(QStringLiteral(":/shell/bridge_shim.js")));
  return script;
}

}  // namespace

std::unique_ptr<QWebEngineProfile> create_app_profile(const std::filesystem::path& app_data_dir) {
  auto profile = std::make_unique<QWebEngineProfile>(QStringLiteral("tovalnex"));
  const QString root = QString::fromStdString(path_to_text(app_data_dir / "webview"));
  profile->setPersistentStoragePath(root + QStringLiteral("/storage"));
  profile->setCachePath(root + QStringLiteral("/cache"));
  profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
  profile->settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
  profile->settings()->setAttribute(QWebEngineSettings::JavascriptCanPaste, true);
  profile->settings()->setAttribute(QWebEngineSettings::LocalStorageEnabled, true);
  profile->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  profile->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  profile->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  profile->settings()->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  profile->scripts()->insert(bridge_script());
  return profile;
}

AppPage::AppPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}

bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType /*type*/, bool /*is_main_frame*/) {
  // Links meant for the outside world go to the system through the link opener, never into this view.
  return is_app_origin(url);
}

QWebEnginePage* AppPage::createWindow(WebWindowType /*type*/) { return nullptr; }

void AppPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                       const QString& source) {
  // The page's diagnostics ("[SYNC] Error:" and the like) go to standard error; there is no log file.
  static const char* const kLevels[] = {"info", "warning", "error"};
  std::fprintf(stderr, "page %s: %s (%s:%d)\n", kLevels[static_cast<int>(level)], qPrintable(message),
               qPrintable(source), line);
}

}  // namespace tovalnex::shell
