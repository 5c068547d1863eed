#include "core/bridge/worker_pool.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tovalnex {

struct WorkerPool::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable ended;
  std::deque<std::function<void()>> tasks;
  std::size_t threads = 0;
  std::size_t idle = 0;
  std::size_t max_threads = 0;
  std::size_t max_idle = 0;
  bool stopping = false;
};

WorkerPool::WorkerPool(std::size_t max_threads, std::size_t max_idle) : state_(std::make_shared<State>()) {
  state_->max_threads = std::max<std::size_t>(max_threads, 1);
  state_->max_idle = max_idle;
}

WorkerPool::~WorkerPool() { shut_down(std::chrono::milliseconds(0)); }

bool WorkerPool::shut_down(std::chrono::milliseconds grace) {
  std::deque<std::function<void()>> dropped;
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  dropped.swap(state_->tasks);
  state_->wake.notify_all();
  // Workers are detached and share the state: one still running after the grace period must not
  // keep the process from exiting.
  const bool all_ended = state_->ended.wait_for(lock, grace, [&] { return state_->threads == 0; });
  lock.unlock();
  // Dropped tasks release what they hold (replies included) outside the lock.
  dropped.clear();
  return all_ended;
}

void WorkerPool::post(std::function<void()> task) {
  bool spawn = false;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;
    state_->tasks.push_back(std::move(task));
    spawn = state_->idle < state_->tasks.size() && state_->threads < state_->max_threads;
    if (spawn) ++state_->threads;
  }
  if (spawn) {
    std::thread(work, state_).detach();
  } else {
    state_->wake.notify_one();
  }
}

void WorkerPool::work(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    if (!state->tasks.empty()) {
      auto task = std::move(state->tasks.front());
      state->tasks.pop_front();
      lock.unlock();
      task();
      // Whatever the task holds goes before the pool counts it as ended.
      task = nullptr;
      lock.lock();
      continue;
    }
    if (state->stopping || state->idle >= state->max_idle) break;
    ++state->idle;
    state->wake.wait(lock, [&] { return state->stopping || !state->tasks.empty(); });
    --state->idle;
  }
  --state->threads;
  state->ended.notify_all();
}

}  // namespace tovalnex
