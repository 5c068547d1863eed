/*
 * Writes stored notes to new files in the documents folder: one note as Markdown, HTML or PDF, or
 * the visible notes together as Markdown in an archive. Notes are copied out of the store first,
 * and conversion and file work then run on the copies. An output name is claimed by creating an
 * empty file, which is filled afterwards and removed again if that fails. What happens to an image
 * is decided by a callback handed to the converter, which may keep its source, embed its bytes,
 * point to an archive entry or drop it.
 */
#include "core/commands/transfer/note_export.hpp"

#include <cstdio>
#include <ctime>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/base/base64.hpp"
#include "core/base/durable_file.hpp"
#include "core/base/utf8.hpp"
#include "core/commands/files/image_files.hpp"
#include "core/commands/files/text_export.hpp"
#include "core/commands/store/resident_notes.hpp"
#include "core/commands/transfer/file_names.hpp"
#include "core/commands/transfer/front_matter.hpp"
#include "core/commands/transfer/html_clean.hpp"
#include "core/commands/transfer/html_tree.hpp"
#include "core/commands/transfer/image_types.hpp"
#include "core/commands/transfer/store_access.hpp"
#include "core/commands/transfer/zip_archive.hpp"

namespace tovalnex {
namespace fs = std::filesystem;
namespace {

constexpr int kMaxNameAttempts = 1000;
constexpr const char* kNoDocuments = "Không tìm thấy thư mục Documents";

// The editor's look for a note, for the HTML and PDF exports.
constexpr std::string_view kNoteStyles =
    "body{font-family:'Be Vietnam Pro','Segoe UI','DejaVu Sans',sans-serif;font-size:15px;line-height:1.6;"
    "color:#1f2328;max-width:820px;margin:2rem auto;padding:0 1.5rem}"
    "h1.note-title{font-size:1.9rem;margin:0 0 .25rem}p.note-dates{color:#6b7280;font-size:.85rem;margin:0 0 1.5rem}"
    "img{max-width:100%;height:auto}blockquote{border-left:3px solid #d0d7de;margin:0;padding:0 1rem;color:#57606a}"
    "pre{background:#f6f8fa;padding:.75rem;border-radius:6px;overflow-x:auto}"
    "code{font-family:'DejaVu Sans Mono',monospace;font-size:.9em}"
    "table{border-collapse:collapse}td{border:1px solid #d0d7de;padding:.25rem .5rem}"
    "a{color:#0969da}hr{border:0;border-top:1px solid #d0d7de}";

// An unset callback, a missing value and an empty path all count as "no folder", so callers have
// one case to report.
std::optional<fs::path> documents_of(const Environment& env) {
  std::optional<fs::path> documents;
  if (env.documents_dir) documents = env.documents_dir();
  if (!documents || documents->empty()) return std::nullopt;
  return documents;
}

// Only the first 11 bytes are copied and lowered: the scheme and type ignore case, and the data
// behind them can be very long.
bool is_data_image(std::string_view src) {
  std::string head(src.substr(0, 11));
  // The cast to unsigned char is needed because std::tolower is undefined for the negative values
  // a plain char can hold in UTF-8 text.
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return head == "data:image/";
}

bool is_https(std::string_view src) {
  std::string head(src.substr(0, 8));
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return head == "https://";
}

// A file path as the app writes image paths: "/..." or "C:\\..." ("C:/...").
bool is_local_path(std::string_view src) {
  // "//host/a.png" also starts with a slash but is a URL without its scheme, so it is not taken
  // for a path.
  if (src.starts_with('/') && !src.starts_with("//")) return true;
  return src.size() > 2 && std::isalpha(static_cast<unsigned char>(src[0])) && src[1] == ':' &&
         (src[2] == '\\' || src[2] == '/');
}

// A stored image as a data: URL; no value for anything outside the images folder.
std::optional<std::string> image_data_url(const Environment& env, std::string_view src) {
  auto file = stored_image_file(env, src);
  if (!file.ok()) return std::nullopt;
  // The type is told from the extension alone; one without a known image type is dropped before
  // the file is read.
  const std::string mime = image_mime_of_extension(path_to_text(file->extension()));
  if (mime.empty()) return std::nullopt;
  auto bytes = read_file_bytes(*file, kMaxImageBytes);
  if (!bytes.ok()) return std::nullopt;
  return "data:" + mime + ";base64," + base64_encode(*bytes);
}

// The visible notes, copied on the store's thread.
Result<std::vector<Note>> visible_notes(const Environment& env) {
  // Filled by reference from inside the callback, so this relies on with_store_notes returning
  // only once the callback has run.
  std::vector<Note> notes;
  const Status read = with_store_notes(env, [&](NoteSet& set, ResidentNotes&) {
    for (const StoredNote& stored : set.notes())
      if (!stored.note.is_deleted) notes.push_back(stored.note);
    return Status::success();
  });
  if (!read.ok()) return make_error(read.error());
  return notes;
}

// Keeps the date part: "2024-05-01T08:30:00Z" becomes "2024-05-01". A shorter stamp is shown
// whole.
std::string display_date(const std::string& stamp) { return stamp.substr(0, std::min<std::size_t>(stamp.size(), 10)); }

// A name in `folder` no file has yet, claimed by creating it empty.
Result<fs::path> claim_new_file(const fs::path& folder, std::string_view base, std::string_view extension) {
  std::string last_error;
  for (int n = 1; n <= kMaxNameAttempts; ++n) {
    const std::string name =
        std::string(base) + (n == 1 ? "" : " (" + std::to_string(n) + ")") + std::string(extension);
    const fs::path target = folder / path_from_text(name);
    std::error_code ec;
    // symlink_status looks at the link itself, so a link whose target is gone still counts as a
    // taken name; following it would report the name as free.
    if (fs::exists(fs::symlink_status(target, ec))) continue;
    Status created = create_new_file(target, "");
    if (created.ok()) return target;
    last_error = created.error();
    // If the name exists now, something else took it after the check above and the next number is
    // tried. Otherwise the trouble lies with the folder, for example no right to write, and a
    // further number would fail the same way.
    if (fs::exists(fs::symlink_status(target, ec))) continue;
    return make_error("Không thể lưu file: " + last_error);
  }
  return make_error("Không thể lưu file: đã có quá nhiều file cùng tên");
}

}  // namespace

// Fails only when the body cannot be converted, and export_all_markdown builds on that to retry
// with plain text.
Result<std::string> note_markdown(const Note& note, const MarkdownImageLink& image_link) {
  TOVALNEX_TRY(std::string body, html_to_markdown(note.content, image_link));
  FrontMatter matter;
  matter.title = note.title;
  matter.id = note.id;
  matter.created = note.created_at;
  matter.updated = note.updated_at;
  matter.pinned = note.is_pinned;
  return write_front_matter(matter) + "\n" + body;
}

Result<std::string> note_html_document(const Environment& env, const Note& note) {
  const ImageRewriter embed = [&](std::string_view src) -> std::optional<ImageSource> {
    // Nothing is loaded from elsewhere: remote images are left out.
    if (is_data_image(src)) return ImageSource{std::string(src), false};
    if (!is_local_path(src)) return std::nullopt;
    auto url = image_data_url(env, src);
    if (!url) return std::nullopt;
    return ImageSource{std::move(*url), false};
  };
  TOVALNEX_TRY(const std::string content, clean_note_html(note.content, embed));
  // The policy admits data: images and inline styles, which is just what the rewriter and
  // kNoteStyles produce. Anything new the document should load needs its own entry here, or the
  // browser blocks it.
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"vi\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src data:; "
      "style-src 'unsafe-inline'\">\n<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
  // The title is plain text and must be escaped: a title holding "</title>" would otherwise end
  // the element early.
  append_escaped_text(html, note.title);
  html += "</title>\n<style>";
  html += kNoteStyles;
  html += "</style>\n</head>\n<body>\n<article>\n<h1 class=\"note-title\">";
  append_escaped_text(html, note.title);
  html += "</h1>\n<p class=\"note-dates\">";
  append_escaped_text(html, "Tạo " + display_date(note.created_at) + " · Sửa " + display_date(note.updated_at));
  html += "</p>\n";
  // Goes in as markup without escaping, so it has to be the output of clean_note_html and not the
  // note's raw content.
  html += content;
  html += "\n</article>\n</body>\n</html>\n";
  return html;
}

Result<fs::path> write_new_file(const fs::path& folder, std::string_view base, std::string_view extension,
                                std::string_view bytes) {
  TOVALNEX_TRY(const fs::path target, claim_new_file(folder, base, extension));
  // The claimed, empty file is ours: filling it replaces nothing of the user's.
  if (auto written = replace_file_durably(target, bytes); !written.ok()) {
    // Without the removal a failed write would leave an empty file under the note's name. An error
    // from removing is ignored, as the write error is the one to report.
    std::error_code ec;
    fs::remove(target, ec);
    return make_error("Không thể lưu file: " + written.error());
  }
  return target;
}

Result<fs::path> export_all_markdown(const Environment& env, TransferProgress& progress) {
  const auto documents = documents_of(env);
  if (!documents) return make_error(kNoDocuments);
  TOVALNEX_TRY(const std::vector<Note> notes, visible_notes(env));
  // An archive without entries is no file at all once written.
  if (notes.empty()) return make_error("Chưa có ghi chú nào để xuất");
  // Notes, then writing the archive: each half of the count.
  progress.set_total(notes.size() * 2);

  // "2024-05-01" needs 10 characters and the closing null, so 16 bytes are enough.
  char date[16];
  const std::tm now = local_time_now();
  std::strftime(date, sizeof date, "%Y-%m-%d", &now);
  // Claimed only after the folder and the notes are known to be there, so the early returns above
  // leave no file behind. A second export on the same day gets " (2)".
  TOVALNEX_TRY(const fs::path target, claim_new_file(*documents, std::string("Tovalnex-") + date, ".zip"));
  // From here on the claimed file exists, so each failure return goes through this to take it away
  // again.
  auto abandon = [&](const std::string& error) -> Error {
    std::error_code ec;
    fs::remove(target, ec);
    return make_error("Không thể xuất ghi chú: " + error);
  };
  auto writer = ZipWriter::open(target);
  if (!writer.ok()) return abandon(writer.error());

  NameSet note_names;
  NameSet image_names;
  std::unordered_map<std::string, std::string> image_entries;  // stored file -> entry
  std::string failure;
  for (const Note& note : notes) {
    const MarkdownImageLink link = [&](std::string_view src) -> std::optional<std::string> {
      // These sources work from anywhere and stay as they are; only images in the app's own folder
      // become archive entries.
      if (is_https(src) || is_data_image(src)) return std::string(src);
      auto file = stored_image_file(env, src);
      if (!file.ok()) return std::nullopt;
      // The key is the resolved file and not the source text, so two notes that spell the same
      // image differently share one entry.
      const std::string key = path_to_text(*file);
      if (auto known = image_entries.find(key); known != image_entries.end()) return known->second;
      const std::string stem = path_to_text(file->stem());
      const std::string entry =
          "images/" + image_names.claim(portable_file_base(stem), path_to_text(file->extension()));
      // Remembered only after it was added: an image that fails is dropped from this note, and a
      // later note showing it tries again.
      if (auto added = (*writer)->add_file(entry, *file); !added.ok()) return std::nullopt;
      image_entries.emplace(key, entry);
      return entry;
    };
    auto markdown = note_markdown(note, link);
    // A note whose markup is too deep to convert still goes out, as its plain text.
    if (!markdown.ok()) {
      // A copy is changed, since the notes are const. Its whole text sits in a single <pre>, so
      // depth is no longer an obstacle, and escaping keeps any '<' in the text from becoming
      // markup.
      Note plain = note;
      plain.content = "<pre>";
      append_escaped_text(plain.content, html_to_text(note.content));
      plain.content += "</pre>";
      markdown = note_markdown(plain, link);
      if (!markdown.ok()) continue;
    }
    const std::string name = note_names.claim(portable_file_base(note.title), ".md");
    if (auto added = (*writer)->add_text(name, std::move(*markdown)); !added.ok()) {
      // Kept for after the loop, where the half-written archive is removed.
      failure = added.error();
      break;
    }
    progress.advance();
  }
  if (!failure.empty()) return abandon(failure);
  // With 10 notes the total is 20: the loop brings the count to 10, a share of 0.5 while closing
  // sets it to 15, and a finished archive to 20.
  const std::uint64_t half = notes.size();
  Status closed = (*writer)->close(
      [&](double share) { progress.set_done(half + static_cast<std::uint64_t>(share * static_cast<double>(half))); });
  if (!closed.ok()) return abandon(closed.error());
  // Sets the full count outright, since the values above are cut to whole numbers and a skipped
  // note did not advance.
  progress.set_done(half * 2);
  return target;
}

// Format, folder and printer are checked before the store is read, and a name is claimed only once
// the content is ready, so a refused request leaves no file.
Result<fs::path> export_note(const Environment& env, std::string_view id, std::string_view format) {
  if (format != "markdown" && format != "html" && format != "pdf")
    return make_error("Định dạng không được hỗ trợ: " + std::string(format));
  const auto documents = documents_of(env);
  if (!documents) return make_error(kNoDocuments);
  if (format == "pdf" && !env.print_pdf) return make_error("Không xuất được PDF trên máy này");
  std::optional<Note> found;
  // The note is copied inside the callback, because the pointer from find belongs to the set. A
  // deleted note is reported just like an unknown id.
  const Status read = with_store_notes(env, [&](NoteSet& set, ResidentNotes&) {
    const StoredNote* stored = set.find(id);
    if (stored != nullptr && !stored->note.is_deleted) found = stored->note;
    return Status::success();
  });
  if (!read.ok()) return make_error(read.error());
  if (!found) return make_error("Note with id " + std::string(id) + " not found");

  const std::string base = portable_file_base(found->title);
  if (format == "markdown") {
    // A single file has no "images/" folder beside it, so local images are embedded. Unlike in the
    // archive export, markup that cannot be converted is an error here.
    const MarkdownImageLink inline_images = [&](std::string_view src) -> std::optional<std::string> {
      if (is_https(src) || is_data_image(src)) return std::string(src);
      return image_data_url(env, src);
    };
    TOVALNEX_TRY(const std::string markdown, note_markdown(*found, inline_images));
    return write_new_file(*documents, base, ".md", markdown);
  }
  TOVALNEX_TRY(const std::string document, note_html_document(env, *found));
  if (format == "html") return write_new_file(*documents, base, ".html", document);

  // The printer writes the file itself: the name is claimed first and the empty file handed over.
  TOVALNEX_TRY(const fs::path target, claim_new_file(*documents, base, ".pdf"));
  Status printed = env.print_pdf(document, target);
  std::error_code ec;
  // The file was claimed empty, so a size of zero means the printer wrote nothing even if it
  // reported success. ec is checked as well, because file_size gives a huge value and not zero
  // when it fails.
  if (!printed.ok() || fs::file_size(target, ec) == 0 || ec) {
    fs::remove(target, ec);
    return make_error("Không xuất được PDF: " + (printed.ok() ? std::string("file trống") : printed.error()));
  }
  return target;
}

}  // namespace tovalnex
