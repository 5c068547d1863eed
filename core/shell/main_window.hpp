#pragma once

#include <QPoint>
#include <QWidget>

#include "core/bridge/environment.hpp"
#include "core/shell/close_sequence.hpp"

class QWebEngineView;
class QWebEnginePage;

namespace tovalnex::shell {

// The one frameless window, labelled "main", hosting the page. It resizes from its edges and
// corners itself (there is no system frame) and closes only after the page had a chance to save.
class MainWindow : public QWidget, public WindowControl {
  Q_OBJECT
 public:
  explicit MainWindow(QWebEnginePage* page);
  ~MainWindow() override;

  void center_on_screen();
  // Shows the window above the others, restored if it was minimised.
  void bring_to_front();

  // WindowControl
  void minimize() override;
  void toggle_maximize() override;
  void start_drag() override;
  void close_window() override;
  void exit_app() override;

  // Every road out of the window goes through it.
  CloseSequence& close_sequence() { return close_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Qt::Edges edges_at(const QPoint& global_pos) const;
  bool belongs_to_window(QObject* object) const;

  QWebEngineView* view_;
  CloseSequence close_;
  bool cursor_overridden_ = false;
  // Fallback move when the window manager does not support a system move.
  bool manual_move_ = false;
  QPoint manual_move_offset_;
};

}  // namespace tovalnex::shell
