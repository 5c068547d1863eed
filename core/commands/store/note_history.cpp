/*
 * Keeps note revisions as lines in one file per month, with an index in memory that says which
 * file, offset and length each one has. The first call that needs the index builds it from the
 * folder; after that, keeping a revision appends its line and then its index entry. Listings and
 * times are answered from the index alone, while a full revision is read back from its byte range
 * and decoded. Compaction rewrites the months that hold lines to drop and moves the offsets to
 * match. One mutex guards the index, and a second one lets a single compaction run at a time.
 */
#include "core/commands/store/note_history.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "core/base/durable_file.hpp"
#include "core/base/os_error.hpp"

namespace tovalnex {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kReadChunk = 1 << 20;
// A line longer than this is not a revision the app wrote; it is passed over unread.
constexpr std::uint64_t kMaxLineBytes = 256ULL << 20;

// Checks the shape only: 4 digits, a dash, 2 digits and the 7 characters of ".jsonl" make 13. The
// month's range is not checked, so "2024-99.jsonl" passes.
bool is_month_file_name(std::string_view name) {
  // "YYYY-MM.jsonl"
  if (name.size() != 13 || !name.ends_with(".jsonl") || name[4] != '-') return false;
  for (const std::size_t i : {0, 1, 2, 3, 5, 6})
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

Error history_error(const std::error_code& error) {
  return make_error("Failed to write note history: " + os_error_text(error));
}

// Calls `line(offset, text)` for each whole line of the file (text without its "\n"), and answers
// where the last whole line ends. Lines longer than kMaxLineBytes are skipped.
template <class OnLine>
Result<std::uint64_t> read_lines(const fs::path& path, OnLine&& line) {
  // Binary mode keeps the bytes as they are on disk, so that the counted positions can serve as
  // file offsets.
  std::ifstream in(path, std::ios::binary);
  if (!in) return make_error("Failed to read note history: " + path.filename().string());
  std::string pending;
  std::vector<char> chunk(kReadChunk);
  std::uint64_t pending_offset = 0;
  std::uint64_t position = 0;
  std::uint64_t whole = 0;
  bool oversized = false;
  while (in) {
    // The last chunk is normally short, which sets the stream's fail state; gcount still tells how
    // much arrived, and the loop ends at its next test.
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    std::string_view data(chunk.data(), got);
    while (!data.empty()) {
      const std::size_t end = data.find('\n');
      const std::size_t take = end == std::string_view::npos ? data.size() : end;
      if (!oversized) {
        // Tested before appending, so pending never grows past the limit, even when a line spans
        // many chunks.
        if (pending.size() + take > kMaxLineBytes) {
          oversized = true;
          pending.clear();
          pending.shrink_to_fit();
        } else {
          pending.append(data.substr(0, take));
        }
      }
      // Skipped bytes count too, otherwise the offsets of the lines after an oversized one would
      // be wrong.
      position += take;
      data.remove_prefix(take);
      // No line end in what is left: the partial line waits in pending for the next chunk.
      if (end == std::string_view::npos) break;
      data.remove_prefix(1);
      ++position;
      if (!oversized) line(pending_offset, std::string_view(pending));
      oversized = false;
      pending.clear();
      pending_offset = position;
      // Moves only past a line end. For "ab\ncd\nef" the calls are (0, "ab") and (3, "cd"), and
      // the answer is 6, not 8.
      whole = position;
    }
  }
  // Reaching the end also sets the fail bit, so only bad() tells a real read error apart.
  if (in.bad()) return make_error("Failed to read note history: " + path.filename().string());
  return whole;
}

// Answers exactly `length` bytes or an error; a file shorter than the index expects is an error,
// never a short string.
Result<std::string> read_range(const fs::path& path, std::uint64_t offset, std::uint64_t length) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(length, '\0');
  if (in) in.seekg(static_cast<std::streamoff>(offset));
  if (in) in.read(bytes.data(), static_cast<std::streamsize>(length));
  if (!in || static_cast<std::uint64_t>(in.gcount()) != length)
    return make_error("Failed to read note history: " + path.filename().string());
  return bytes;
}

// What the index keeps of a revision whose line is `length` bytes at `offset` of month file `file`.
RevisionEntry entry_of(const Revision& revision, std::size_t file, std::uint64_t offset, std::uint64_t length) {
  RevisionEntry entry;
  entry.size = revision_size(revision);
  entry.rev = revision.rev;
  entry.note_id = revision.note_id;
  entry.title = revision.title;
  entry.device = revision.device;
  entry.taken_ms = revision.taken_ms;
  entry.reason = revision.reason;
  entry.file = file;
  entry.offset = offset;
  entry.length = length;
  return entry;
}

// Newest first; at equal times the later position in the index wins. Being strict, it can serve
// std::sort as its order.
bool newer(const RevisionEntry& a, std::size_t a_pos, const RevisionEntry& b, std::size_t b_pos) {
  return a.taken_ms != b.taken_ms ? a.taken_ms > b.taken_ms : a_pos > b_pos;
}

}  // namespace

