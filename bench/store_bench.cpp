// Note store timings against the floor of plain file calls, in one run.
//
// Build and run: see bench/README.md.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "core/app/all_commands.hpp"
#include "core/app/idle_memory.hpp"
#include "core/base/memory.hpp"
#include "core/base/uuid.hpp"
#include "core/bridge/command_table.hpp"
#include "core/bridge/dispatcher.hpp"
#include "core/commands/store/merge.hpp"
#include "core/commands/store/note_codec.hpp"
#include "core/commands/store/note_history.hpp"
#include "core/commands/store/note_list.hpp"
#include "core/commands/store/notes_file.hpp"
#include "core/commands/store/resident_notes.hpp"
#include "core/commands/sync/sync_record.hpp"

namespace {

namespace fs = std::filesystem;
using tovalnex::Json;
using tovalnex::Note;

// About 2 KB of the HTML the editor stores: paragraphs, marks, a list, quoted attributes.
std::string html_body(std::mt19937& random, std::size_t target = 2048) {
  static const char* const kPieces[] = {
      "<p>Hôm nay họp nhóm về kế hoạch quý, cần chuẩn bị báo cáo và số liệu.</p>",
      "<p><b>Việc cần làm:</b> gửi email cho khách hàng, cập nhật tài liệu.</p>",
      "<ul><li>Mua sữa</li><li>Đặt vé tàu</li><li>Gọi điện cho mẹ</li></ul>",
      "<p style=\"color: rgb(34, 34, 34);\">Meeting notes: \"draft v2\" is due on Friday.</p>",
      "<p><a href=\"https://example.com/docs/plan?id=42&amp;tab=1\" target=\"_blank\">kế hoạch</a></p>",
      "<p><i>Ghi chú:</i> kiểm tra lại phần ngân sách trước thứ Hai.</p><br>",
      "<blockquote>Thành công không phải là đích đến, mà là hành trình.</blockquote>",
      "<p>Code: <code>for (int i = 0; i &lt; n; ++i) { sum += a[i]; }</code></p>",
  };
  std::string html;
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kPieces) - 1);
  while (html.size() < target) html += kPieces[pick(random)];
  return html;
}

std::vector<Note> make_notes(std::size_t count, unsigned seed, const std::string& updated_at) {
  std::mt19937 random(seed);
  std::vector<Note> notes;
  notes.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    Note note;
    note.id = tovalnex::new_uuid_v4();
    note.title = "Ghi chú số " + std::to_string(i);
    note.content = html_body(random);
    note.note_type = "text";
    if (i % 10 == 0)
      note.image_local_path = "/home/user/.local/share/com.kestrav.tovalnex/images/img_" + std::to_string(i) + ".png";
    note.is_pinned = i % 50 == 0;
    note.is_deleted = i % 20 == 0;
    note.created_at = "2025-03-04T05:06:07.123456789+00:00";
    note.updated_at = updated_at;
    notes.push_back(std::move(note));
  }
  return notes;
}

void write_plain(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Bytes the C heap holds in use, small blocks and mapped ones together.
double heap_in_use_mb() {
#if defined(__GLIBC__)
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd) / 1e6;
#else
  return 0;
#endif
}

// A temporary app data directory holding a notes file of `count` notes, and the core's dispatcher
// with the app's resident notes, as the shell sets them up (the store's queue aside: commands run
// on the caller's thread, as on the store's own).
class Store {
 public:
  explicit Store(std::size_t count)
      : dir_(fs::temp_directory_path() / ("tovalnex-bench-" + std::to_string(std::random_device{}()))),
        dispatcher_(
            table_, env_, [](auto task) { task(); }, [](auto task) { task(); }) {
    fs::create_directories(dir_);
    env_.app_data_dir = dir_;
    env_.notes = std::make_shared<tovalnex::ResidentNotes>();
    tovalnex::register_all_commands(table_);
    notes_ = make_notes(count, 1, "2025-03-04T05:06:07.123456789+00:00");
    for (const Note& note : notes_) refs_.push_back(tovalnex::ref_of(note));
    tovalnex::encode_notes_pretty(refs_, file_bytes_);
    write_plain(notes_file(), file_bytes_);
  }
  ~Store() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  fs::path notes_file() const { return dir_ / "notes_guest.json"; }
  const std::string& file_bytes() const { return file_bytes_; }
  const std::vector<Note>& notes() const { return notes_; }
  const std::vector<tovalnex::NoteRef>& refs() const { return refs_; }
  const fs::path& dir() const { return dir_; }
  const tovalnex::Environment& env() const { return env_; }

