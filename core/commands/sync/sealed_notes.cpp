/*
 * Turns notes into sealed envelopes for the sync message and opens the envelopes that come back.
 * Both directions bind the note's id, the second of its updated_at and its deletion flag, and both
 * get that second from cloud_datetime_of, so they must keep deriving it alike.
 */
#include "core/commands/sync/sealed_notes.hpp"

#include <algorithm>

#include "core/commands/crypto/note_envelope.hpp"
#include "core/commands/store/stamp.hpp"

namespace tovalnex {

std::vector<Note> sealed_copies(const std::vector<NoteRef>& notes, std::string_view data_key, std::string_view now) {
  std::vector<Note> out;
  out.reserve(notes.size());
  for (const NoteRef& ref : notes) {
    const std::string second = cloud_datetime_of(ref.updated_at, now);
    crypto::NoteFields fields{std::string(ref.title), std::string(ref.content), std::string(ref.note_type),
                              std::nullopt};
    // An empty address is sealed as none, so it comes back as null rather than "".
    if (ref.image_url && !ref.image_url->empty()) fields.image_url = std::string(*ref.image_url);
    Note& sealed = out.emplace_back();
    sealed.id = std::string(ref.id);
    sealed.note_type = "text";
    sealed.is_deleted = ref.is_deleted;
    // The message writes this stamp as the very second bound in above.
    sealed.updated_at = std::string(ref.updated_at);
    sealed.created_at = std::string(ref.created_at);
    // Comes last because it binds the id and flag set above.
    sealed.content = crypto::seal_note(fields, data_key, {sealed.id, second, sealed.is_deleted});
  }
  return out;
}

std::size_t open_pulled(std::vector<Note>& pulled, const std::optional<std::string>& data_key, std::string_view now) {
  const auto unreadable = [&](Note& note) {
    if (note.is_deleted) return false;
    if (!data_key) return crypto::looks_like_envelope(note.content);
    const std::string second = cloud_datetime_of(note.updated_at, now);
    // Tombstones returned earlier, so the flag is false here; an envelope sealed with true does
    // not open.
    auto opened = crypto::open_note(note.content, *data_key, {note.id, second, false});
    if (!opened.ok()) return true;
    note.title = std::move(opened->title);
    note.content = std::move(opened->content);
    note.note_type = std::move(opened->note_type);
    note.image_url = std::move(opened->image_url);
    return false;
  };
  const auto kept = std::remove_if(pulled.begin(), pulled.end(), unreadable);
  // Counted before erase invalidates `kept`: with 2 of 5 notes unreadable, it stands at index 3
  // and the answer is 2.
  const auto aside = static_cast<std::size_t>(pulled.end() - kept);
  pulled.erase(kept, pulled.end());
  return aside;
}

}  // namespace tovalnex
