#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <span>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

#include "core/app/app_start.hpp"
#include "core/app/single_instance.hpp"
#include "core/base/app_paths.hpp"
#include "core/shell/app_host.hpp"
#include "core/shell/main_window.hpp"

namespace {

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

  shell::AppHost host(*app_data_dir);
  main_window = &host.window();
  host.show();

  const int code = QApplication::exec();
  host.shut_down();
  main_window = nullptr;
  return code;
}
