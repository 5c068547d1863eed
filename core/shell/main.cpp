#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QIcon>
#include <QMetaObject>
#include <QStandardPaths>
#include <QTimer>
#include <QWebChannel>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

#include "core/app/all_commands.hpp"
#include "core/app/app_start.hpp"
#include "core/app/idle_memory.hpp"
#include "core/app/single_instance.hpp"
#include "core/base/app_paths.hpp"
#include "core/base/utf8.hpp"
#include "core/bridge/command_table.hpp"
#include "core/bridge/dispatcher.hpp"
#include "core/bridge/serial_queue.hpp"
#include "core/bridge/worker_pool.hpp"
#include "core/commands/net/api_base.hpp"
#include "core/commands/net/cloud_server.hpp"
#include "core/commands/net/secret_store.hpp"
#include "core/commands/net/session_token.hpp"
#include "core/commands/store/resident_notes.hpp"
#include "core/shell/app_scheme.hpp"
#include "core/shell/bridge_object.hpp"
#include "core/shell/main_window.hpp"
#include "core/shell/page_host.hpp"
#include "core/shell/ui_poster.hpp"

namespace {

// How long the app must have been idle before the note commands' buffers are freed: longer than
// the pause between two saves while typing.
constexpr int kIdleReleaseMs = 5000;
// How long closing waits for commands still running on workers (network requests, the credential
// store) before the process ends without them.
constexpr std::chrono::milliseconds kWorkerGrace{2000};

std::optional<std::filesystem::path> documents_folder() {
  const QString location = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (location.isEmpty() || !QDir(location).exists()) return std::nullopt;
  return tovalnex::path_from_text(location.toStdString());
}

bool running_as_root() {
#ifdef Q_OS_UNIX
  return ::geteuid() == 0;
#else
  // Chromium's refusal concerns POSIX root only; an elevated Windows process keeps its sandbox.
  return false;
#endif
}

bool display_available() {
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
  return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
#else
  return true;
#endif
}

}  // namespace

int main(int argc, char* argv[]) {
  using namespace tovalnex;

  // Answered before Qt starts: no display, no window, no web engine.
  const std::span<const char* const> args(argv + 1, argc > 0 ? static_cast<std::size_t>(argc - 1) : 0);
  switch (start_request(args)) {
    case StartRequest::print_version: std::fputs(version_text().c_str(), stdout); return 0;
    case StartRequest::print_help: std::fputs(help_text().c_str(), stdout); return 0;
    case StartRequest::open_window: break;
  }
  const QByteArray qpa_platform = qgetenv("QT_QPA_PLATFORM");
  if (!display_available() &&
      platform_needs_display(args, qEnvironmentVariableIsSet("QT_QPA_PLATFORM") ? qpa_platform.constData() : nullptr)) {
    std::fprintf(stderr, "%s\n", kNoDisplayMessage);
    return 1;
  }
  // Chromium will not run its sandbox as root and would end the process; a user's choice made
  // through the variable stands.
  if (running_as_root() && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) {
    std::fprintf(stderr, "%s\n", kRootSandboxMessage);
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  }

  shell::register_app_scheme();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromLatin1(kAppName));
  QApplication::setApplicationDisplayName(QString::fromLatin1(kAppName));
  QApplication::setApplicationVersion(QString::fromLatin1(kAppVersion));
  QApplication::setDesktopFileName(QString::fromLatin1(kAppIdentifier));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/shell/tovalnex.png")));

  auto app_data_dir = default_app_data_dir();
  if (!app_data_dir) {
    std::fprintf(stderr, "tovalnex: %s\n", app_data_dir.error().c_str());
    return 1;
  }

  // A second start for the same data directory brings the running window forward and ends.
  shell::MainWindow* main_window = nullptr;
  SingleInstance instance(*app_data_dir);
  if (instance.claim([&main_window] {
        if (main_window != nullptr) main_window->bring_to_front();
      }) == SingleInstance::Outcome::another_running) {
    return 0;
  }

  Environment env;
  env.app_data_dir = *app_data_dir;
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

  CommandTable table;
  register_all_commands(table);
  WorkerPool workers;
  shell::UiPoster to_ui(qApp);
  Dispatcher dispatcher(
      table, env, [&workers](Dispatcher::Task task) { workers.post(std::move(task)); }, to_ui.post());

  // Destroyed in reverse order: window and page go before the profile they use.
  auto profile = shell::create_app_profile(env.app_data_dir);
  shell::ResultParking parking;
  shell::AppSchemeHandler scheme_handler(parking);
  profile->installUrlSchemeHandler(shell::kAppScheme, &scheme_handler);
  auto page = std::make_unique<shell::AppPage>(profile.get());
  auto window = std::make_unique<shell::MainWindow>(page.get());
  env.window = window.get();
  main_window = window.get();

  shell::PageAccess page_access;
  page_access.is_app_page = [page = page.get()] { return shell::is_app_origin(page->url()); };
  page_access.open_external = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  page_access.close_ready = [window = window.get()] { window->close_sequence().finish(); };
  shell::BridgeObject bridge(dispatcher, table, parking, std::move(page_access));
  // Answers parked for a page that is gone are never fetched.
  QObject::connect(page.get(), &QWebEnginePage::loadStarted, [&parking] { parking.clear(); });
  // Every answer restarts the wait; typing answers a save every few hundred milliseconds.
  QTimer idle_release;
  idle_release.setSingleShot(true);
  idle_release.setInterval(kIdleReleaseMs);
  QObject::connect(&idle_release, &QTimer::timeout, [&env] { release_idle_memory(env); });
  QObject::connect(&bridge, &shell::BridgeObject::answered, &idle_release, qOverload<>(&QTimer::start));
  QWebChannel channel;
  channel.registerObject(QStringLiteral("tovalnex"), &bridge);
  page->setWebChannel(&channel);

  page->load(shell::app_url());
  window->show();
  QTimer::singleShot(0, window.get(), [&window] { window->center_on_screen(); });

  const int code = QApplication::exec();
  // Answers of commands still running have no page left to go to.
  to_ui.close();
  // Whatever the store was given is written before the process ends.
  env.store_queue->drain();
  workers.shut_down(kWorkerGrace);
  main_window = nullptr;
  env.window = nullptr;
  window.reset();
  page.reset();
  return code;
}
