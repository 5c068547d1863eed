// Note store timings against the floor of plain file calls, in one run.
//
// Build and run: see bench/README.md.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include "core/app/all_commands.hpp"
#include "core/app/idle_memory.hpp"
#include "core/base/uuid.hpp"
#include "core/bridge/command_table.hpp"
#include "core/bridge/dispatcher.hpp"
#include "core/commands/store/merge.hpp"
#include "core/commands/store/note_codec.hpp"
#include "core/commands/store/notes_file.hpp"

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

// A temporary app data directory holding a notes file of `count` notes, and the core's dispatcher.
class Store {
 public:
  explicit Store(std::size_t count)
      : dir_(fs::temp_directory_path() / ("tovalnex-bench-" + std::to_string(std::random_device{}()))),
        dispatcher_(
            table_, env_, [](auto task) { task(); }, [](auto task) { task(); }) {
    fs::create_directories(dir_);
    env_.app_data_dir = dir_;
    // As in the app: the note commands keep their buffers between calls.
    env_.notes_scratch = std::make_shared<tovalnex::NotesScratch>();
    tovalnex::register_all_commands(table_);
    notes_ = make_notes(count, 1, "2025-03-04T05:06:07.123456789+00:00");
    for (const Note& note : notes_) refs_.push_back(tovalnex::ref_of(note));
    tovalnex::encode_notes_pretty(refs_, file_bytes_);
    reset();
  }
  ~Store() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void reset() const { write_plain(notes_file(), file_bytes_); }
  fs::path notes_file() const { return dir_ / "notes_guest.json"; }
  const std::string& file_bytes() const { return file_bytes_; }
  const std::vector<Note>& notes() const { return notes_; }
  const std::vector<tovalnex::NoteRef>& refs() const { return refs_; }
  const fs::path& dir() const { return dir_; }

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

// `release_between`: each save comes after the app was idle long enough to free the buffers.
void update_note(benchmark::State& state, bool release_between) {
  Store store(static_cast<std::size_t>(state.range(0)));
  const Note& target = store.notes()[store.notes().size() / 2 + 1];
  std::mt19937 random(7);
  const Json args = {{"id", target.id},     {"title", "Sửa lại"},  {"content", html_body(random)},
                     {"noteType", nullptr}, {"imageUrl", nullptr}, {"imageLocalPath", nullptr},
                     {"isPinned", false}};
  for (auto _ : state) {
    if (release_between) {
      state.PauseTiming();
      store.release_idle_memory();
      state.ResumeTiming();
    }
    auto result = store.call("update_note", args);
    if (!result.ok()) {
      state.SkipWithError(result.text().c_str());
      break;
    }
    benchmark::DoNotOptimize(result);
  }
  set_counters(state, store.file_bytes().size());
}

void BM_UpdateNote(benchmark::State& state) { update_note(state, false); }
void BM_UpdateNoteAfterIdleRelease(benchmark::State& state) { update_note(state, true); }

void BM_CreateNote(benchmark::State& state) {
  Store store(static_cast<std::size_t>(state.range(0)));
  const Json args = {{"title", "Không có tiêu đề"}, {"content", ""},    {"noteType", "text"}, {"imageUrl", nullptr},
                     {"imageLocalPath", nullptr},   {"isPinned", false}};
  for (auto _ : state) {
    auto result = store.call("create_note", args);
    if (!result.ok()) {
      state.SkipWithError(result.text().c_str());
      break;
    }
    benchmark::DoNotOptimize(result);
    state.PauseTiming();
    store.reset();  // keep the file at its size
    state.ResumeTiming();
  }
  set_counters(state, store.file_bytes().size());
}

void BM_GetNotes(benchmark::State& state) {
  Store store(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto result = store.call("get_notes", Json::object());
    benchmark::DoNotOptimize(result);
  }
  set_counters(state, store.file_bytes().size());
}

// The whole command: half the server notes replace local ones (newer), half are new.
void BM_MergeServerNotes(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  Store store(count);
  std::vector<Note> server = make_notes(count, 2, "2025-03-05 00:00:00");
  for (std::size_t i = 0; i < count; i += 2) server[i].id = store.notes()[i].id;
  std::vector<tovalnex::NoteRef> server_refs;
  for (const Note& note : server) server_refs.push_back(tovalnex::ref_of(note));
  Json server_json = Json::parse(tovalnex::encode_notes_compact(server_refs, false));
  const Json args = {{"serverNotes", std::move(server_json)}, {"cloudFirst", true}};
  for (auto _ : state) {
    auto result = store.call("merge_server_notes", args);
    if (!result.ok()) {
      state.SkipWithError(result.text().c_str());
      break;
    }
    benchmark::DoNotOptimize(result);
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
  set_counters(state, store.file_bytes().size());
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

// Where the time of a changing command goes: read + decode, and encode.
void BM_LoadNotes(benchmark::State& state) {
  Store store(static_cast<std::size_t>(state.range(0)));
  tovalnex::NotesScratch scratch;
  for (auto _ : state) {
    auto loaded = tovalnex::load_notes(store.notes_file(), &scratch);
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

#define STORE_BENCH(name) BENCHMARK(name)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()

STORE_BENCH(BM_Floor_WriteFsyncRename);
STORE_BENCH(BM_UpdateNote);
STORE_BENCH(BM_UpdateNoteAfterIdleRelease);
STORE_BENCH(BM_CreateNote);
STORE_BENCH(BM_GetNotes);
STORE_BENCH(BM_MergeServerNotes);
STORE_BENCH(BM_MergeStepOnly);
BENCHMARK(BM_MergeStepSmallNotes)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
STORE_BENCH(BM_LoadNotes);
STORE_BENCH(BM_EncodePretty);

}  // namespace

BENCHMARK_MAIN();
