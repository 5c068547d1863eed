/*
 * Orders, summarises and searches the notes held in a NoteSet, handing back positions into
 * `set.notes()` rather than copies. The plain, lower-cased and folded texts are worked out on
 * demand and cached in each StoredNote, so summaries and searches write to the notes they read.
 * Search starts from the list's order and filters it, which is why its results need no sorting of
 * their own.
 */
#include "core/commands/store/note_list.hpp"

#include <algorithm>
#include <numeric>

#include "core/base/text_fold.hpp"
#include "core/commands/store/note_codec.hpp"
#include "core/commands/store/note_text.hpp"

namespace tovalnex {
namespace {

// While `text_ready` is set the cached texts are reused as they are, so a change to title or
// content shows up here only once that flag is cleared.
void ensure_text(StoredNote& stored) {
  if (stored.text_ready) return;
  const std::string text = text_of_markup(stored.note.content);
  stored.preview = preview_of(text);
  stored.title_lower = lower_case(stored.note.title);
  stored.text_lower = lower_case(text);
  stored.text_ready = true;
}

void ensure_folded(StoredNote& stored) {
  if (stored.fold_ready) return;
  ensure_text(stored);
  // Folding starts from the lower-cased texts, so ensure_text must have run; search_notes puts the
  // query through the same two steps.
  stored.title_folded = fold_for_search(stored.title_lower);
  stored.text_folded = fold_for_search(stored.text_lower);
  stored.fold_ready = true;
}

void append_optional(std::string& out, const std::optional<std::string>& text) {
  if (text)
    append_json_string(out, *text);
  else
    out.append("null");
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

}  // namespace

std::vector<std::size_t> list_order(const NoteSet& set) {
  const auto& notes = set.notes();
  std::vector<std::size_t> order;
  order.reserve(notes.size());
  for (std::size_t i = 0; i < notes.size(); ++i)
    if (!notes[i].note.is_deleted) order.push_back(i);
  // Positions go in ascending, so a stable sort leaves ties in file order. With 0 unpinned, 1
  // deleted and 2 pinned but older, the result is 2, 0.
  std::stable_sort(order.begin(), order.end(), [&notes](std::size_t a, std::size_t b) {
    const StoredNote& x = notes[a];
    const StoredNote& y = notes[b];
    if (x.note.is_pinned != y.note.is_pinned) return x.note.is_pinned;
    return updated_after(x, y);
  });
  return order;
}

void append_summary(std::string& out, StoredNote& stored) {
  ensure_text(stored);
  const Note& note = stored.note;
  out.append("{\"id\":");
  append_json_string(out, note.id);
  out.append(",\"title\":");
  append_json_string(out, note.title);
  out.append(",\"preview\":");
  append_json_string(out, stored.preview);
  out.append(",\"note_type\":");
  append_json_string(out, note.note_type);
  out.append(",\"image_url\":");
  append_optional(out, note.image_url);
  out.append(",\"image_local_path\":");
  append_optional(out, note.image_local_path);
  out.append(note.is_pinned ? ",\"is_pinned\":true" : ",\"is_pinned\":false");
  out.append(",\"created_at\":");
  append_json_string(out, note.created_at);
  out.append(",\"updated_at\":");
  append_json_string(out, note.updated_at);
  out.push_back('}');
}

std::string summary_of(StoredNote& stored) {
  std::string out;
  append_summary(out, stored);
  return out;
}

std::vector<std::size_t> search_notes(NoteSet& set, std::string_view query, bool fold) {
  std::vector<std::size_t> order = list_order(set);
  if (query.empty()) return order;
  auto& notes = set.notes();
  const std::string lowered = lower_case(query);
  std::vector<std::size_t> exact;
  std::vector<std::size_t> folded_only;
  const std::string folded_query = fold ? fold_for_search(lowered) : std::string();
  for (const std::size_t i : order) {
    StoredNote& stored = notes[i];
    ensure_text(stored);
    if (contains(stored.title_lower, lowered) || contains(stored.text_lower, lowered)) {
      exact.push_back(i);
      // An exact match skips folding and cannot be listed twice.
      continue;
    }
    if (!fold) continue;
    ensure_folded(stored);
    if (contains(stored.title_folded, folded_query) || contains(stored.text_folded, folded_query))
      folded_only.push_back(i);
  }
  // Both groups were filled in list order: for order 4, 1, 3 where 4 matches only folded and 1
  // exactly, the answer is 1, 4.
  exact.insert(exact.end(), folded_only.begin(), folded_only.end());
  return exact;
}

void prepare_search_texts(NoteSet& set, bool fold) {
  for (StoredNote& stored : set.notes()) {
    // Tombstones never reach a search, as list_order drops them.
    if (stored.note.is_deleted) continue;
    if (fold)
      ensure_folded(stored);
    else
      ensure_text(stored);
  }
}

}  // namespace tovalnex
