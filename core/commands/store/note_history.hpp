#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/result.hpp"
#include "core/commands/store/history_retention.hpp"
#include "core/commands/store/revision.hpp"

namespace tovalnex {

// What a listing shows of a revision, and where its line is.
struct RevisionEntry {
  std::string rev;
  std::string note_id;
  std::string title;
  std::string device;
  std::int64_t taken_ms = 0;
  RevisionReason reason = RevisionReason::edit;
  std::uint64_t size = 0;  // bytes of title and content
  std::size_t file = 0;    // which month file
  std::uint64_t offset = 0;
  std::uint64_t length = 0;  // the line's bytes, "\n" included
};

// The earlier versions of one user's notes, in a folder of their own: one file per month of the
// time a revision was taken ("2026-12.jsonl"), one revision per line, only ever appended to except
// when compacted. A line cut short by a crash is dropped (the file is cut back to the last whole
// line); a line that does not read as a revision is passed over and goes at the next compaction.
// An index of every revision (without its words) is read on first use and kept up to date.
// Safe to use from several threads: compaction holds the lock only while it swaps files.
class NoteHistory {
 public:
  explicit NoteHistory(std::filesystem::path folder, RetentionRules rules = {});

  const std::filesystem::path& folder() const { return folder_; }

  // Appends `revision` and flushes it to disk before answering.
  Status keep(const Revision& revision);

  // When the newest revision of the note was taken; no value when it has none.
  Result<std::optional<std::int64_t>> newest_taken(std::string_view note_id);

  // The note's revisions, newest first.
  Result<std::vector<RevisionEntry>> list(std::string_view note_id);

  // One revision in full; "Revision <rev> not found" when there is none with that id.
  Result<Revision> read(std::string_view rev);

  // The note's newest revision in full, if it has one.
  Result<std::optional<Revision>> newest(std::string_view note_id);

  // Applies the retention rules at `now_ms`: rewrites the files that lose revisions (or passed-over
  // lines) and removes those left empty. Revisions appended meanwhile are carried over.
  Status compact(std::int64_t now_ms);

  // The bytes of the history files as last read or written.
  Result<std::uint64_t> total_bytes();

 private:
  struct MonthFile {
    std::string name;
    std::uint64_t size = 0;    // bytes of whole lines
    std::uint64_t unread = 0;  // bytes of lines that were passed over
  };

  Status load_locked();
  void index_locked();
  std::size_t file_for_locked(std::string_view name);

  std::filesystem::path folder_;
  RetentionRules rules_;
  std::mutex mutex_;
  std::mutex compacting_;
  bool loaded_ = false;
  std::vector<MonthFile> files_;
  std::vector<RevisionEntry> entries_;  // in file order, appends last
  std::unordered_map<std::string, std::size_t> by_rev_;
  std::unordered_map<std::string, std::vector<std::size_t>> by_note_;
};

// The name of the month file a revision taken at `taken_ms` goes into: "YYYY-MM.jsonl" (UTC).
std::string history_file_name(std::int64_t taken_ms);

// The current time in milliseconds since 1970.
std::int64_t now_ms();

}  // namespace tovalnex
