#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tovalnex {

// Runs tasks on background threads. Network requests have no time limit, so a fixed number of
// threads could be taken by requests that never end: the pool grows when every worker is busy
// and keeps idle workers for reuse.
class WorkerPool {
 public:
  explicit WorkerPool(std::size_t max_idle = 4);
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
