#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tovalnex {

// Runs tasks on background threads: a new thread when every worker is busy, up to `max_threads`;
// beyond that, tasks wait their turn. Every task ends in bounded time (network requests and the
// credential store have time limits), so a full pool drains. Idle workers are kept for reuse, up
// to `max_idle`.
class WorkerPool {
 public:
  static constexpr std::size_t kDefaultMaxThreads = 8;

  explicit WorkerPool(std::size_t max_threads = kDefaultMaxThreads, std::size_t max_idle = 4);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void post(std::function<void()> task);

 private:
  struct State;
  static void work(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
};

}  // namespace tovalnex
