#pragma once

#include <QObject>
#include <memory>

#include "core/bridge/dispatcher.hpp"

namespace tovalnex::shell {

// Runs tasks from any thread on the thread of `target` (the application object: the UI thread)
// until closed. A worker that ends after the close, while the application is being torn down,
// finds its task dropped instead of posted to an object that is gone.
class UiPoster {
 public:
  explicit UiPoster(QObject* target);
  ~UiPoster();
  UiPoster(const UiPoster&) = delete;
  UiPoster& operator=(const UiPoster&) = delete;

  // A poster for the dispatcher; it stays valid after this object is gone.
  Dispatcher::Post post() const;
  void close();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tovalnex::shell
