#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace tovalnex {

// Runs tasks on background threads: a new thread when every worker is busy, up to `max_threads`;
// beyond that, tasks wait their turn. Every task ends in bounded time (network requests and the
// credential store have time limits), so a full pool drains. Idle workers are kept for reuse, up
// to `max_idle`.
//
// Tasks must own what they use: one still running when the pool shuts down is left to finish on
// its own thread, after the pool and its owner are gone.
class WorkerPool {
 public:
  static constexpr std::size_t kDefaultMaxThreads = 8;

  explicit WorkerPool(std::size_t max_threads = kDefaultMaxThreads, std::size_t max_idle = 4);
  // Shuts down without waiting.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Ignored once the pool shuts down.
  void post(std::function<void()> task);

  // Takes no more tasks, drops those not started and waits at most `grace` for the running ones.
  // True when every worker had ended by then.
  bool shut_down(std::chrono::milliseconds grace);

 private:
  struct State;
  static void work(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
};

}  // namespace tovalnex
