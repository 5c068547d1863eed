#include "core/commands/store/history_retention.hpp"

#include <algorithm>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

namespace tovalnex {
namespace {

std::int64_t day_of(std::int64_t ms) {
  // Floor division: days before 1970 stay apart from day 0.
  return ms >= 0 ? ms / RetentionRules::kDayMs : -((-ms - 1) / RetentionRules::kDayMs) - 1;
}

bool outlives_thinning(RevisionReason reason) {
  return reason == RevisionReason::sync || reason == RevisionReason::deletion;
}

// The order in which revisions give way to the size limit: edits, then restores, then the rest;
// within each, oldest first.
int give_way_rank(RevisionReason reason) {
  switch (reason) {
    case RevisionReason::edit: return 0;
    case RevisionReason::restore: return 1;
    default: return 2;
  }
}

}  // namespace

std::vector<bool> revisions_to_keep(std::span<const RetainedRevision> revisions, std::int64_t now_ms,
                                    const RetentionRules& rules) {
  std::vector<bool> keep(revisions.size(), false);
  std::unordered_map<std::string_view, std::vector<std::size_t>> by_note;
  for (std::size_t i = 0; i < revisions.size(); ++i) by_note[revisions[i].note_id].push_back(i);

  for (auto& [note, positions] : by_note) {
    // Newest first; equal times keep their order in the files, the later one counting as newer.
    std::stable_sort(positions.begin(), positions.end(),
                     [&](std::size_t a, std::size_t b) { return revisions[a].taken_ms > revisions[b].taken_ms; });
    std::unordered_set<std::int64_t> days_kept;
    std::vector<std::size_t> thinned;
    for (std::size_t rank = 0; rank < positions.size(); ++rank) {
      const std::size_t i = positions[rank];
      const RetainedRevision& revision = revisions[i];
      const std::int64_t age = now_ms - revision.taken_ms;
      if (rank < rules.newest_kept || age < rules.all_kept_ms ||
          (outlives_thinning(revision.reason) && age < rules.thinned_ms)) {
        keep[i] = true;
        days_kept.insert(day_of(revision.taken_ms));
      } else if (age < rules.thinned_ms) {
        thinned.push_back(i);
      }
    }
    // Newest first, so the first of a day seen is the one that stays.
    for (const std::size_t i : thinned) {
      if (days_kept.insert(day_of(revisions[i].taken_ms)).second) keep[i] = true;
    }
  }

  std::uint64_t total = 0;
  for (std::size_t i = 0; i < revisions.size(); ++i)
    if (keep[i]) total += revisions[i].bytes;
  if (total <= rules.max_bytes) return keep;

  std::vector<std::size_t> order(revisions.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const int rank_a = give_way_rank(revisions[a].reason);
    const int rank_b = give_way_rank(revisions[b].reason);
    if (rank_a != rank_b) return rank_a < rank_b;
    return revisions[a].taken_ms < revisions[b].taken_ms;
  });
  for (const std::size_t i : order) {
    if (total <= rules.max_bytes) break;
    if (!keep[i]) continue;
    keep[i] = false;
    total -= revisions[i].bytes;
  }
  return keep;
}

}  // namespace tovalnex