  tovalnex::CommandResult call(const std::string& command, const Json& args) { return dispatcher_.call(command, args); }
  void release_idle_memory() { tovalnex::release_idle_memory(env_); }

 private:
  fs::path dir_;
  tovalnex::Environment env_;
  tovalnex::CommandTable table_;
  tovalnex::Dispatcher dispatcher_;
  std::vector<Note> notes_;
  std::vector<tovalnex::NoteRef> refs_;
  std::string file_bytes_;
};

void set_counters(benchmark::State& state, std::size_t bytes) {
  state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

// Runs a command, failing the benchmark on an error answer.
bool call_ok(benchmark::State& state, Store& store, const std::string& command, const Json& args) {
  auto result = store.call(command, args);
  if (!result.ok()) {
    state.SkipWithError(result.text().c_str());
    return false;
  }
  benchmark::DoNotOptimize(result);
  return true;
}

// The notes are read once before the clock starts, as the app's first command (the list) does.
bool warm(benchmark::State& state, Store& store) {
  return call_ok(state, store, "list_note_summaries", {{"offset", 0}, {"limit", 1}});
}

// The floor: the same bytes written, flushed and renamed into place with plain calls.
void BM_Floor_WriteFsyncRename(benchmark::State& state) {
  Store store(static_cast<std::size_t>(state.range(0)));
  const fs::path temp = store.dir() / "floor.tmp";
  const fs::path target = store.dir() / "floor.json";
  const std::string& bytes = store.file_bytes();
  for (auto _ : state) {
#if !defined(_WIN32)
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::fsync(fd) != 0) {
      state.SkipWithError("floor write failed");
      break;
    }
    ::close(fd);
    ::rename(temp.c_str(), target.c_str());
    const int dir = ::open(store.dir().c_str(), O_RDONLY | O_DIRECTORY);
    ::fsync(dir);
    ::close(dir);
#endif
  }
  set_counters(state, bytes.size());
}

Json edit_args(const Store& store, const char* title) {
  const Note& target = store.notes()[store.notes().size() / 2 + 1];
  std::mt19937 random(7);
  return {{"id", target.id},     {"title", title},      {"content", html_body(random)},
          {"noteType", nullptr}, {"imageUrl", nullptr}, {"imageLocalPath", nullptr},
          {"isPinned", false}};
}

// `release_between`: each save comes after the app was idle long enough to free its save buffer.
void edit_note(benchmark::State& state, const char* command, bool release_between) {
  Store store(static_cast<std::size_t>(state.range(0)));
  const Json args = edit_args(store, "Sửa lại");
  if (!warm(state, store)) return;
  for (auto _ : state) {
    if (release_between) {
      state.PauseTiming();
      store.release_idle_memory();
      state.ResumeTiming();
    }
    if (!call_ok(state, store, command, args)) break;
  }
  set_counters(state, store.file_bytes().size());
}

void BM_UpdateNote(benchmark::State& state) { edit_note(state, "update_note", false); }
void BM_SaveNote(benchmark::State& state) { edit_note(state, "save_note", false); }
void BM_UpdateNoteAfterIdleRelease(benchmark::State& state) { edit_note(state, "update_note", true); }

// The file grows by one short note per iteration: a few hundred bytes on megabytes.
void BM_CreateNote(benchmark::State& state) {
  Store store(static_cast<std::size_t>(state.range(0)));
  const Json args = {{"title", "Không có tiêu đề"}, {"content", ""},    {"noteType", "text"}, {"imageUrl", nullptr},
                     {"imageLocalPath", nullptr},   {"isPinned", false}};
  if (!warm(state, store)) return;
  for (auto _ : state)
    if (!call_ok(state, store, "create_note", args)) break;
  set_counters(state, store.file_bytes().size());
}

