/*
 * Keeps the process's single transfer record: the mutex covers running_ and kind_, while the
 * atomic counters can be advanced without taking it.
 */
#include "core/commands/transfer/transfer_progress.hpp"

namespace tovalnex {

bool TransferProgress::begin(std::string kind) {
  const std::lock_guard lock(mutex_);
  if (running_) return false;
  running_ = true;
  kind_ = std::move(kind);
  done_ = 0;
  total_ = 0;
  return true;
}

void TransferProgress::finish() {
  const std::lock_guard lock(mutex_);
  running_ = false;
  // done_ and total_ keep their last values until the next begin().
  kind_.clear();
}

Json TransferProgress::snapshot() const {
  const std::lock_guard lock(mutex_);
  return Json{{"running", running_}, {"kind", kind_}, {"done", done_.load()}, {"total", total_.load()}};
}

TransferProgress& transfer_progress() {
  static TransferProgress progress;
  return progress;
}

}  // namespace tovalnex
