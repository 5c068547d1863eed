/*
 * Reads notes from Markdown, Google Keep, Evernote and ZIP files into the store and reports what
 * was added, skipped or failed. A run first lists the candidate files, then loads the keys of the
 * notes already stored, then works through the list in order. Items are read through a tree that
 * hides whether they lie in a folder or an archive, turned into a common note form, cleaned,
 * compared with the known keys and put in a batch. Image files are written before the batch that
 * refers to them, so a failure later on has to remove them again. A note counts as imported only
 * once its batch is saved.
 */
#include "core/commands/transfer/note_import.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "core/base/base64.hpp"
#include "core/base/durable_file.hpp"
#include "core/base/unicode_text.hpp"
#include "core/base/utf8.hpp"
#include "core/base/uuid.hpp"
#include "core/commands/files/image_files.hpp"
#include "core/commands/files/text_export.hpp"
#include "core/commands/store/resident_notes.hpp"
#include "core/commands/store/stamp.hpp"
#include "core/commands/transfer/enex_notes.hpp"
#include "core/commands/transfer/front_matter.hpp"
#include "core/commands/transfer/html_clean.hpp"
#include "core/commands/transfer/html_tree.hpp"
#include "core/commands/transfer/image_types.hpp"
#include "core/commands/transfer/imported_note.hpp"
#include "core/commands/transfer/keep_note.hpp"
#include "core/commands/transfer/markdown_to_html.hpp"
#include "core/commands/transfer/store_access.hpp"
#include "core/commands/transfer/transfer_limits.hpp"
#include "core/commands/transfer/zip_archive.hpp"

namespace tovalnex {
namespace fs = std::filesystem;
namespace {

// One durable write of the notes file per this many notes (or bytes of content).
constexpr std::size_t kBatchNotes = 500;
constexpr std::size_t kBatchBytes = std::size_t{16} * 1024 * 1024;
// Stands in a note's content for the path of an image until that image has been saved; its index
// follows.
constexpr std::string_view kImageToken = "tovalnex-import-image-";

// Told from the file extension alone. A file of format none is an error when picked itself and
// passed over when found in a folder or an archive.
enum class Format { none, markdown, keep, enex, archive };

std::string lower_ascii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// A dot counts only after the last slash: "v1.2/readme" has no extension, "a/Trip.MD" gives "md".
std::string extension_of(std::string_view name) {
  const std::size_t slash = name.find_last_of('/');
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "";
  return lower_ascii(std::string(name.substr(dot + 1)));
}

Format format_of(std::string_view name) {
  const std::string ext = extension_of(name);
  if (ext == "md" || ext == "markdown" || ext == "txt") return Format::markdown;
  if (ext == "json") return Format::keep;
  if (ext == "enex") return Format::enex;
  if (ext == "zip") return Format::archive;
  return Format::none;
}

// Cuts at the last dot, so "a/plan.v2.md" gives "plan.v2". A name that only starts with a dot,
// such as ".txt", is kept whole.
std::string stem_of(std::string_view name) {
  const std::size_t slash = name.find_last_of('/');
  std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const std::size_t dot = base.rfind('.');
  return std::string(dot == std::string_view::npos || dot == 0 ? base : base.substr(0, dot));
}

std::string parent_of(std::string_view rel) {
  const std::size_t slash = rel.find_last_of('/');
  return slash == std::string_view::npos ? std::string() : std::string(rel.substr(0, slash));
}

std::string size_text(std::uint64_t bytes) { return std::to_string(bytes / (1024ull * 1024)) + " MB"; }

// Compares names without touching the disk, so both paths must be resolved beforehand. For folder
// "/a/b", the file "/a/bc/x" gives "../bc/x" and is refused, where a comparison of text prefixes
// would let it in.
bool inside_folder(const fs::path& folder, const fs::path& inner) {
  const fs::path rel = inner.lexically_relative(folder);
  return !rel.empty() && *rel.begin() != ".." && !rel.is_absolute();
}

std::string stamp_of_seconds(std::int64_t seconds) { return format_timestamp(NanoTime(std::chrono::seconds(seconds))); }

// A folder on disk or an archive, read by paths relative to its top ('/' between parts).
class SourceTree {
 public:
  // The trees are owned and destroyed through pointers to this base, which is undefined without a
  // virtual destructor.
  virtual ~SourceTree() = default;
  virtual Result<std::string> read(const std::string& rel, std::uint64_t max_bytes) const = 0;
  // No value means the time is unknown, and the importer then falls back to the current time.
  virtual std::optional<std::string> modified(const std::string& rel) const = 0;
  virtual std::string shown(const std::string& rel) const = 0;
};

class FolderTree : public SourceTree {
 public:
  // The root must already be canonical, since read compares it by name with a resolved path; a
  // root with a link in it would refuse its own files.
  explicit FolderTree(fs::path root) : root_(std::move(root)) {}