void BM_GetNotes(benchmark::State& state) {
  Store store(static_cast<std::size_t>(state.range(0)));
  if (!warm(state, store)) return;
  for (auto _ : state)
    if (!call_ok(state, store, "get_notes", Json::object())) break;
  set_counters(state, store.file_bytes().size());
}

// The list's summaries: the first screenful at start-up, then all of them.
void list_summaries(benchmark::State& state, const Json& args) {
  Store store(static_cast<std::size_t>(state.range(0)));
  if (!warm(state, store)) return;
  for (auto _ : state)
    if (!call_ok(state, store, "list_note_summaries", args)) break;
  set_counters(state, store.file_bytes().size());
}
void BM_ListSummariesFirst120(benchmark::State& state) { list_summaries(state, {{"offset", 0}, {"limit", 120}}); }
void BM_ListSummariesAll(benchmark::State& state) { list_summaries(state, Json::object()); }

// The app's first command: the notes file read, decoded and copied into the resident set, the
// list's order and the first screenful's summaries.
void BM_FirstListSummaries(benchmark::State& state) {
  Store store(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    tovalnex::Environment env = store.env();
    env.notes = std::make_shared<tovalnex::ResidentNotes>();
    tovalnex::CommandTable table;
    tovalnex::register_all_commands(table);
    tovalnex::Dispatcher dispatcher(
        table, env, [](auto task) { task(); }, [](auto task) { task(); });
    state.ResumeTiming();
    auto result = dispatcher.call("list_note_summaries", {{"offset", 0}, {"limit", 120}});
    if (!result.ok()) {
      state.SkipWithError(result.text().c_str());
      break;
    }
    benchmark::DoNotOptimize(result);
    state.PauseTiming();
    env.notes.reset();  // freeing the set is not part of the start
    state.ResumeTiming();
  }
  set_counters(state, store.file_bytes().size());
}

// One keystroke's search once the texts are prepared: "số 1" matches about a ninth of the notes
// by title; with `fold`, "so 1" matches the same notes only once folded.
void search(benchmark::State& state, bool fold) {
  Store store(static_cast<std::size_t>(state.range(0)));
  if (!call_ok(state, store, "prepare_search", {{"fold", fold}})) return;
  const Json args = {{"query", fold ? "so 1" : "số 1"}, {"fold", fold}};
  for (auto _ : state)
    if (!call_ok(state, store, "search_note_ids", args)) break;
  set_counters(state, store.file_bytes().size());
}
void BM_SearchNoteIds(benchmark::State& state) { search(state, false); }
void BM_SearchNoteIdsFold(benchmark::State& state) { search(state, true); }

// prepare_search's work on a freshly read set: the text of every note, its lower case and preview;
// with `fold` the folded texts too.
void prepare(benchmark::State& state, bool fold) {
  Store store(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    auto set = std::make_unique<tovalnex::NoteSet>(store.notes());
    state.ResumeTiming();
    tovalnex::prepare_search_texts(*set, fold);
    state.PauseTiming();
    set.reset();
    state.ResumeTiming();
  }
  set_counters(state, store.file_bytes().size());
}
void BM_PrepareSearch(benchmark::State& state) { prepare(state, false); }
void BM_PrepareSearchFold(benchmark::State& state) { prepare(state, true); }

// What the resident set holds on the C heap, measured once, through the commands the page sends
// after start-up: the first screenful and then all summaries (which work out every note's preview
// and lower-cased texts), prepare_search, and the folded texts a search with fold on adds.
void BM_ResidentSetMemory(benchmark::State& state) {
  Store store(static_cast<std::size_t>(state.range(0)));
  double fields_mb = 0;
  for (const Note& note : store.notes())
    fields_mb += static_cast<double>(note.id.size() + note.title.size() + note.content.size() + note.created_at.size() +
                                     note.updated_at.size()) /
                 1e6;
  for (auto _ : state) {
    tovalnex::return_free_memory_to_system();
    const double before = heap_in_use_mb();
    const auto in_use = [&] {
      tovalnex::return_free_memory_to_system();
      return heap_in_use_mb() - before;
    };
    if (!call_ok(state, store, "list_note_summaries", {{"offset", 0}, {"limit", 120}})) break;
    state.counters["first_list_MB"] = in_use();
    if (!call_ok(state, store, "list_note_summaries", Json::object())) break;
    state.counters["all_summaries_MB"] = in_use();
    if (!call_ok(state, store, "prepare_search", {{"fold", false}})) break;
    state.counters["prepared_MB"] = in_use();
    if (!call_ok(state, store, "prepare_search", {{"fold", true}})) break;
    state.counters["with_fold_MB"] = in_use();
  }
  state.counters["fields_MB"] = fields_mb;
  state.counters["file_MB"] = static_cast<double>(store.file_bytes().size()) / 1e6;
}

