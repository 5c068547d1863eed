#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/commands/store/note.hpp"

namespace tovalnex {

// Why an earlier version of a note was kept.
enum class RevisionReason { edit, sync, deletion, restore };

std::string_view reason_name(RevisionReason reason);  // "edit", "sync", "delete", "restore"
std::optional<RevisionReason> reason_of(std::string_view name);

// One earlier version of a note, as the history keeps it: the note's words and image fields, the
// version's own `updated_at`, when and on which device it was kept, and why.
struct Revision {
  std::string rev;
  std::string note_id;
  std::string title;
  std::string content;
  std::string note_type;
  std::optional<std::string> image_url;
  std::optional<std::string> image_local_path;
  std::string updated_at;
  std::int64_t taken_ms = 0;  // milliseconds since 1970, UTC
  RevisionReason reason = RevisionReason::edit;
  std::string device;

  friend bool operator==(const Revision&, const Revision&) = default;
};

// A revision of `note` as it stands now.
Revision revision_of(const Note& note, RevisionReason reason, std::int64_t taken_ms, std::string device);

// A fresh revision id: the time it was taken and random digits, so ids never repeat.
std::string new_revision_id(std::int64_t taken_ms);

// The bytes the history counts for a revision's words: title and content.
inline std::uint64_t revision_size(const Revision& revision) { return revision.title.size() + revision.content.size(); }

// One line of a history file: a JSON object and "\n".
std::string encode_revision_line(const Revision& revision);

// The revision as the page reads it (one JSON object, no line end).
std::string encode_revision_json(const Revision& revision);

// Reads history lines; holds the parser's memory between lines.
class RevisionDecoder {
 public:
  RevisionDecoder();
  ~RevisionDecoder();
  RevisionDecoder(const RevisionDecoder&) = delete;
  RevisionDecoder& operator=(const RevisionDecoder&) = delete;

  // A line without its "\n"; no value for anything that is not a whole revision.
  std::optional<Revision> decode(std::string_view line);

 private:
  struct Parser;
  std::unique_ptr<Parser> parser_;
};

}  // namespace tovalnex
