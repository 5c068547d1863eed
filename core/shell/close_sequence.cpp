#include "core/shell/close_sequence.hpp"

#include <QPointer>

namespace tovalnex::shell {

CloseSequence::CloseSequence(AskPage ask_page, std::function<void()> end, std::chrono::milliseconds deadline,
                             QObject* parent)
    : QObject(parent), ask_page_(std::move(ask_page)), end_(std::move(end)) {
  deadline_.setSingleShot(true);
  deadline_.setInterval(deadline);
  connect(&deadline_, &QTimer::timeout, this, &CloseSequence::finish);
}

void CloseSequence::begin() {
  if (state_ != State::open) return;
  state_ = State::preparing;
  deadline_.start();
  // The page's answer may come after this object is gone (the app ended by the deadline).
  QPointer<CloseSequence> self(this);
  ask_page_([self](bool started) {
    if (self && !started) self->finish();
  });
}

void CloseSequence::finish() {
  if (state_ == State::closed) return;
  state_ = State::closed;
  deadline_.stop();
  end_();
}

}  // namespace tovalnex::shell