std::string history_file_name(std::int64_t taken_ms) {
  using namespace std::chrono;
  // The month is taken in UTC. floor rounds towards the past, so -1 ms falls on 1969-12-31 and
  // gives "1969-12.jsonl", where truncation would give 1970-01.
  const sys_days day = floor<days>(sys_time<milliseconds>(milliseconds(taken_ms)));
  const year_month_day date(day);
  char name[32];
  std::snprintf(name, sizeof name, "%04d-%02u.jsonl", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()));
  return name;
}

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

NoteHistory::NoteHistory(fs::path folder, RetentionRules rules) : folder_(std::move(folder)), rules_(rules) {}

// The caller holds mutex_ and has loaded the index. A new month starts at size 0, and positions in
// files_ stay put because entries refer to their file by them.
std::size_t NoteHistory::file_for_locked(std::string_view name) {
  for (std::size_t i = 0; i < files_.size(); ++i)
    if (files_[i].name == name) return i;
  files_.push_back(MonthFile{std::string(name), 0, 0});
  return files_.size() - 1;
}

// The caller holds mutex_. Until a load succeeds loaded_ stays false, so a failed one is started
// afresh by the next call.
Status NoteHistory::load_locked() {
  if (loaded_) return Status::success();
  files_.clear();
  entries_.clear();
  by_rev_.clear();
  std::vector<std::string> names;
  std::error_code error;
  // Without a folder there are no names, and the history loads empty.
  if (fs::is_directory(folder_, error)) {
    for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
      std::string name = it->path().filename().string();
      if (is_month_file_name(name) && it->is_regular_file(error)) names.push_back(std::move(name));
    }
    if (error) return make_error("Failed to read note history: " + os_error_text(error));
  }
  // Name order is month order, so the index positions that break ties between equal times do not
  // depend on how the folder is listed.
  std::sort(names.begin(), names.end());
  RevisionDecoder decoder;
  for (const std::string& name : names) {
    const std::size_t file = files_.size();
    files_.push_back(MonthFile{name, 0, 0});
    const fs::path path = folder_ / name;
    const std::uint64_t on_disk = fs::file_size(path, error);
    if (error) return make_error("Failed to read note history: " + os_error_text(error));
    std::uint64_t unread = 0;
    auto whole = read_lines(path, [&](std::uint64_t offset, std::string_view line) {
      std::optional<Revision> revision = decoder.decode(line);
      // When a rev occurs twice, the first one in file order stays in the index.
      if (!revision || by_rev_.contains(revision->rev)) {
        // The 1 is the line end. A count above zero makes the next compaction rewrite this file
        // without those lines.
        unread += line.size() + 1;
        return;
      }
      // The length takes in the line end, so that compaction can copy entries as whole lines.
      RevisionEntry entry = entry_of(*revision, file, offset, line.size() + 1);
      by_rev_.emplace(entry.rev, entries_.size());
      entries_.push_back(std::move(entry));
    });
    if (!whole.ok()) return make_error(whole.error());
    // What follows the last whole line is a write a crash cut short.
    if (*whole < on_disk) {
      // Without the cut, the next append would join the torn text on the same line, and its
      // offset, taken from the tracked size, would be too low.
      fs::resize_file(path, *whole, error);
      if (error) return history_error(error);
    }
    files_[file].size = *whole;
    files_[file].unread = unread;
  }
  // Loading filled by_rev_ only to spot duplicates; this builds both maps from the finished
  // entries.
  index_locked();
  loaded_ = true;
  return Status::success();
}

// Both maps hold positions in entries_, so they must be rebuilt whenever entries are removed from
// it. A note's list is created by its first push, so it is never empty.
void NoteHistory::index_locked() {
  by_rev_.clear();
  by_note_.clear();
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    by_rev_.emplace(entries_[i].rev, i);
    by_note_[entries_[i].note_id].push_back(i);
  }
}