// The whole command: `pulled` server notes, half replacing local ones (newer), half new; the
// answer is the whole list.
void merge_server_notes(benchmark::State& state, std::size_t pulled) {
  const auto count = static_cast<std::size_t>(state.range(0));
  Store store(count);
  std::vector<Note> server = make_notes(pulled, 2, "2099-03-05 00:00:00");
  for (std::size_t i = 0; i < pulled; i += 2) server[i].id = store.notes()[i].id;
  std::vector<tovalnex::NoteRef> server_refs;
  for (const Note& note : server) server_refs.push_back(tovalnex::ref_of(note));
  Json server_json = Json::parse(tovalnex::encode_notes_compact(server_refs, false));
  const Json args = {{"serverNotes", std::move(server_json)}, {"cloudFirst", true}};
  if (!warm(state, store)) return;
  for (auto _ : state)
    if (!call_ok(state, store, "merge_server_notes", args)) break;
  set_counters(state, store.file_bytes().size());
}
void BM_MergeServerNotes100(benchmark::State& state) { merge_server_notes(state, 100); }

// The record of what the sync server holds, which every sync run reads before it writes its message
// and writes again after the merge: one version per note.
tovalnex::SyncRecord sync_record_of(const Store& store) {
  tovalnex::SyncRecord record;
  record.server = "https://notes.example.org/api";
  record.partial = true;
  for (const Note& note : store.notes()) record.versions.emplace(note.id, note.updated_at);
  return record;
}

void BM_ReadSyncRecord(benchmark::State& state) {
  Store store(static_cast<std::size_t>(state.range(0)));
  const fs::path path = store.dir() / "sync_guest.json";
  if (!tovalnex::write_sync_record(path, sync_record_of(store)).ok()) {
    state.SkipWithError("record not written");
    return;
  }
  for (auto _ : state) {
    auto record = tovalnex::read_sync_record(path);
    if (!record) {
      state.SkipWithError("record not read");
      break;
    }
    benchmark::DoNotOptimize(record);
  }
  state.counters["record_MB"] = static_cast<double>(fs::file_size(path)) / 1e6;
}

void BM_WriteSyncRecord(benchmark::State& state) {
  Store store(static_cast<std::size_t>(state.range(0)));
  const fs::path path = store.dir() / "sync_guest.json";
  const tovalnex::SyncRecord record = sync_record_of(store);
  for (auto _ : state) {
    if (!tovalnex::write_sync_record(path, record).ok()) {
      state.SkipWithError("record not written");
      break;
    }
  }
  state.counters["record_MB"] = static_cast<double>(fs::file_size(path)) / 1e6;
}

