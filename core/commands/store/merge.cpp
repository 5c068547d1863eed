#include "core/commands/store/merge.hpp"

#include <string_view>
#include <unordered_map>

namespace tovalnex {

void merge_notes(std::vector<NoteRef>& notes, std::span<const Note> server_notes, bool cloud_first) {
  // id -> position of the first note with that id; later duplicates are never reached. The keys
  // point into texts that outlive the merge, so replacing or appending notes never moves them.
  std::unordered_map<std::string_view, std::size_t> first_by_id;
  first_by_id.reserve(notes.size() + server_notes.size());
  for (std::size_t i = 0; i < notes.size(); ++i) first_by_id.try_emplace(notes[i].id, i);
  notes.reserve(notes.size() + server_notes.size());

  for (const Note& server : server_notes) {
    const auto [found, is_new] = first_by_id.try_emplace(server.id, notes.size());
    if (is_new) {
      notes.push_back(ref_of(server));
      continue;
    }
    NoteRef& local = notes[found->second];
    // char_traits<char> compares as unsigned char: byte order of the UTF-8.
    const int order = std::string_view(server.updated_at).compare(local.updated_at);
    if (order > 0 || (order == 0 && cloud_first)) local = ref_of(server);
  }
}

std::vector<std::size_t> merge_into(NoteSet& set, std::span<const Note> server_notes, bool cloud_first) {
  std::vector<NoteRef> merged = set.refs();
  merge_notes(merged, server_notes, cloud_first);
  return set.take_merged(merged);
}

}  // namespace tovalnex
