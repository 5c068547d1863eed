#include "core/bridge/worker_pool.hpp"

#include <algorithm>

namespace tovalnex {

struct WorkerPool::State {
  std::mutex mutex;
  std::condition_variable wake;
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

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->tasks.clear();
  }
  state_->wake.notify_all();
  // Workers are detached and own the shared state: a task still running must not keep the
  // process from exiting.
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
      lock.lock();
      continue;
    }
    if (state->stopping || state->idle >= state->max_idle) break;
    ++state->idle;
    state->wake.wait(lock, [&] { return state->stopping || !state->tasks.empty(); });
    --state->idle;
  }
  --state->threads;
}

}  // namespace tovalnex