  Result<std::string> read(const std::string& rel, std::uint64_t max_bytes) const override {
    std::error_code ec;
    // Links are resolved first: nothing outside the picked folder is read through one.
    const fs::path resolved = fs::weakly_canonical(root_ / path_from_text(rel), ec);
    // weakly_canonical accepts a path that does not exist, so a missing file gets past this and is
    // turned away by the next check.
    if (ec || !inside_folder(root_, resolved)) return make_error("nằm ngoài thư mục đã chọn");
    if (!fs::is_regular_file(resolved, ec)) return make_error("không phải là file");
    const auto size = fs::file_size(resolved, ec);
    if (ec) return make_error("không đọc được kích thước file");
    // Checked here for a message that names the limit. The read gets the same bound, as the file
    // may grow in between.
    if (size > max_bytes) return make_error("file quá lớn (tối đa " + size_text(max_bytes) + ")");
    return read_file_bytes(resolved, max_bytes);
  }

  std::optional<std::string> modified(const std::string& rel) const override {
    std::error_code ec;
    const auto time = fs::last_write_time(root_ / path_from_text(rel), ec);
    if (ec) return std::nullopt;
    // The file clock may count from another epoch than the system clock, so its time is converted
    // before it is formatted.
    const auto system = std::chrono::file_clock::to_sys(time);
    return format_timestamp(std::chrono::time_point_cast<std::chrono::nanoseconds>(system));
  }

  std::string shown(const std::string& rel) const override { return path_to_text(root_ / path_from_text(rel)); }

 private:
  fs::path root_;
};

// Keeps its reader for the whole run, because entries are listed while collecting but read only
// when their item is processed.
class ArchiveTree : public SourceTree {
 public:
  ArchiveTree(fs::path path, std::unique_ptr<ZipReader> reader) : path_(std::move(path)), reader_(std::move(reader)) {}

  Result<std::string> read(const std::string& rel, std::uint64_t max_bytes) const override {
    return reader_->read(rel, max_bytes);
  }

  std::optional<std::string> modified(const std::string& rel) const override {
    const ZipReader::Entry* entry = reader_->find(rel);
    if (entry == nullptr || entry->modified <= 0) return std::nullopt;
    return stamp_of_seconds(entry->modified);
  }

  std::string shown(const std::string& rel) const override { return path_to_text(path_) + "/" + rel; }
  const ZipReader& reader() const { return *reader_; }

