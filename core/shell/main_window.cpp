/*
 * Wraps the web view in a frameless window and does by hand what a system border would: moving,
 * edge resizing and the resize cursors. An application-wide event filter sees mouse events before
 * the view's widgets do and keeps those that belong to a move or a resize. Every request to close
 * goes through close_, which lets the page prepare before the window hides and the event loop
 * ends.
 */
#include "core/shell/main_window.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWindow>

namespace tovalnex::shell {
namespace {

constexpr int kResizeBorder = 6;
// Corners are tested before sides, since left with top would also match left alone. Top or bottom
// alone falls through to the last line, as would an empty set, so callers check for an edge first.
Qt::CursorShape cursor_for(Qt::Edges edges) {
  const bool left = edges & Qt::LeftEdge, right = edges & Qt::RightEdge;
  const bool top = edges & Qt::TopEdge, bottom = edges & Qt::BottomEdge;
  if ((left && top) || (right && bottom)) return Qt::SizeFDiagCursor;
  if ((right && top) || (left && bottom)) return Qt::SizeBDiagCursor;
  if (left || right) return Qt::SizeHorCursor;
  return Qt::SizeVerCursor;
}

// Starts the page's part of closing: its unload moment and the wait for its saves (bridge_shim.js).
void ask_page_to_prepare(QWebEnginePage* page, std::function<void(bool)> started) {
  // The script runs asynchronously. If the page lacks the function or the script throws, the
  // result converts to false and closing does not wait for the page.
  page->runJavaScript(
      QStringLiteral("(function(){var t=window.__TOVALNEX__;"
                     "if(t&&typeof t._prepareClose==='function'){t._prepareClose();return true;}return false;})()"),
      [started = std::move(started)](const QVariant& result) { started(result.toBool()); });
}

}  // namespace

MainWindow::MainWindow(QWebEnginePage* page)
    : view_(new QWebEngineView(this)),
      close_([this](std::function<void(bool)> started) { ask_page_to_prepare(view_->page(), std::move(started)); },
             [this] {
               hide();
               QCoreApplication::exit(0);
             }) {
  setObjectName(QStringLiteral("main"));
  setWindowTitle(QStringLiteral("Tovalnex"));
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
  setMinimumSize(800, 500);
  resize(1000, 550);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(view_);
  view_->setPage(page);
  view_->setContextMenuPolicy(Qt::NoContextMenu);
  // Files dropped onto the window are the shell's, not the page's: the page has no drop handling.
  view_->setAcceptDrops(false);

  // The web view creates child widgets of its own that receive the mouse, so a filter on this
  // window alone would miss their events.
  qApp->installEventFilter(this);
}

MainWindow::~MainWindow() {
  qApp->removeEventFilter(this);
  // The override cursor belongs to the whole application and would stay after the window is gone.
  if (cursor_overridden_) QGuiApplication::restoreOverrideCursor();
  // The page belongs to main(); detach it so the view does not outlive-use it.
  view_->setPage(nullptr);
}

void MainWindow::center_on_screen() {
  QScreen* screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  QRect frame = frameGeometry();
  // The available area leaves out task bars and panels.
  frame.moveCenter(screen->availableGeometry().center());
  move(frame.topLeft());
}

void MainWindow::bring_to_front() {
  // Clearing just the minimized bit lets a window that was maximized come back maximized.
  if (isMinimized()) setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  show();
  raise();
  activateWindow();
  // Window managers may refuse to hand focus to another application; they then mark it urgent.
  QApplication::alert(this);
}

void MainWindow::minimize() { showMinimized(); }

void MainWindow::toggle_maximize() {
  if (isMaximized()) {
    showNormal();
  } else {
    showMaximized();
  }
}

void MainWindow::start_drag() {
  if (isMaximized()) return;
  QWindow* window = windowHandle();
  if (window != nullptr && window->startSystemMove()) return;
  // No window manager support: follow the mouse ourselves until the button is released.
  manual_move_ = true;
  // Keeps the grabbed point under the cursor: with the cursor at (500, 300) and the window at
  // (400, 250) the offset is (100, 50), so a cursor at (520, 310) puts the window at (420, 260).
  manual_move_offset_ = QCursor::pos() - pos();
  // Without the grab, a fast move off the window could lose the release that ends the drag.
  grabMouse();
}

void MainWindow::close_window() { close_.begin(); }

void MainWindow::exit_app() { close_.begin(); }

void MainWindow::closeEvent(QCloseEvent* event) {
  if (close_.closed()) {
    event->accept();
    return;
  }
  // The window must stay until the page has prepared, so the event is refused and the close
  // sequence ends the app later.
  event->ignore();
  close_.begin();
}

bool MainWindow::belongs_to_window(QObject* object) const {
  // The filter also sees events for QWindow objects, which are no widgets, and for dialogs, which
  // are windows of their own; both are turned away here.
  auto* widget = qobject_cast<QWidget*>(object);
  return widget != nullptr && widget->window() == this;
}

Qt::Edges MainWindow::edges_at(const QPoint& global_pos) const {
  if (isMaximized() || isFullScreen()) return {};
  const QPoint p = mapFromGlobal(global_pos);
  Qt::Edges edges;
  // At a width of 1000, x from 0 to 5 is the left edge and from 994 to 999 the right. A corner
  // sets two edges.
  if (p.x() < kResizeBorder) edges |= Qt::LeftEdge;
  if (p.x() >= width() - kResizeBorder) edges |= Qt::RightEdge;
  if (p.y() < kResizeBorder) edges |= Qt::TopEdge;
  if (p.y() >= height() - kResizeBorder) edges |= Qt::BottomEdge;
  return edges;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  const auto type = event->type();
  if (type != QEvent::MouseMove && type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease) {
    return false;
  }
  if (!belongs_to_window(watched)) return false;
  auto* mouse = static_cast<QMouseEvent*>(event);
  const QPoint global = mouse->globalPosition().toPoint();

  if (manual_move_) {
    if (type == QEvent::MouseMove && (mouse->buttons() & Qt::LeftButton)) move(global - manual_move_offset_);
    // A move without the left button means the release was missed, so it ends the drag too.
    if (type == QEvent::MouseButtonRelease || !(mouse->buttons() & Qt::LeftButton)) {
      manual_move_ = false;
      releaseMouse();
    }
    return true;
  }

  const Qt::Edges edges = edges_at(global);
  if (type == QEvent::MouseMove && mouse->buttons() == Qt::NoButton) {
    if (edges) {
      // Override cursors form a stack. Changing the top one keeps a single entry, which one
      // restore can remove.
      if (cursor_overridden_) {
        QGuiApplication::changeOverrideCursor(cursor_for(edges));
      } else {
        QGuiApplication::setOverrideCursor(cursor_for(edges));
        cursor_overridden_ = true;
      }
    } else if (cursor_overridden_) {
      QGuiApplication::restoreOverrideCursor();
      cursor_overridden_ = false;
    }
    // Hover moves still go on to the page.
    return false;
  }
  if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton && edges) {
    // A press is swallowed only if the system takes over the resize; otherwise the page gets it as
    // a normal click.
    if (QWindow* window = windowHandle(); window != nullptr && window->startSystemResize(edges)) return true;
  }
  return false;
}

}  // namespace tovalnex::shell
