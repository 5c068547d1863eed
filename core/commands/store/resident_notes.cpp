/*
 * Keeps one user's notes decoded in memory between commands and works out when the file has to be
 * read again. A command locks through NotesAccess, gets the set from current(), edits it through
 * NoteSet and calls save(), which writes the whole list and records the file's new identity.
 * current() and save() take no lock themselves and rely on the one NotesAccess holds.
 */
#include "core/commands/store/resident_notes.hpp"

#include "core/commands/store/note_codec.hpp"
#include "core/commands/store/stamp.hpp"

namespace tovalnex {
namespace fs = std::filesystem;
namespace {

std::int64_t time_of(std::string_view stamp) {
  const auto parsed = parse_timestamp_ms(stamp);
  return parsed ? parsed->time_since_epoch().count() : StoredNote::kNoTime;
}

std::optional<std::string> owned(const std::optional<std::string_view>& text) {
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

Note owned(const NoteRef& ref) {
  return Note{std::string(ref.id),
              std::string(ref.title),
              std::string(ref.content),
              std::string(ref.note_type),
              owned(ref.image_url),
              owned(ref.image_local_path),
              ref.is_pinned,
              ref.is_deleted,
              std::string(ref.created_at),
              std::string(ref.updated_at)};
}

// Compares addresses, not characters: equal words in another buffer count as different.
bool same_text(std::string_view a, std::string_view b) { return a.data() == b.data() && a.size() == b.size(); }

}  // namespace

// kNoTime is the smallest 64-bit value, so undated notes come last without a case of their own.
// Fractions .250100 and .250900 share millisecond 250; 900000 against 100000 nanoseconds then
// decides.
bool updated_after(const StoredNote& a, const StoredNote& b) {
  if (a.time_ms != b.time_ms) return a.time_ms > b.time_ms;
  return a.time_sub_ns > b.time_sub_ns;
}

bool refers_to(const NoteRef& ref, const Note& note) {
  return same_text(ref.id, note.id) && same_text(ref.title, note.title) && same_text(ref.content, note.content) &&
         same_text(ref.updated_at, note.updated_at);
}

NoteSet::NoteSet(std::vector<Note> notes) {
  notes_.reserve(notes.size());
  first_by_id_.reserve(notes.size());
  for (Note& note : notes) append(std::move(note));
}

StoredNote* NoteSet::find(std::string_view id) {
  const auto found = first_by_id_.find(std::string(id));
  return found == first_by_id_.end() ? nullptr : &notes_[found->second];
}

StoredNote& NoteSet::append(Note note) {
  // Runs before the note is moved from and the vector grows, so the id is still there and size()
  // is the note's position. An id already present keeps its first position.
  first_by_id_.try_emplace(note.id, notes_.size());
  StoredNote& stored = notes_.emplace_back();
  stored.note = std::move(note);
  changed(stored);
  return stored;
}

void NoteSet::changed(StoredNote& stored) {
  stored.time_ms = time_of(stored.note.updated_at);
  stored.time_sub_ns = stored.time_ms == StoredNote::kNoTime ? 0 : sub_millisecond_nanos(stored.note.updated_at);
  stored.text_ready = false;
  stored.fold_ready = false;
  stored.preview.clear();
  stored.title_lower.clear();
  stored.text_lower.clear();
  stored.title_folded.clear();
  stored.text_folded.clear();
}

std::vector<NoteRef> NoteSet::refs() const {
  std::vector<NoteRef> refs;
  refs.reserve(notes_.size());
  for (const StoredNote& stored : notes_) refs.push_back(ref_of(stored.note));
  return refs;
}

// Position i of `merged` stands for position i of the set; whatever lies past the old size is
// appended. A replaced note leaves first_by_id_ as it was, so it must keep its id.
std::vector<std::size_t> NoteSet::take_merged(const std::vector<NoteRef>& merged) {
  std::vector<std::size_t> changed_positions;
  const std::size_t kept = notes_.size();
  for (std::size_t i = 0; i < merged.size(); ++i) {
    if (i < kept && refers_to(merged[i], notes_[i].note)) continue;
    // Copied before the old note is overwritten, since the ref may still view some of that note's
    // strings.
    Note note = owned(merged[i]);
    if (i < kept) {
      notes_[i].note = std::move(note);
      changed(notes_[i]);
    } else {
      append(std::move(note));
    }
    changed_positions.push_back(i);
  }
  return changed_positions;
}

fs::path history_folder_of(const fs::path& notes_file) {
  fs::path folder = notes_file;
  folder.replace_extension(".history");
  return folder;
}

ResidentNotes::ResidentNotes() = default;
ResidentNotes::~ResidentNotes() = default;

Result<NoteSet*> ResidentNotes::current(const Environment& env) {
  TOVALNEX_TRY(const fs::path path, resolve_notes_file(env));
  if (path != path_) {
    // Another user: the old set goes before the new one is read.
    set_.reset();
    path_ = path;
    history_ = std::make_shared<NoteHistory>(history_folder_of(path_));
  }
  const FileIdentity identity = identity_of_file(path_);
  if (set_ && identity == identity_) return set_.get();

  set_.reset();
  unusable_bytes_.clear();
  // Looked at before the read: a change made while it reads shows as a difference next time.
  identity_ = identity;
  std::vector<Note> notes;
  {
    // The inner block frees the load's buffers once the notes are copied out, before the set is
    // built.
    LoadedNotes loaded = load_notes(path_);
    read_state_ = loaded.state;
    unusable_bytes_ = std::move(loaded.unusable_bytes);
    notes.reserve(loaded.notes.size());
    for (const NoteRef& ref : loaded.notes) notes.push_back(owned(ref));
  }
  set_ = std::make_unique<NoteSet>(std::move(notes));
  return set_.get();
}

Status ResidentNotes::save() {
  if (!set_) return make_error("Failed to write notes file: the notes were not read");
  const std::vector<NoteRef> refs = set_->refs();
  Status written = write_notes_file(path_, refs, read_state_, unusable_bytes_, text_);
  if (!written.ok()) {
    // The set holds changes that did not reach the file; dropping it also invalidates pointers
    // current() gave out.
    set_.reset();
    identity_ = {};
    return written;
  }
  read_state_ = NotesFileState::decoded;
  unusable_bytes_.clear();
  unusable_bytes_.shrink_to_fit();
  // Taken after the write, or the next current() would take this save for an outside change.
  identity_ = identity_of_file(path_);
  return Status::success();
}

// Locks by itself, so a thread still holding the lock must not call it: the mutex is not
// recursive.
void ResidentNotes::release_buffers() {
  std::lock_guard guard(mutex_);
  std::string().swap(text_);
}

std::size_t ResidentNotes::kept_buffer_bytes() const {
  std::lock_guard guard(mutex_);
  return text_.capacity();
}

// resident_ is declared ahead of lock_, so the lock is released before the notes can be destroyed.
NotesAccess::NotesAccess(const Environment& env)
    : resident_(env.notes ? env.notes : std::make_shared<ResidentNotes>()), lock_(resident_->lock()) {}

}  // namespace tovalnex
