// Exporting 10,000 notes to a Markdown archive and importing the archive into an empty store,
// beside the floor of writing the same notes file once with the durable writer; importing 1,000
// Google Keep notes (a Takeout folder) and an Evernote export of 1,000 notes with 200 images.
//
// Build and run: see bench/README.md.
#include <QByteArray>
#include <QCryptographicHash>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "core/base/base64.hpp"
#include "core/base/durable_file.hpp"
#include "core/base/json.hpp"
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
  // Both bounds are inclusive, hence the minus one. The loop stops at the first part that reaches
  // 2000 bytes, so a body is longer than that by less than one part.
  std::uniform_int_distribution<std::size_t> part(0, std::size(kParts) - 1);
  std::string body;
  while (body.size() < 2000) body += kParts[part(random)];
  return body;
}

// Counts direct entries only, without descending. A folder that is missing or can't be read sets
// the error code and gives the count so far, which is 0 when it can't be opened, instead of
// throwing.
std::size_t files_in(const fs::path& folder) {
  std::error_code ec;
  std::size_t count = 0;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) ++count;
  return count;
}

// Takes the steady clock, which doesn't jump when the system time is adjusted. The result keeps
// fractions of a millisecond.
double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Gives each store a root of its own, so the source and the three import targets share neither
// files nor resident notes. Creating Documents also creates the missing parents, which is why main
// can write straight into the common root afterwards.
Environment environment(const fs::path& root) {
  Environment env;
  env.app_data_dir = root / "app";
  const fs::path documents = root / "Documents";
  fs::create_directories(documents);
  // The path is captured by value because the callback outlives this function's local variable.
  env.documents_dir = [documents] { return std::optional<fs::path>(documents); };
  env.notes = std::make_shared<ResidentNotes>();
  return env;
}

// The digest comes out as 32 lowercase hex digits, the form in which a note's media element names
// its resource.
std::string md5_hex(const std::string& bytes) {
  return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Md5).toHex().toStdString();
}

// A 1x1 PNG, as Keep and Evernote carry attachments.
constexpr const char* kPngBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4z8AAAAMBAQDJ/pLvAAAAAElFTkSuQmCC";

// 1,000 Keep notes, every fifth with a checklist and every tenth with an image.
fs::path keep_folder(const fs::path& root, std::mt19937& random) {
  // The two nested folder names copy the layout of a Takeout archive; the inner one is what the
  // import receives.
  const fs::path folder = root / "Takeout" / "Keep";
  fs::create_directories(folder);
  const std::string png = *base64_decode(kPngBase64);
  for (int i = 0; i < 1000; ++i) {
    // The random number makes the text differ from note to note, beyond the numbered title. The
    // edit times are in microseconds and lie one second apart.
    Json note = {{"title", "Keep " + std::to_string(i)},
                 {"textContent", "Dòng một của ghi chú\nDòng hai " + std::to_string(random())},
                 {"isPinned", i % 7 == 0},
                 {"isTrashed", false},
                 {"isArchived", i % 9 == 0},
                 {"userEditedTimestampUsec", 1700000000000000LL + i * 1000000LL}};
    // The checklist is added beside the text and doesn't replace it, so these 200 notes carry
    // both.
    if (i % 5 == 0)
      note["listContent"] = {{{"text", "Mua sữa"}, {"isChecked", false}}, {{"text", "Gọi mẹ"}, {"isChecked", true}}};
    // Multiples of ten are also multiples of five, so the 100 notes with an image have a checklist
    // too.
    if (i % 10 == 0) {
      const std::string image = "image" + std::to_string(i) + ".png";
      note["attachments"] = {{{"filePath", image}, {"mimetype", "image/png"}}};
      // The image is written before the note that names it. All 100 image files have different
      // names but the same bytes. A failed write ends the run, since timings over a partial folder
      // would mean nothing.
      if (!replace_file_durably(folder / image, png).ok()) std::exit(1);
    }
    if (!replace_file_durably(folder / ("note" + std::to_string(i) + ".json"), note.dump()).ok()) std::exit(1);
  }
  return folder;
}

// 1,000 notes of about 2 KB each, every fifth with an image of its own (200 in all).
fs::path enex_file(const fs::path& root, std::mt19937& random) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<en-export>\n";
  const std::string png = *base64_decode(kPngBase64);
  for (int i = 0; i < 1000; ++i) {
    // A distinct image per note: its last byte changes, and with it the MD5 the note refers to.
    std::string image = png;
    // The index is appended as two bytes, low then high: 300 gives 44 and 1. The pair is different
    // for each of the 1,000 notes.
    image += static_cast<char>(i % 256);
    image += static_cast<char>(i / 256);
    xml += "<note><title>Evernote " + std::to_string(i) + "</title><created>20240101T120000Z</created>";
    // The CDATA section carries the note's markup as plain characters, so its tags need no
    // escaping. This holds as long as no body part contains the sequence that closes the section.
    xml += "<updated>20240102T120000Z</updated><content><![CDATA[<en-note>" + note_body(random);
    xml += "<div><en-todo checked=\"true\"/>Xong</div>";
    // The note refers to its image by hash alone. It must be taken over the same bytes that are
    // encoded into the resource below, both added under the same condition, or the reference would
    // match nothing.
    if (i % 5 == 0) xml += "<div><en-media type=\"image/png\" hash=\"" + md5_hex(image) + "\"/></div>";
    xml += "</en-note>]]></content>";
    if (i % 5 == 0)
      xml += "<resource><data encoding=\"base64\">" + base64_encode(image) + "</data><mime>image/png</mime></resource>";
    xml += "</note>\n";
  }
  xml += "</en-export>\n";
  const fs::path path = root / "export.enex";
  if (!replace_file_durably(path, xml).ok()) std::exit(1);
  return path;
}

}  // namespace