 private:
  fs::path path_;
  std::unique_ptr<ZipReader> reader_;
};

struct Item {
  // Borrowed from trees_, which owns the trees by pointer; their addresses therefore hold while
  // that vector grows.
  const SourceTree* tree;
  std::string rel;
  Format format;
  // Picked by the user itself, not found in a folder: a file that turns out to be no note fails.
  bool picked;
};

// Held in memory, not on disk, until the note is known to be new and within the image limits.
struct PendingImage {
  std::string bytes;
  std::string extension;
};

struct ReadyNote {
  Note note;
  std::string shown;
  // Files already written for this note, to be removed if its batch cannot be saved.
  std::vector<fs::path> images;
};

// The text without any white space: how the markup laid out its lines and blocks (a Markdown
// export and its import write the same list differently) makes no other note.
std::string words_of(std::string_view html) {
  // "<p>Buy milk</p>" and "<p>Buy</p><p>milk</p>" both come out as "Buymilk" and so count as the
  // same text.
  std::string words;
  for_each_code_point(html_to_text(html), [&](char32_t c, std::string_view bytes) {
    if (!is_js_white_space(c)) words.append(bytes);
  });
  return words;
}

// Title, text and creation time make a duplicate; a changed title makes a new note. The separators
// keep "ab" + "c" apart from "a" + "bc". std::hash promises equal results only within one run of
// the program, so the key must not be stored.
std::uint64_t duplicate_key(std::string_view title, std::string_view html, std::string_view created) {
  std::string key(title);
  key += '\x1f';
  key += words_of(html);
  key += '\x1f';
  // Brings the time to the app's own form, so that two spellings of one moment match; a stamp it
  // cannot read is compared as it stands.
  key += app_timestamp_of(created).value_or(std::string(created));
  return std::hash<std::string>{}(key);
}

// "%20" and friends in a relative image path; the query and fragment left out.
std::string decoded_reference(std::string_view ref) {
  // Cut before decoding, so an encoded "%3F" or "%23" stays part of the name: "a%20b%23.png?w=3"
  // gives "a b#.png".
  ref = ref.substr(0, ref.find_first_of("?#"));
  std::string out;
  for (std::size_t i = 0; i < ref.size(); ++i) {
    // A '%' without two hex digits behind it is copied as it is, so "100%.png" keeps its name. The
    // check also keeps stoi from being given text it would throw on.
    if (ref[i] == '%' && i + 2 < ref.size() && std::isxdigit(static_cast<unsigned char>(ref[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(ref[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(ref.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += ref[i];
    }
  }
  return out;
}

bool has_scheme(std::string_view src) {
  const std::size_t colon = src.find(':');
  if (colon == std::string_view::npos || colon < 2) return false;  // "C:" is a drive
  // A slash or a space before the colon rules out a scheme, so "img/a:b.png" remains a path.
  return std::all_of(src.begin(), src.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

// The first ATX heading's text ("# Title" -> "Title"), backslash escapes undone.
std::optional<std::string> first_heading(std::string_view markdown) {
  std::size_t start = 0;
  bool fenced = false;
  while (start < markdown.size()) {
    std::size_t end = markdown.find('\n', start);
    if (end == std::string_view::npos) end = markdown.size();
    std::string_view line = markdown.substr(start, end - start);
    start = end + 1;
    // A '#' inside a code block is often a comment, so fenced lines are skipped.
    if (line.starts_with("```") || line.starts_with("~~~")) fenced = !fenced;
    if (fenced) continue;
    const std::size_t hashes = line.find_first_not_of('#');
    // Refuses "#tag" (no space), seven or more marks and a line of '#' alone. The length tests
    // come first, so line[hashes] is read only where it exists.
    if (hashes == 0 || hashes > 6 || hashes == std::string_view::npos || line[hashes] != ' ') continue;
    line.remove_prefix(hashes);
    while (!line.empty() && (line.back() == '#' || line.back() == ' ' || line.back() == '\r')) line.remove_suffix(1);
    // For "## Plan \#1 ##" the closing marks are gone by now, and dropping the backslash leaves
    // "Plan #1" once trimmed.
    std::string title;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size() && std::ispunct(static_cast<unsigned char>(line[i + 1]))) ++i;
      title += line[i];
    }
    std::string trimmed(trim_white_space(title));
    // A heading without text does not end the search; the next one may still give a title.
    if (!trimmed.empty()) return trimmed;
  }
  return std::nullopt;
}

// Made for a single import: run moves the report out, and the keys and items it gathered stay
// behind.
class ImportRun {
 public:
  ImportRun(const Environment& env, TransferProgress& progress) : env_(env), progress_(progress) {}

  ImportReport run(const std::vector<fs::path>& paths) {
    for (const fs::path& path : paths) collect(path);
    progress_.set_total(items_.size());
    // Without the known keys, notes the user already has would be added again, so the run stops
    // here. When nothing was collected the store is not read at all.
    if (!items_.empty() && !load_known_notes()) return std::move(report_);
    for (const Item& item : items_) {
      process(item);
      progress_.advance();
    }
    // Writes the last batch, which usually has not reached either bound.
    flush();
    return std::move(report_);
  }

 private:
  void fail(std::string shown, std::string error) { report_.failed.push_back({std::move(shown), std::move(error)}); }

  // Adds a failure on each call once the list is full, which is why the loops below stop at the
  // first refusal.
  bool room_for_more(const fs::path& path) {
    if (items_.size() < kMaxSources) return true;
    fail(path_to_text(path), "quá nhiều file trong một lần nhập (tối đa " + std::to_string(kMaxSources) + ")");
    return false;
  }

  void collect(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (ec || !fs::exists(status)) return fail(path_to_text(path), "Không tìm thấy file hoặc thư mục");
    if (fs::is_directory(status)) return collect_folder(path);
    if (!fs::is_regular_file(status)) return fail(path_to_text(path), "Không phải là file");
    // Judged by the name the user picked, even if that is a link to a file with another extension.
    const Format format = format_of(path_to_text(path.filename()));
    if (format == Format::none)
      return fail(path_to_text(path), "Định dạng không được hỗ trợ (chỉ .md, .markdown, .txt, .json, .enex, .zip)");
    // A picked link is the user's own choice: the file it leads to is read, beside its own folder.
    const fs::path real = fs::canonical(path, ec);
    if (ec) return fail(path_to_text(path), "Không tìm thấy file hoặc thư mục");
    const fs::path parent = real.parent_path();
    const std::string name = path_to_text(real.filename());
    if (format == Format::archive) return collect_archive(real, true);
    // The tree's root is the folder of the file, so images in that folder and below it can be read
    // along with the note.
    trees_.push_back(std::make_unique<FolderTree>(parent));
    if (room_for_more(path)) items_.push_back({trees_.back().get(), name, format, true});
  }

  void collect_folder(const fs::path& path) {
    std::error_code ec;
    const fs::path root = fs::canonical(path, ec);
    if (ec) return fail(path_to_text(path), "Không mở được thư mục");
    trees_.push_back(std::make_unique<FolderTree>(root));
    const SourceTree* tree = trees_.back().get();
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    if (ec) return fail(path_to_text(path), "Không mở được thư mục");
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      // Entries directly in the picked folder have depth 0. At the limit files are still taken,
      // but folders are not entered.
      if (it.depth() >= kMaxFolderDepth) it.disable_recursion_pending();
      // Links are not followed: a picked folder is read only inside itself.
      if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
      std::string rel = path_to_text(it->path().lexically_relative(root));
#if defined(_WIN32)
      // Names are searched for '/' when extensions and parent folders are cut out, so Windows
      // separators have to go.
      std::replace(rel.begin(), rel.end(), '\\', '/');
#endif
      const Format format = format_of(rel);
      if (format == Format::none) continue;
      if (format == Format::archive) {
        // Not picked by itself, so an archive without notes among the user's other files is no
        // failure.
        collect_archive(it->path(), false);
        continue;
      }
      if (!room_for_more(path)) return;
      items_.push_back({tree, rel, format, false});
    }
  }

  void collect_archive(const fs::path& path, bool picked) {
    auto reader = ZipReader::open(path, kMaxArchiveEntries, kMaxArchiveBytes);
    if (!reader.ok()) return fail(path_to_text(path), "Không mở được tệp nén: " + reader.error());
    trees_.push_back(std::make_unique<ArchiveTree>(path, std::move(*reader)));
    // The cast holds because the tree pushed on the line before is an ArchiveTree.
    const auto* tree = static_cast<const ArchiveTree*>(trees_.back().get());
    std::size_t found = 0;
    for (const ZipReader::Entry& entry : tree->reader().entries()) {
      const Format format = format_of(entry.name);
      // An archive inside an archive is not opened.
      if (format == Format::none || format == Format::archive) continue;
      if (!room_for_more(path)) return;
      items_.push_back({tree, entry.name, format, false});
      ++found;
    }
    if (found == 0 && picked) fail(path_to_text(path), "Tệp nén không có ghi chú nào");
  }

  // What the user already has, so that a second import of the same files adds nothing.
  bool load_known_notes() {
    const Status read = with_store_notes(env_, [&](NoteSet& set, ResidentNotes&) {
      for (const StoredNote& stored : set.notes()) {
        // Deleted notes leave no key, so importing one again brings it back as a new note.
        if (stored.note.is_deleted) continue;
        known_.insert(duplicate_key(stored.note.title, stored.note.content, stored.note.created_at));
      }
      return Status::success();
    });
    if (read.ok()) return true;
    fail("", "Không đọc được ghi chú hiện có: " + read.error());
    return false;
  }

  void process(const Item& item) {
    const std::string shown = item.tree->shown(item.rel);
    const std::uint64_t limit = item.format == Format::enex ? kMaxEnexFileBytes : kMaxNoteFileBytes;
    auto bytes = item.tree->read(item.rel, limit);
    if (!bytes.ok()) return fail(shown, "Không đọc được file: " + bytes.error());
    // Both scans have to come before markdown_note, which hands the text straight to the parser.
    // Other formats do not go through that parser and skip them.
    if (item.format == Format::markdown && !markdown_nesting_within(*bytes, kMaxHtmlNesting))
      return fail(shown, "Nội dung lồng nhau quá sâu");
    if (item.format == Format::markdown && !markdown_cost_within(*bytes))
      return fail(shown, "Nội dung quá phức tạp để đọc");
    switch (item.format) {
      case Format::markdown: return add(markdown_note(*bytes, item), item, shown);
      case Format::keep: {
        auto keep = read_keep_note(*bytes);
        if (!keep.ok()) return fail(shown, keep.error());
        // A trashed note counts as skipped. JSON that is no Keep note is a failure only if the
        // user picked that file; in a folder or an archive it is passed over.
        if (keep->kind == KeepNote::Kind::trashed) {
          ++report_.skipped;
        } else if (keep->kind == KeepNote::Kind::note) {
          add(std::move(keep->note), item, shown);
        } else if (item.picked) {
          fail(shown, "Không phải ghi chú Google Keep");
        }
        return;
      }
      case Format::enex: {
        std::size_t notes = 0;
        const Status read = read_enex_notes(*bytes, [&](ImportedNote&& note) {
          // Counted before the size check, so a file whose notes are all too large is not also
          // reported as having none.
          ++notes;
          // One note of a large export is held to a note file's bound before its markup is parsed.
          if (note.html.size() > kMaxNoteFileBytes)
            return fail(shown, "Ghi chú \"" + note.title + "\" quá lớn (tối đa " + size_text(kMaxNoteFileBytes) + ")");
          add(std::move(note), item, shown);
        });
        // Notes handed to add before the error are kept: the file may appear as failed while some
        // of its notes are imported.
        if (!read.ok()) return fail(shown, read.error());
        if (notes == 0) fail(shown, "File Evernote không có ghi chú nào");
        return;
      }
      // Archives do not reach this point, as collecting replaces them with their entries.
      default: return;
    }
  }

  ImportedNote markdown_note(std::string_view bytes, const Item& item) const {
    const std::string text = to_valid_utf8(bytes);
    const auto [matter, body] = read_front_matter(text);
    ImportedNote note;
    note.html = markdown_to_html(body);
    // The front matter comes first, then the first heading, then the file name. An empty title in
    // the front matter is kept here, and add then takes one from the text.
    note.title = matter.title.value_or(first_heading(body).value_or(stem_of(item.rel)));
    if (matter.created) note.created_at = imported_timestamp(*matter.created);
    if (matter.updated) note.updated_at = imported_timestamp(*matter.updated);
    // The file's own time is used only when the front matter gives neither; with one of the two,
    // add derives the other from it.
    if (!note.created_at && !note.updated_at) note.created_at = note.updated_at = item.tree->modified(item.rel);
    note.pinned = matter.pinned.value_or(false);
    return note;
  }

  // The image an imported note refers to, as bytes to store; no value drops it.
  std::optional<PendingImage> image_bytes(std::string_view src, const ImportedNote& note, const Item& item) const {
    if (src.starts_with("enex-media:")) {
      const auto found = note.embedded.find(std::string(src));
      if (found == note.embedded.end()) return std::nullopt;
      return PendingImage{found->second.bytes, found->second.extension};
    }
    // Only the first 32 characters are lowered, enough for the scheme and type. The data itself is
    // cut from src, since base64 depends on case.
    const std::string lower = lower_ascii(std::string(src.substr(0, std::min<std::size_t>(src.size(), 32))));
    if (lower.starts_with("data:image/")) {
      const std::size_t marker = src.find(";base64,");
      // Bounds the text before decoding it: 3 bytes take 4 characters, and 64 more leave space for
      // the head.
      if (marker == std::string_view::npos || src.size() > kMaxImageBytes / 3 * 4 + 64) return std::nullopt;
      // In "data:image/png;base64,..." the ';' is at 14, so 9 characters from 5 on give
      // "image/png".
      const std::string ext = image_extension_of_mime(lower.substr(5, lower.find_first_of(";,") - 5));
      if (ext.empty()) return std::nullopt;
      auto decoded = base64_decode(src.substr(marker + 8));
      if (!decoded.ok() || decoded->empty()) return std::nullopt;
      return PendingImage{std::move(*decoded), ext};
    }
    // Nothing is fetched from the network, so an "http:" image or one without its scheme is
    // dropped.
    if (has_scheme(src) || src.starts_with("//")) return std::nullopt;
    std::string ref = decoded_reference(src);
    const std::string base = parent_of(item.rel);
    // Sources are relative to the note: "img/a.png" in "trip/day1.md" becomes "trip/img/a.png"
    // within the same tree.
    auto rel = safe_archive_path(base.empty() ? ref : base + "/" + ref);
    if (!rel) return std::nullopt;
    const std::string ext = stored_image_extension(extension_of(*rel));
    if (ext.empty()) return std::nullopt;
    auto bytes = item.tree->read(*rel, kMaxImageBytes);
    if (!bytes.ok() || bytes->empty()) return std::nullopt;
    return PendingImage{std::move(*bytes), ext};
  }

  // The order matters: cleaning puts tokens in place of images, the key is checked on that result,
  // and only a new note has its images saved and its tokens replaced by their paths. A duplicate
  // thus writes no file.
  void add(ImportedNote&& note, const Item& item, const std::string& shown) {
    std::vector<PendingImage> images;
    // Each image once, however often the note shows it, and only so many: they are held until
    // the note is stored.
    std::unordered_map<std::string, std::size_t> image_of_source;
    std::uint64_t image_bytes_held = 0;
    bool too_many_images = false;
    const auto token_of = [](std::size_t index) { return std::string(kImageToken) + std::to_string(index); };
    const ImageRewriter rewrite = [&](std::string_view src) -> std::optional<ImageSource> {
      // Web images keep their link, take no memory and do not count towards the limits.
      if (lower_ascii(std::string(src.substr(0, 8))).starts_with("https://"))
        return ImageSource{std::string(src), false};
      // Comes before the count check, so showing an image again still works when the limit is
      // reached.
      if (const auto known = image_of_source.find(std::string(src)); known != image_of_source.end())
        return ImageSource{token_of(known->second), true};
      if (images.size() >= kMaxNoteImages) {
        // The rewriter can only drop an image, not stop the cleaning, so the flag carries the
        // failure to the check after it.
        too_many_images = true;
        return std::nullopt;
      }
      auto image = image_bytes(src, note, item);
      if (!image) return std::nullopt;
      // The held total never passes the limit, so the unsigned difference cannot wrap below zero.
      if (image->bytes.size() > kMaxNoteImageBytes - image_bytes_held) {
        too_many_images = true;
        return std::nullopt;
      }
      image_bytes_held += image->bytes.size();
      images.push_back(std::move(*image));
      image_of_source.emplace(std::string(src), images.size() - 1);
      return ImageSource{token_of(images.size() - 1), true};
    };
    auto cleaned = clean_note_html(note.html, rewrite);
    if (!cleaned.ok()) return fail(shown, cleaned.error());
    // The note is refused as a whole and not stored with images missing. Nothing has been saved
    // yet, so there is nothing to remove.
    if (too_many_images) {
      return fail(shown, "Ghi chú có quá nhiều ảnh (tối đa " + std::to_string(kMaxNoteImages) + " ảnh, " +
                             size_text(kMaxNoteImageBytes) + ")");
    }
    std::string content = std::move(*cleaned);
    note.html.clear();

    std::string title = valid_utf8(std::move(note.title));
    if (title.empty()) title = title_from_text(html_to_text(content));
    if (title.empty()) title = std::string(kUntitledNote);
    // A missing creation time is taken from the edit time, or else from the clock; a missing edit
    // time takes the creation time. A note edited in 2020 with no other time gets that time for
    // both.
    const std::string created = note.created_at.value_or(note.updated_at.value_or(now_timestamp()));
    const std::string updated = note.updated_at.value_or(created);
    const std::uint64_t key = duplicate_key(title, content, created);
    // The key is entered at once, so a second copy within the same import is skipped too, before
    // the first has been written.
    if (!known_.insert(key).second) {
      ++report_.skipped;
      return;
    }

    ReadyNote ready;
    ready.shown = shown;
    for (std::size_t i = images.size(); i-- > 0;) {
      auto saved = save_image_bytes(env_, images[i].bytes, images[i].extension);
      if (!saved.ok()) {
        remove_files(ready.images);
        // Forgets the key, as the note was not stored: another copy later in the run gets its own
        // try.
        known_.erase(key);
        return fail(shown, "Không lưu được ảnh: " + saved.error());
      }
      ready.images.push_back(*saved);
      std::string escaped;
      append_escaped_attribute(escaped, path_to_text(*saved));
      // The closing quote belongs to the search text. Without it the token with index 1 would also
      // match the start of the one with index 10.
      replace_token(content, std::string(kImageToken) + std::to_string(i) + '"', escaped + '"');
    }

    Note& stored = ready.note;
    // A new id is made for each note; one given in the front matter is not carried over, so it
    // cannot clash with a stored note.
    stored.id = new_uuid_v4();
    stored.title = std::move(title);
    stored.content = std::move(content);
    stored.note_type = "text";
    stored.is_pinned = note.pinned;
    stored.created_at = created;
    stored.updated_at = updated;
    batch_bytes_ += stored.content.size();
    batch_.push_back(std::move(ready));
    // Checked after the note went in, so a batch can pass the byte bound by one note. Only content
    // is counted, not titles.
    if (batch_.size() >= kBatchNotes || batch_bytes_ >= kBatchBytes) flush();
  }

  static void replace_token(std::string& text, const std::string& token, const std::string& by) {
    // The search goes on behind the inserted text, so a path that happened to contain the token
    // would not be replaced again without end.
    for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + by.size()))
      text.replace(at, token.size(), by);
  }

  static void remove_files(const std::vector<fs::path>& files) {
    // Errors are dropped: this runs only when a failure is already being reported.
    std::error_code ec;
    for (const fs::path& file : files) fs::remove(file, ec);
  }

  // One write of the notes file for the whole batch.
  void flush() {
    if (batch_.empty()) return;
    const Status saved = with_store_notes(env_, [&](NoteSet& set, ResidentNotes& resident) {
      // Passed without a move, because the id is still needed for the report below.
      for (ReadyNote& ready : batch_) set.append(ready.note);
      return resident.save();
    });
    // One save decides for the whole batch: either its notes all count as imported, or each one is
    // listed as failed under its own source.
    for (ReadyNote& ready : batch_) {
      if (saved.ok()) {
        ++report_.imported;
        report_.ids.push_back(ready.note.id);
      } else {
        remove_files(ready.images);
        fail(ready.shown, "Không lưu được ghi chú: " + saved.error());
      }
    }
    batch_.clear();
    batch_bytes_ = 0;
  }

  const Environment& env_;
  TransferProgress& progress_;
  std::vector<std::unique_ptr<SourceTree>> trees_;
  std::vector<Item> items_;
  // Holds the keys of stored notes and of those accepted during this run.
  std::unordered_set<std::uint64_t> known_;
  std::vector<ReadyNote> batch_;
  std::size_t batch_bytes_ = 0;
  ImportReport report_;
};

}  // namespace

ImportReport import_notes(const Environment& env, const std::vector<fs::path>& paths, TransferProgress& progress) {
  return ImportRun(env, progress).run(paths);
}

Json report_json(const ImportReport& report) {
  // Made an array up front, so a report without failures still carries an empty list.
  Json failed = Json::array();
  // Paths come from file systems and archives and may hold bytes that are not UTF-8, which JSON
  // text cannot carry.
  for (const ImportFailure& failure : report.failed)
    failed.push_back(Json{{"path", valid_utf8(failure.path)}, {"error", valid_utf8(failure.error)}});
  return Json{
      {"imported", report.imported}, {"skipped", report.skipped}, {"failed", std::move(failed)}, {"ids", report.ids}};
}

}  // namespace tovalnex
