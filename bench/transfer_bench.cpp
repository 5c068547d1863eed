// Exporting 10,000 notes to a Markdown archive and importing the archive into an empty store,
// beside the floor of writing the same notes file once with the durable writer.
//
// Build and run: see bench/README.md.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "core/base/durable_file.hpp"
#include "core/base/uuid.hpp"
#include "core/bridge/environment.hpp"
#include "core/commands/store/notes_file.hpp"
#include "core/commands/store/resident_notes.hpp"
#include "core/commands/store/stamp.hpp"
#include "core/commands/transfer/note_export.hpp"
#include "core/commands/transfer/note_import.hpp"

namespace fs = std::filesystem;
using namespace tovalnex;

namespace {

constexpr std::size_t kNotes = 10'000;

// About 2 KB of the editor's markup per note: paragraphs, bold, lists, check lines, a link.
std::string note_body(std::mt19937& random) {
  static const char* const kParts[] = {
      "<p>Hôm nay họp nhóm về kế hoạch quý, cần chuẩn bị <b>báo cáo</b> và số liệu.</p>",
      "<ul><li>Mua sữa</li><li>Đặt vé tàu <i>Hà Nội – Huế</i></li></ul>",
      "<div>☐ Gọi điện cho mẹ</div><div>☑ Nộp báo cáo</div>",
      "<p>Meeting notes: the draft v2 is due on Friday, see <a href=\"https://example.org/plan\">the plan</a>.</p>",
      "<blockquote><p>Thành công không phải là đích đến, mà là hành trình.</p></blockquote>",
      "<pre><code>for (int i = 0; i &lt; n; ++i) sum += a[i];\n</code></pre>",
      "<h2>Việc tuần này</h2><p>1. ưu tiên * các việc gấp_trước</p>",
  };
  std::uniform_int_distribution<std::size_t> part(0, std::size(kParts) - 1);
  std::string body;
  while (body.size() < 2000) body += kParts[part(random)];
  return body;
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

Environment environment(const fs::path& root) {
  Environment env;
  env.app_data_dir = root / "app";
  const fs::path documents = root / "Documents";
  fs::create_directories(documents);
  env.documents_dir = [documents] { return std::optional<fs::path>(documents); };
  env.notes = std::make_shared<ResidentNotes>();
  return env;
}

}  // namespace

int main() {
  const fs::path root = fs::temp_directory_path() / ("tovalnex-transfer-bench-" + new_uuid_v4());
  Environment source = environment(root / "source");
  std::mt19937 random(42);
  {
    NotesAccess access(source);
    NoteSet* set = *access.resident().current(source);
    for (std::size_t i = 0; i < kNotes; ++i) {
      Note note;
      note.id = new_uuid_v4();
      note.title = "Ghi chú số " + std::to_string(i);
      note.content = note_body(random);
      note.note_type = "text";
      note.is_pinned = i % 10 == 0;
      note.created_at = note.updated_at = now_timestamp();
      set->append(std::move(note));
    }
    if (!access.resident().save().ok()) return 1;
  }
  const fs::path notes_file = *resolve_notes_file(source);
  const std::string bytes = *read_file_bytes(notes_file);

  auto start = std::chrono::steady_clock::now();
  if (!replace_file_durably(root / "floor.json", bytes).ok()) return 1;
  const double floor_ms = ms_since(start);

  TransferProgress progress;
  start = std::chrono::steady_clock::now();
  auto archive = export_all_markdown(source, progress);
  const double export_ms = ms_since(start);
  if (!archive.ok()) return std::fprintf(stderr, "export: %s\n", archive.error().c_str()), 1;

  Environment target = environment(root / "target");
  start = std::chrono::steady_clock::now();
  const ImportReport report = import_notes(target, {*archive}, progress);
  const double import_ms = ms_since(start);

  std::printf("notes: %zu, notes file %.1f MB, archive %.1f MB\n", kNotes, static_cast<double>(bytes.size()) / 1e6,
              static_cast<double>(fs::file_size(*archive)) / 1e6);
  std::printf("floor (one durable write of the notes file): %.0f ms\n", floor_ms);
  std::printf("export_all_notes: %.0f ms (%.1fx floor)\n", export_ms, export_ms / floor_ms);
  std::printf("import_notes: %.0f ms (%.1fx floor), imported %zu, skipped %zu, failed %zu\n", import_ms,
              import_ms / floor_ms, report.imported, report.skipped, report.failed.size());
  std::error_code ec;
  fs::remove_all(root, ec);
  return report.imported == kNotes ? 0 : 1;
}