int main() {
  // A fresh UUID keeps runs apart, so leftovers of an earlier run can't mix with this one.
  const fs::path root = fs::temp_directory_path() / ("tovalnex-transfer-bench-" + new_uuid_v4());
  Environment source = environment(root / "source");
  // One generator feeds the notes, then the Keep folder, then the Evernote file. Changing the
  // order or the number of draws changes the data of everything after it.
  std::mt19937 random(42);
  {
    // Lives only in this block, so the access has ended before the file is read and the export
    // opens the same store.
    NotesAccess access(source);
    // Points at the resident set, so the appends below change it in memory and nothing is written
    // until the save.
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
    // One save covers all 10,000 notes; saving per note would rewrite the file again and again.
    if (!access.resident().save().ok()) return 1;
  }
  const fs::path notes_file = *resolve_notes_file(source);
  // Read before the clock starts, so the floor measures the write alone.
  const std::string bytes = *read_file_bytes(notes_file);

  auto start = std::chrono::steady_clock::now();
  // Goes to a file of its own beside the stores, leaving the source's notes file as it was.
  if (!replace_file_durably(root / "floor.json", bytes).ok()) return 1;
  const double floor_ms = ms_since(start);

  TransferProgress progress;
  start = std::chrono::steady_clock::now();
  auto archive = export_all_markdown(source, progress);
  // Taken before the result is checked, so the check and any error output stay out of the time.
  const double export_ms = ms_since(start);
  // The comma operator prints the error and then yields 1 as the exit code.
  if (!archive.ok()) return std::fprintf(stderr, "export: %s\n", archive.error().c_str()), 1;

  // The target is prepared before the clock starts; only the import itself is timed.
  Environment target = environment(root / "target");
  start = std::chrono::steady_clock::now();
  const ImportReport report = import_notes(target, {*archive}, progress);
  const double import_ms = ms_since(start);

  std::printf("notes: %zu, notes file %.1f MB, archive %.1f MB\n", kNotes, static_cast<double>(bytes.size()) / 1e6,
              static_cast<double>(fs::file_size(*archive)) / 1e6);
  std::printf("floor (one durable write of the notes file): %.0f ms\n", floor_ms);
  // The ratio makes runs on different disks comparable: an export of 300 ms over a floor of 100 ms
  // prints 3.0x.
  std::printf("export_all_notes: %.0f ms (%.1fx floor)\n", export_ms, export_ms / floor_ms);
  std::printf("import_notes: %.0f ms (%.1fx floor), imported %zu, skipped %zu, failed %zu\n", import_ms,
              import_ms / floor_ms, report.imported, report.skipped, report.failed.size());

  // Making the input takes over a thousand durable writes, so it is done before the timer
  // restarts.
  const fs::path keep = keep_folder(root, random);
  Environment keep_target = environment(root / "keep-target");
  start = std::chrono::steady_clock::now();
  const ImportReport keep_report = import_notes(keep_target, {keep}, progress);
  std::printf("import_notes, 1,000 Keep notes: %.0f ms, imported %zu, failed %zu, images stored %zu\n", ms_since(start),
              keep_report.imported, keep_report.failed.size(), files_in(keep_target.app_data_dir / "images"));

  const fs::path enex = enex_file(root, random);
  Environment enex_target = environment(root / "enex-target");
  start = std::chrono::steady_clock::now();
  const ImportReport enex_report = import_notes(enex_target, {enex}, progress);
  std::printf("import_notes, 1,000-note ENEX (%.1f MB): %.0f ms, imported %zu, failed %zu, images stored %zu\n",
              static_cast<double>(fs::file_size(enex)) / 1e6, ms_since(start), enex_report.imported,
              enex_report.failed.size(), files_in(enex_target.app_data_dir / "images"));

  // The error code overload doesn't throw, so a failed cleanup leaves the exit status unchanged.
  std::error_code ec;
  fs::remove_all(root, ec);
  // The exit status checks that all three imports were complete. Times and image counts are
  // printed but don't affect it.
  return report.imported == kNotes && keep_report.imported == 1000 && enex_report.imported == 1000 ? 0 : 1;
}
