#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/base/json.hpp"

namespace tovalnex {

// The import or export under way, for the page to poll. One run at a time.
class TransferProgress {
 public:
  // False when another run is under way.
  bool begin(std::string kind);
  void set_total(std::uint64_t total) { total_ = total; }
  void advance(std::uint64_t count = 1) { done_ += count; }
  void set_done(std::uint64_t done) { done_ = done; }
  void finish();
  // {running, kind, done, total}
  Json snapshot() const;

 private:
  mutable std::mutex mutex_;
  bool running_ = false;
  std::string kind_;
  std::atomic<std::uint64_t> done_{0};
  std::atomic<std::uint64_t> total_{0};
};

// The process's one record of transfers.
TransferProgress& transfer_progress();

// Ends the run when it goes out of scope.
class TransferRun {
 public:
  explicit TransferRun(TransferProgress& progress, std::string kind)
      : progress_(progress), started_(progress.begin(std::move(kind))) {}
  ~TransferRun() {
    if (started_) progress_.finish();
  }
  TransferRun(const TransferRun&) = delete;
  TransferRun& operator=(const TransferRun&) = delete;
  bool started() const { return started_; }

 private:
  TransferProgress& progress_;
  bool started_;
};

inline constexpr const char* kTransferBusy = "Đang có một lượt nhập hoặc xuất khác, hãy chờ nó xong";

}  // namespace tovalnex
