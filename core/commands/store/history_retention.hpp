#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/commands/store/revision.hpp"

namespace tovalnex {

// What the retention rules weigh of one revision.
struct RetainedRevision {
  std::string_view note_id;
  std::int64_t taken_ms = 0;
  RevisionReason reason = RevisionReason::edit;
  std::uint64_t bytes = 0;  // what the revision takes in the history files
};

struct RetentionRules {
  static constexpr std::int64_t kDayMs = 24LL * 60 * 60 * 1000;

  std::size_t newest_kept = 10;            // per note, whatever their age
  std::int64_t all_kept_ms = 30 * kDayMs;  // every revision younger than this
  std::int64_t thinned_ms = 180 * kDayMs;  // then one a day per note, then none
  std::uint64_t max_bytes = 200ULL << 20;  // the whole history, oldest edits going first
};

// Which revisions stay (true) when the history is compacted at `now_ms`. Per note, the newest
// `newest_kept` revisions and every one younger than `all_kept_ms` stay; revisions kept before a
// sync or a delete stay until `thinned_ms` whatever their number; other older ones thin to the
// newest of each UTC day until `thinned_ms`, then go. If what stays still passes `max_bytes`, the
// oldest edit revisions go first, then restores, then the rest, oldest first.
std::vector<bool> revisions_to_keep(std::span<const RetainedRevision> revisions, std::int64_t now_ms,
                                    const RetentionRules& rules = {});

}  // namespace tovalnex
