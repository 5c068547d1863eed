#pragma once

#include <functional>
#include <memory>

namespace tovalnex {

// Runs tasks one after another, in the order they were posted, on one thread of its own. The note
// store works on it: its commands keep their order and never hold up the window.
class SerialQueue {
 public:
  SerialQueue();
  // Drains: what was posted before still runs.
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  // False, and the task dropped, once the queue has been drained.
  bool post(std::function<void()> task);

  // Runs `task` on the queue after what is already posted and waits for it; on the queue's own
  // thread it runs at once. False, and the task not run, once the queue has been drained.
  bool run_and_wait(const std::function<void()>& task);

  // Takes no more tasks, runs those posted and ends the thread. Safe to call more than once.
  void drain();

  bool on_queue_thread() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tovalnex