// The merge step alone, in memory: half the server notes replace local ones, half are new.
void merge_step(benchmark::State& state, std::size_t content_bytes) {
  const auto count = static_cast<std::size_t>(state.range(0));
  std::vector<Note> local = make_notes(count, 1, "2025-03-04T05:06:07+00:00");
  std::vector<Note> server = make_notes(count, 2, "2025-03-05 00:00:00");
  for (std::size_t i = 0; i < count; i += 2) server[i].id = local[i].id;
  for (auto* list : {&local, &server}) {
    for (Note& note : *list) note.content.resize(content_bytes);
  }
  std::vector<tovalnex::NoteRef> local_refs;
  for (const Note& note : local) local_refs.push_back(tovalnex::ref_of(note));
  std::vector<tovalnex::NoteRef> notes;
  for (auto _ : state) {
    state.PauseTiming();
    notes = local_refs;
    state.ResumeTiming();
    tovalnex::merge_notes(notes, server, true);
    benchmark::DoNotOptimize(notes);
  }
  state.counters["ns_per_note"] = benchmark::Counter(
      static_cast<double>(2 * count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_MergeStepOnly(benchmark::State& state) { merge_step(state, 2048); }
// Small notes keep the whole working set in cache: what is left is the index itself.
void BM_MergeStepSmallNotes(benchmark::State& state) { merge_step(state, 64); }

// Where the time of a changing command goes: read + decode alone, and encode.
void BM_LoadNotes(benchmark::State& state) {
  Store store(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto loaded = tovalnex::load_notes(store.notes_file());
    if (loaded.state != tovalnex::NotesFileState::decoded) {
      state.SkipWithError("notes file did not decode");
      break;
    }
    benchmark::DoNotOptimize(loaded);
  }
  set_counters(state, store.file_bytes().size());
}

void BM_EncodePretty(benchmark::State& state) {
  Store store(static_cast<std::size_t>(state.range(0)));
  std::string text;
  for (auto _ : state) {
    tovalnex::encode_notes_pretty(store.refs(), text);
    benchmark::DoNotOptimize(text);
  }
  set_counters(state, store.file_bytes().size());
}

// ---- Note history ------------------------------------------------------------------------------

// Each save changes a note that has no revision yet, so each one first appends the version it
// replaces to the history and flushes it: the most a save pays for the history.
void BM_SaveNoteKeepingRevision(benchmark::State& state) {
  Store store(static_cast<std::size_t>(state.range(0)));
  if (!warm(state, store)) return;
  std::vector<std::string> ids;
  for (const Note& note : store.notes())
    if (!note.is_deleted) ids.push_back(note.id);
  std::mt19937 random(11);
  Json args = edit_args(store, "Sửa lại");
  std::size_t next = 0;
  for (auto _ : state) {
    args["id"] = ids[next++ % ids.size()];
    if (!call_ok(state, store, "save_note", args)) break;
  }
  set_counters(state, store.file_bytes().size());
}

// Writes `count` revisions of the note `note_id` straight into the history's month files, one
// every `step_ms` going back from `newest_ms`, each with `content_bytes` of text.
void seed_history(const fs::path& folder, const std::string& note_id, std::size_t count, std::int64_t newest_ms,
                  std::int64_t step_ms, std::size_t content_bytes, tovalnex::RevisionReason reason) {
  fs::create_directories(folder);
  std::mt19937 random(5);
  Note version;
  version.id = note_id;
  version.title = "Phiên bản cũ";
  version.content = html_body(random, content_bytes);
  version.note_type = "text";
  version.updated_at = "2025-03-04T05:06:07+00:00";
  std::string current_name;
  std::ofstream out;
  for (std::size_t i = 0; i < count; ++i) {
    const std::int64_t taken = newest_ms - static_cast<std::int64_t>(i) * step_ms;
    const std::string name = tovalnex::history_file_name(taken);
    if (name != current_name) {
      out.close();
      out.open(folder / name, std::ios::binary | std::ios::app);
      current_name = name;
    }
    const std::string line = tovalnex::encode_revision_line(tovalnex::revision_of(version, reason, taken, "bench"));
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
  }
}

fs::path history_folder(const Store& store) { return store.dir() / "notes_guest.history"; }

// 1,000 revisions in the store, all of the listed note (the longest answer), one a minute.
void BM_ListNoteRevisions(benchmark::State& state) {
  Store store(10000);
  const std::string id = store.notes()[1].id;
  seed_history(history_folder(store), id, static_cast<std::size_t>(state.range(0)), tovalnex::now_ms(), 60'000, 2048,
               tovalnex::RevisionReason::edit);
  if (!warm(state, store)) return;
  for (auto _ : state)
    if (!call_ok(state, store, "list_note_revisions", {{"id", id}})) break;
  std::uint64_t bytes = 0;
  for (const auto& entry : fs::directory_iterator(history_folder(store))) bytes += entry.file_size();
  state.counters["history_MB"] = static_cast<double>(bytes) / 1e6;
}

// The first listing of a process: the history's index read from its files, then the answer.
void BM_FirstListNoteRevisions(benchmark::State& state) {
  Store store(10000);
  const std::string id = store.notes()[1].id;
  seed_history(history_folder(store), id, static_cast<std::size_t>(state.range(0)), tovalnex::now_ms(), 60'000, 2048,
               tovalnex::RevisionReason::edit);
  for (auto _ : state) {
    state.PauseTiming();
    tovalnex::Environment env = store.env();
    env.notes = std::make_shared<tovalnex::ResidentNotes>();
    tovalnex::CommandTable table;
    tovalnex::register_all_commands(table);
    tovalnex::Dispatcher dispatcher(
        table, env, [](auto task) { task(); }, [](auto task) { task(); });
    // The notes are read first, as the page's first command does at start-up.
    (void)dispatcher.call("list_note_summaries", {{"offset", 0}, {"limit", 1}});
    state.ResumeTiming();
    auto result = dispatcher.call("list_note_revisions", {{"id", id}});
    if (!result.ok()) {
      state.SkipWithError(result.text().c_str());
      break;
    }
    benchmark::DoNotOptimize(result);
  }
}

// Compaction of a history of `state.range(0)` MB: revisions of 4 KB for 200 notes, one an hour
// for a year, so that most old ones thin out; the size limit then takes the oldest edits.
void BM_CompactHistory(benchmark::State& state) {
  const auto megabytes = static_cast<std::uint64_t>(state.range(0));
  const fs::path folder =
      fs::temp_directory_path() / ("tovalnex-bench-history-" + std::to_string(std::random_device{}()));
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(folder);
    constexpr std::size_t kNotes = 200;
    constexpr std::size_t kContent = 4096;
    const std::size_t per_note = megabytes * 1'000'000 / kNotes / (kContent + 400);
    const std::int64_t now = tovalnex::now_ms();
    for (std::size_t n = 0; n < kNotes; ++n) {
      seed_history(folder, "note-" + std::to_string(n), per_note, now - static_cast<std::int64_t>(n) * 1000,
                   365LL * 24 * 3600 * 1000 / static_cast<std::int64_t>(per_note), kContent,
                   n % 10 == 0 ? tovalnex::RevisionReason::sync : tovalnex::RevisionReason::edit);
    }
    tovalnex::NoteHistory history(folder);
    // The index read from the files: what the first save or listing of a process pays.
    const auto read_start = std::chrono::steady_clock::now();
    const double before_mb = static_cast<double>(*history.total_bytes()) / 1e6;
    state.counters["index_read_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - read_start).count();
    state.ResumeTiming();
    if (!history.compact(now).ok()) {
      state.SkipWithError("compaction failed");
      break;
    }
    state.PauseTiming();
    state.counters["before_MB"] = before_mb;
    state.counters["after_MB"] = static_cast<double>(*history.total_bytes()) / 1e6;
    state.ResumeTiming();
  }
  fs::remove_all(folder);
}

#define STORE_BENCH(name) \
  BENCHMARK(name)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime()

STORE_BENCH(BM_Floor_WriteFsyncRename);
STORE_BENCH(BM_UpdateNote);
STORE_BENCH(BM_SaveNote);
STORE_BENCH(BM_UpdateNoteAfterIdleRelease);
STORE_BENCH(BM_CreateNote);
STORE_BENCH(BM_GetNotes);
STORE_BENCH(BM_FirstListSummaries);
STORE_BENCH(BM_ListSummariesFirst120);
STORE_BENCH(BM_ListSummariesAll);
STORE_BENCH(BM_SearchNoteIds);
STORE_BENCH(BM_SearchNoteIdsFold);
STORE_BENCH(BM_PrepareSearch);
STORE_BENCH(BM_PrepareSearchFold);
STORE_BENCH(BM_MergeServerNotes100);
STORE_BENCH(BM_ReadSyncRecord);
STORE_BENCH(BM_WriteSyncRecord);
BENCHMARK(BM_ResidentSetMemory)->Arg(1000)->Arg(10000)->Arg(50000)->Iterations(1)->Unit(benchmark::kMillisecond);
STORE_BENCH(BM_MergeStepOnly);
BENCHMARK(BM_MergeStepSmallNotes)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
STORE_BENCH(BM_LoadNotes);
STORE_BENCH(BM_EncodePretty);
STORE_BENCH(BM_SaveNoteKeepingRevision);
BENCHMARK(BM_ListNoteRevisions)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FirstListNoteRevisions)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CompactHistory)->Arg(250)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
