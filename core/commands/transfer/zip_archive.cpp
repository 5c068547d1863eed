/*
 * Reads and writes zip archives through libzip. Opening a ZipReader walks the entries once,
 * refuses an archive over the entry or size limit and indexes the files by cleaned path; later
 * lookups and reads go through that index. A ZipWriter only queues sources as things are added,
 * and close() does the writing, so queued text has to stay in memory until then. Both own their
 * zip handle and discard it on destruction, except a writer whose close() succeeded.
 */
#include "core/commands/transfer/zip_archive.hpp"

#include <zip.h>

#include "core/base/utf8.hpp"

namespace tovalnex {
namespace fs = std::filesystem;
namespace {

std::string zip_error_text(zip_t* archive) {
  zip_error_t* error = zip_get_error(archive);
  return error != nullptr && zip_error_strerror(error) != nullptr ? zip_error_strerror(error) : "lỗi không rõ";
}

Result<zip_t*> open_archive(const fs::path& path, int flags) {
  zip_error_t error;
  zip_error_init(&error);
#if defined(_WIN32)
  zip_source_t* source = zip_source_win32w_create(path.c_str(), 0, -1, &error);
#else
  zip_source_t* source = zip_source_file_create(path_to_text(path).c_str(), 0, -1, &error);
#endif
  zip_t* archive = source != nullptr ? zip_open_from_source(source, flags, &error) : nullptr;
  if (archive == nullptr) {
    // A successful open takes over the source; after a failed one it still has to be freed here.
    if (source != nullptr) zip_source_free(source);
    // The message belongs to the error, so it is copied before zip_error_fini releases it.
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return make_error(text);
  }
  zip_error_fini(&error);
  return archive;
}

}  // namespace

std::optional<std::string> safe_archive_path(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return std::nullopt;
  // Catches drive-relative names such as "C:a.md", which have no leading slash.
  if (name.size() >= 2 && name[1] == ':') return std::nullopt;
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Both separators split, so "a/./b\..\c.md" becomes "a/c.md", while "a/../../b" fails at its
  // second "..". After the last part start is one past the size, which ends the loop.
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    start = end + 1;
    if (part.find('\0') != std::string_view::npos) return std::nullopt;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Up within the archive is fine; above its top is not.
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  // Names that cancel out, such as "a/..", leave nothing to call a file.
  if (parts.empty()) return std::nullopt;
  std::string out;
  for (const std::string_view part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

Result<std::unique_ptr<ZipReader>> ZipReader::open(const fs::path& path, std::uint64_t max_entries,
                                                   std::uint64_t max_total_bytes) {
  TOVALNEX_TRY(zip_t * archive, open_archive(path, ZIP_RDONLY));
  // From here the reader owns the handle, so the error returns below discard it.
  std::unique_ptr<ZipReader> reader(new ZipReader(archive));
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  if (count < 0 || static_cast<std::uint64_t>(count) > max_entries)
    return make_error("tệp nén có quá nhiều mục (tối đa " + std::to_string(max_entries) + ")");
  std::uint64_t total = 0;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, i, 0, &stat) != 0 || (stat.valid & ZIP_STAT_NAME) == 0) continue;
    const std::string_view raw = stat.name;
    if (raw.ends_with('/')) continue;
    // An unstated size counts as 0, and read() then refuses the entry as soon as it yields a byte.
    const std::uint64_t size = (stat.valid & ZIP_STAT_SIZE) != 0 ? stat.size : 0;
    // Compares with what is left because total + size could wrap around. total never passes the
    // limit, so the subtraction cannot: with a limit of 100 and a total of 70, a size of 30 passes
    // and 31 fails.
    if (size > max_total_bytes - total) return make_error("tệp nén quá lớn khi giải nén");
    total += size;
    auto name = safe_archive_path(to_valid_utf8(raw));
    // When two names clean to the same path, such as "a.md" and "./a.md", the first one wins; the
    // dropped one has still counted toward total.
    if (!name || reader->index_.contains(*name)) continue;
    const std::int64_t modified = (stat.valid & ZIP_STAT_MTIME) != 0 ? static_cast<std::int64_t>(stat.mtime) : 0;
    // Indexed before the push, while entries_.size() is still the new entry's position and the
    // name has not been moved away.
    reader->index_.emplace(*name, std::pair{i, reader->entries_.size()});
    reader->entries_.push_back({std::move(*name), size, modified});
  }
  return reader;
}

