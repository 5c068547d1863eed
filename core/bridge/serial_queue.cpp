/*
 * One thread takes tasks from the front of a deque while post adds at the back, both under one
 * mutex. The thread holds its own share of State, so the state outlives a SerialQueue that is
 * destroyed from inside one of its tasks.
 */
#include "core/bridge/serial_queue.hpp"

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace tovalnex {

struct SerialQueue::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> tasks;
  bool draining = false;
  std::thread thread;
  std::thread::id thread_id;
};

SerialQueue::SerialQueue() : state_(std::make_shared<State>()) {
  state_->thread = std::thread([state = state_] {
    std::unique_lock lock(state->mutex);
    for (;;) {
      state->wake.wait(lock, [&] { return state->draining || !state->tasks.empty(); });
      // Empty here means draining, as the wait has ended; tasks accepted before the drain have all
      // been taken by then.
      if (state->tasks.empty()) return;
      auto task = std::move(state->tasks.front());
      state->tasks.pop_front();
      // Unlocked so that a task may itself call post or on_queue_thread without deadlock.
      lock.unlock();
      task();
      // What the task holds (a reply, a copy of the environment) goes before the next one starts.
      task = nullptr;
      lock.lock();
    }
  });
  std::lock_guard lock(state_->mutex);
  state_->thread_id = state_->thread.get_id();
}

SerialQueue::~SerialQueue() { drain(); }

bool SerialQueue::post(std::function<void()> task) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->draining) return false;
    state_->tasks.push_back(std::move(task));
  }
  state_->wake.notify_one();
  return true;
}

bool SerialQueue::run_and_wait(const std::function<void()>& task) {
  // Waiting here would block the very thread that has to run the task.
  if (on_queue_thread()) {
    task();
    return true;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  // References suffice, as this frame waits until the task has run.
  if (!post([&task, &done] {
        task();
        done.set_value();
      }))
    return false;
  finished.wait();
  return true;
}

void SerialQueue::drain() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->draining) return;
    state_->draining = true;
  }
  state_->wake.notify_one();
  if (!state_->thread.joinable()) return;
  // From one of its own tasks the thread cannot be waited for; it ends after that task.
  if (on_queue_thread())
    state_->thread.detach();
  else
    state_->thread.join();
}

bool SerialQueue::on_queue_thread() const {
  std::lock_guard lock(state_->mutex);
  return std::this_thread::get_id() == state_->thread_id;
}

}  // namespace tovalnex
