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

bool words_differ(const NoteRef& a, const NoteRef& b) {
  return a.title != b.title || a.content != b.content || a.note_type != b.note_type || a.image_url != b.image_url ||
         a.image_local_path != b.image_local_path;
}

Result<std::vector<std::size_t>> merge_into(NoteSet& set, std::span<const Note> server_notes, bool cloud_first,
                                            const BeforeReplace& before_replace) {
  std::vector<NoteRef> merged = set.refs();
  merge_notes(merged, server_notes, cloud_first);
  if (before_replace) {
    for (std::size_t i = 0; i < set.notes().size(); ++i) {
      const Note& local = set.notes()[i].note;
      const NoteRef& incoming = merged[i];
      if (local.is_deleted || refers_to(incoming, local)) continue;
      if (!incoming.is_deleted && !words_differ(incoming, ref_of(local))) continue;
      if (Status kept = before_replace(local); !kept.ok()) return std::move(kept).take_error();
    }
  }
  return set.take_merged(merged);
}

}  // namespace tovalnex
