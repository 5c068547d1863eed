#include "core/shell/ui_poster.hpp"

#include <QMetaObject>
#include <mutex>

namespace tovalnex::shell {

struct UiPoster::State {
  std::mutex mutex;
  QObject* target;
};

UiPoster::UiPoster(QObject* target) : state_(std::make_shared<State>()) { state_->target = target; }

UiPoster::~UiPoster() { close(); }

Dispatcher::Post UiPoster::post() const {
  return [state = state_](Dispatcher::Task task) {
    // Held while posting, so that close() cannot return while a post to the target is under way.
    std::lock_guard lock(state->mutex);
    if (state->target != nullptr) QMetaObject::invokeMethod(state->target, std::move(task), Qt::QueuedConnection);
  };
}

void UiPoster::close() {
  std::lock_guard lock(state_->mutex);
  state_->target = nullptr;
}

}  // namespace tovalnex::shell