// Appends to disk first and indexes afterwards, so a failed write adds no entry for the revision.
Status NoteHistory::keep(const Revision& revision) {
  std::lock_guard guard(mutex_);
  if (Status status = load_locked(); !status.ok()) return std::move(status).take_error();
  std::error_code error;
  fs::create_directories(folder_, error);
  if (error) return history_error(error);
  const std::size_t file = file_for_locked(history_file_name(revision.taken_ms));
  const fs::path path = folder_ / files_[file].name;
  const std::string line = encode_revision_line(revision);
  if (Status status = append_file_durably(path, line); !status.ok()) return std::move(status).take_error();

  // The line begins where the file ended, so the offset must be read before the size grows. With
  // 300 bytes tracked and a line of 120, the entry gets offset 300 and the size becomes 420.
  RevisionEntry entry = entry_of(revision, file, files_[file].size, line.size());
  files_[file].size += line.size();
  // The maps take the position the entry is about to get; this comes before the push, which moves
  // the entry's strings away.
  by_rev_.emplace(entry.rev, entries_.size());
  by_note_[entry.note_id].push_back(entries_.size());
  entries_.push_back(std::move(entry));
  return Status::success();
}

// Empty optional when the note has no revisions.
Result<std::optional<std::int64_t>> NoteHistory::newest_taken(std::string_view note_id) {
  std::lock_guard guard(mutex_);
  if (Status status = load_locked(); !status.ok()) return std::move(status).take_error();
  const auto found = by_note_.find(std::string(note_id));
  if (found == by_note_.end()) return std::optional<std::int64_t>();
  std::int64_t newest = entries_[found->second.front()].taken_ms;
  // Looks at them all, since revisions are indexed in the order they were kept, which need not be
  // the order of their times.
  for (const std::size_t i : found->second) newest = std::max(newest, entries_[i].taken_ms);
  return std::optional<std::int64_t>(newest);
}

Result<std::vector<RevisionEntry>> NoteHistory::list(std::string_view note_id) {
  std::lock_guard guard(mutex_);
  if (Status status = load_locked(); !status.ok()) return std::move(status).take_error();
  std::vector<RevisionEntry> out;
  const auto found = by_note_.find(std::string(note_id));
  if (found == by_note_.end()) return out;
  std::vector<std::size_t> positions = found->second;
  std::sort(positions.begin(), positions.end(),
            [&](std::size_t a, std::size_t b) { return newer(entries_[a], a, entries_[b], b); });
  out.reserve(positions.size());
  for (const std::size_t i : positions) out.push_back(entries_[i]);
  return out;
}

// Fetches the revision's line from disk by its index entry; the mutex is held throughout, so a
// compaction cannot move the line meanwhile.
Result<Revision> NoteHistory::read(std::string_view rev) {
  std::lock_guard guard(mutex_);
  if (Status status = load_locked(); !status.ok()) return std::move(status).take_error();
  const auto found = by_rev_.find(std::string(rev));
  if (found == by_rev_.end()) return make_error("Revision " + std::string(rev) + " not found");
  const RevisionEntry& entry = entries_[found->second];
  TOVALNEX_TRY(std::string line, read_range(folder_ / files_[entry.file].name, entry.offset, entry.length));
  // The stored length includes the line end, while the decoder is given lines without it, as
  // during loading.
  if (!line.empty() && line.back() == '\n') line.pop_back();
  std::optional<Revision> revision = RevisionDecoder().decode(line);
  // The rev is compared as well, so that a range holding some other revision is reported instead
  // of answered.
  if (!revision || revision->rev != entry.rev) return make_error("Failed to read note history: revision " + entry.rev);
  return std::move(*revision);
}

Result<std::optional<Revision>> NoteHistory::newest(std::string_view note_id) {
  std::string rev;
  {
    std::lock_guard guard(mutex_);
    if (Status status = load_locked(); !status.ok()) return std::move(status).take_error();
    const auto found = by_note_.find(std::string(note_id));
    if (found == by_note_.end()) return std::optional<Revision>();
    std::size_t best = found->second.front();
    for (const std::size_t i : found->second)
      if (newer(entries_[i], i, entries_[best], best)) best = i;
    // Carries the rev out of the lock, not the position, which a compaction could change before
    // read() takes the mutex itself. If the revision is dropped in between, read() answers that it
    // was not found.
    rev = entries_[best].rev;
  }
  TOVALNEX_TRY(Revision revision, read(rev));
  return std::optional<Revision>(std::move(revision));
}

// Adds up the tracked sizes without asking the disk again; lines that could not be decoded count
// too.
Result<std::uint64_t> NoteHistory::total_bytes() {
  std::lock_guard guard(mutex_);
  if (Status status = load_locked(); !status.ok()) return std::move(status).take_error();
  std::uint64_t total = 0;
  for (const MonthFile& file : files_) total += file.size;
  return total;
}

