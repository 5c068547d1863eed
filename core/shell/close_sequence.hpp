#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>

namespace tovalnex::shell {

// Closing the window, whichever road it takes (title bar, system close, window_close, exit_app):
// the page first gets its unload moment and finishes saving, then the app ends. This side owns the
// sequence and its one time limit; the page only reports that it is done.
class CloseSequence : public QObject {
  Q_OBJECT
 public:
  // Asks the page to prepare; `started(false)` when the page cannot (no page script yet).
  using AskPage = std::function<void(std::function<void(bool started)>)>;
  // How long the page may take before the app ends regardless.
  static constexpr std::chrono::milliseconds kDefaultDeadline{3000};

  CloseSequence(AskPage ask_page, std::function<void()> end, std::chrono::milliseconds deadline = kDefaultDeadline,
                QObject* parent = nullptr);

  // Starts closing; later calls while closing do nothing.
  void begin();
  // The page is done (or did not answer in time): ends the app, once.
  void finish();

  bool closing() const { return state_ == State::preparing; }
  bool closed() const { return state_ == State::closed; }

 private:
  enum class State { open, preparing, closed };

  AskPage ask_page_;
  std::function<void()> end_;
  QTimer deadline_;
  State state_ = State::open;
};

}  // namespace tovalnex::shell