ZipReader::~ZipReader() { zip_discard(archive_); }

const ZipReader::Entry* ZipReader::find(std::string_view name) const {
  const auto found = index_.find(std::string(name));
  // entries_ does not change after open(), so the pointer stays good for the reader's lifetime.
  return found == index_.end() ? nullptr : &entries_[found->second.second];
}

Result<std::string> ZipReader::read(std::string_view name, std::uint64_t max_bytes) const {
  const auto found = index_.find(std::string(name));
  if (found == index_.end()) return make_error("không có trong tệp nén");
  const std::uint64_t stated = entries_[found->second.second].size;
  // Opens by archive index because the cleaned path may differ from the name stored in the
  // archive.
  zip_file_t* file = zip_fopen_index(archive_, found->second.first, 0);
  if (file == nullptr) return make_error(zip_error_text(archive_));
  std::string bytes;
  char chunk[64 * 1024];
  for (;;) {
    const zip_int64_t got = zip_fread(file, chunk, sizeof chunk);
    if (got < 0) {
      zip_fclose(file);
      return make_error("tệp nén bị hỏng");
    }
    if (got == 0) break;
    // The sizes an archive states may lie: the bound holds for what actually comes out.
    const std::uint64_t after = bytes.size() + static_cast<std::uint64_t>(got);
    if (after > max_bytes) {
      zip_fclose(file);
      return make_error("quá lớn (tối đa " + std::to_string(max_bytes / (1024ull * 1024)) + " MB)");
    }
    // More than it stated: the total checked on opening would no longer bound the reading.
    if (after > stated) {
      zip_fclose(file);
      return make_error("tệp nén bị hỏng");
    }
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  zip_fclose(file);
  return bytes;
}

Result<std::unique_ptr<ZipWriter>> ZipWriter::open(const fs::path& path) {
  TOVALNEX_TRY(zip_t * archive, open_archive(path, ZIP_CREATE | ZIP_TRUNCATE));
  return std::unique_ptr<ZipWriter>(new ZipWriter(archive));
}

ZipWriter::~ZipWriter() {
  // Null after a successful close(), when libzip has already freed the handle.
  if (archive_ != nullptr) zip_discard(archive_);
}

Status ZipWriter::add_text(const std::string& name, std::string text) {
  // Each text gets its own allocation: libzip keeps a pointer to the bytes, and a short string
  // stored directly in the vector would move when the vector grows.
  texts_.push_back(std::make_unique<std::string>(std::move(text)));
  const std::string& kept = *texts_.back();
  zip_source_t* source = zip_source_buffer(archive_, kept.data(), kept.size(), 0);
  // The archive owns the source once the add succeeds; on failure it is freed here. Without an
  // overwrite flag, a name already in the archive makes the add fail.
  if (source == nullptr || zip_file_add(archive_, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
    if (source != nullptr) zip_source_free(source);
    return make_error(zip_error_text(archive_));
  }
  return Status::success();
}

Status ZipWriter::add_file(const std::string& name, const fs::path& file) {
#if defined(_WIN32)
  zip_source_t* source = zip_source_win32w(archive_, file.c_str(), 0, -1);
#else
  zip_source_t* source = zip_source_file(archive_, path_to_text(file).c_str(), 0, -1);
#endif
  if (source == nullptr || zip_file_add(archive_, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
    if (source != nullptr) zip_source_free(source);
    return make_error(zip_error_text(archive_));
  }
  return Status::success();
}

Status ZipWriter::close(const std::function<void(double)>& progress) {
  // Kept in a member because the callback below is a plain function that reaches it through `this`
  // while zip_close runs.
  progress_ = progress;
  if (progress_) {
    // The 0.01 asks libzip to report only after about a hundredth more is done.
    zip_register_progress_callback_with_state(
        archive_, 0.01, [](zip_t*, double share, void* self) { static_cast<ZipWriter*>(self)->progress_(share); },
        nullptr, this);
  }
  // A failed zip_close leaves the handle open, so archive_ stays set and the destructor discards
  // it.
  if (zip_close(archive_) != 0) {
    std::string text = zip_error_text(archive_);
    return make_error(text);
  }
  archive_ = nullptr;
  // The texts can go only now, since zip_close was reading from them.
  texts_.clear();
  return Status::success();
}

}  // namespace tovalnex