// Works in three steps: copy the index under mutex_, choose and read the kept lines without it,
// then take it again to replace the files. Keeping and reading revisions can go on during the
// middle step. compacting_ is held throughout, so no other compaction moves the copied offsets.
Status NoteHistory::compact(std::int64_t now) {
  std::lock_guard one_at_a_time(compacting_);

  // What the files hold now; appends made while the rest runs only add lines after these sizes.
  std::vector<MonthFile> files;
  std::vector<RevisionEntry> entries;
  {
    std::lock_guard guard(mutex_);
    if (Status status = load_locked(); !status.ok()) return std::move(status).take_error();
    files = files_;
    entries = entries_;
  }

  std::vector<RetainedRevision> weighed;
  weighed.reserve(entries.size());
  for (const RevisionEntry& entry : entries)
    weighed.push_back(RetainedRevision{entry.note_id, entry.taken_ms, entry.reason, entry.length});
  // Answers line up with entries by position: keep[i] decides over entries[i].
  const std::vector<bool> keep = revisions_to_keep(weighed, now, rules_);

  std::vector<bool> rewrite(files.size(), false);
  for (std::size_t f = 0; f < files.size(); ++f) rewrite[f] = files[f].unread > 0;
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (!keep[i]) rewrite[entries[i].file] = true;
  // With nothing to drop and no unread lines, no file is touched.
  if (std::find(rewrite.begin(), rewrite.end(), true) == rewrite.end()) return Status::success();

  // The kept lines of each file to rewrite, read without holding the lock, and where each moves.
  struct NewFile {
    std::string bytes;
    std::unordered_map<std::string, std::uint64_t> moved;  // rev -> new offset
  };
  std::vector<NewFile> rewritten(files.size());
  for (std::size_t f = 0; f < files.size(); ++f) {
    if (!rewrite[f]) continue;
    const fs::path path = folder_ / files[f].name;
    // Reads just the size copied earlier, so lines appended since are left for the locked step.
    TOVALNEX_TRY(std::string old, read_range(path, 0, files[f].size));
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const RevisionEntry& entry = entries[i];
      if (entry.file != f || !keep[i]) continue;
      // The new offset is the length gathered so far, so it must be noted before the line is
      // appended.
      rewritten[f].moved.emplace(entry.rev, rewritten[f].bytes.size());
      rewritten[f].bytes.append(old, entry.offset, entry.length);
    }
  }

  // Held until the end: a line appended between reading a file's tail and replacing the file would
  // be lost.
  std::lock_guard guard(mutex_);
  for (std::size_t f = 0; f < files.size(); ++f) {
    if (!rewrite[f]) continue;
    const fs::path path = folder_ / files[f].name;
    std::string& bytes = rewritten[f].bytes;
    const std::uint64_t carried_from = files[f].size;
    // files_ can have gained months since the copy but lost none, so f still means the same file
    // in both.
    const std::uint64_t grown = files_[f].size - carried_from;
    const std::uint64_t shift = bytes.size();
    if (grown > 0) {
      TOVALNEX_TRY(std::string tail, read_range(path, carried_from, grown));
      bytes.append(tail);
    }
    std::error_code error;
    // The file goes, but its place in files_ stays with size 0, so other entries' file numbers
    // hold and a later revision of that month starts at offset 0.
    if (bytes.empty()) {
      fs::remove(path, error);
      if (error) return history_error(error);
    } else {
      if (Status status = replace_file_durably(path, bytes); !status.ok()) return std::move(status).take_error();
    }
    // The index follows the file: kept lines moved up, appended ones after them, dropped ones gone.
    std::vector<RevisionEntry> remaining;
    remaining.reserve(entries_.size());
    for (RevisionEntry& entry : entries_) {
      if (entry.file == f) {
        if (entry.offset >= carried_from) {
          // With 300 bytes copied, 200 of them kept and 50 appended since, the entry at offset 300
          // moves to 300 - 300 + 200 = 200.
          entry.offset = entry.offset - carried_from + shift;
        } else {
          const auto moved = rewritten[f].moved.find(entry.rev);
          // Not among the kept lines, so the entry is left out of the index.
          if (moved == rewritten[f].moved.end()) continue;
          entry.offset = moved->second;
        }
      }
      remaining.push_back(std::move(entry));
    }
    entries_ = std::move(remaining);
    files_[f].size = bytes.size();
    files_[f].unread = 0;
    // Frees this month's text before the next is handled; clear() could keep the memory.
    std::string().swap(bytes);
  }
  // Dropping entries shifted the positions of those after them, so the maps are built anew.
  index_locked();
  return Status::success();
}

}  // namespace tovalnex
