#include "core/commands/files/image_files.hpp"

#include <chrono>
#include <system_error>

#include "core/base/app_paths.hpp"
#include "core/base/base64.hpp"
#include "core/base/durable_file.hpp"
#include "core/base/os_error.hpp"
#include "core/base/unicode_text.hpp"
#include "core/base/utf8.hpp"
#include "core/base/uuid.hpp"

namespace tovalnex {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBase64Marker = ";base64,";
constexpr const char* kOutsideImages = "Failed to read image: path is outside the images folder";

std::int64_t now_unix_millis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// True when `inner` names something strictly below `folder`; both must be absolute and normal.
bool lies_below(const fs::path& folder, const fs::path& inner) {
  auto f = folder.begin();
  auto i = inner.begin();
  for (; f != folder.end(); ++f, ++i) {
    // A trailing separator of the folder shows up as an empty last element.
    if (f->empty() && std::next(f) == folder.end()) break;
    if (i == inner.end() || *f != *i) return false;
  }
  for (; i != inner.end(); ++i) {
    if (!i->empty()) return true;
  }
  return false;
}

}  // namespace

bool is_plain_extension(std::string_view extension) {
  if (extension.empty() || extension.front() == '.' || extension.back() == '.') return false;
  if (extension.find("..") != std::string_view::npos) return false;
  for (char c : extension) {
    if (!is_ascii_alnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

std::string image_file_name(std::int64_t unix_millis, std::string_view uuid, std::string_view extension) {
  const std::string_view random_group = uuid.substr(0, uuid.find('-'));
  std::string name = std::to_string(unix_millis);
  name += '_';
  name += random_group;
  name += '.';
  name += extension;
  return name;
}

std::string_view base64_payload(std::string_view data) {
  const std::size_t marker = data.find(kBase64Marker);
  if (marker != std::string_view::npos) data.remove_prefix(marker + kBase64Marker.size());
  return trim_white_space(data);
}

Result<fs::path> save_image_bytes(const Environment& env, std::string_view bytes, std::string_view extension) {
  if (!is_plain_extension(extension)) return make_error("Invalid image extension: " + std::string(extension));
  if (bytes.empty()) return make_error("Image data is empty");
  TOVALNEX_TRY(const fs::path app_dir, resolve_app_data_dir(env));
  const fs::path images = app_dir / kImagesFolder;
  std::error_code ec;
  fs::create_directories(images, ec);
  if (ec || !fs::is_directory(images)) return make_error("Failed to create images dir");
  const fs::path target = images / path_from_text(image_file_name(now_unix_millis(), new_uuid_v4(), extension));
  // Written aside and renamed into place: a failed write leaves no fragment in the folder.
  if (auto written = replace_file_durably(target, bytes); !written.ok()) {
    return make_error("Failed to write image: " + written.error());
  }
  return target;
}

Result<fs::path> save_image_file(const Environment& env, std::string_view base64_data,
                                 const std::optional<std::string>& extension) {
  const std::string ext = extension.value_or("png");
  // Checked before anything is created: a refused call leaves the disk as it was.
  if (!is_plain_extension(ext)) return make_error("Invalid image extension: " + ext);
  // The folder comes first, so it exists even when the data turns out to be bad.
  TOVALNEX_TRY(const fs::path app_dir, resolve_app_data_dir(env));
  const fs::path images = app_dir / kImagesFolder;
  std::error_code ec;
  fs::create_directories(images, ec);
  if (ec || !fs::is_directory(images)) return make_error("Failed to create images dir");
  auto bytes = base64_decode(base64_payload(base64_data));
  if (!bytes.ok()) return make_error("Base64 decode error: " + bytes.error());
  return save_image_bytes(env, *bytes, ext);
}

namespace {

// The path with every link resolved, when it lies inside the images folder.
Result<fs::path> resolve_inside_images(const Environment& env, std::string_view path_text) {
  if (env.app_data_dir.empty()) return make_error("Failed to get app data dir");
  std::error_code ec;
  // Both sides with every link resolved, so neither a symlink inside the folder nor ".." in the
  // path can reach a file elsewhere. The folder itself need not exist yet.
  const fs::path images = fs::weakly_canonical(env.app_data_dir / kImagesFolder, ec);
  if (ec) return make_error("Failed to read image: " + os_error_text(ec));
  if (path_text.empty()) return make_error(kOutsideImages);
  const fs::path requested = fs::absolute(path_from_text(path_text), ec);
  if (ec) return make_error("Failed to read image: " + os_error_text(ec));
  const fs::path resolved = fs::weakly_canonical(requested, ec);
  if (ec) return make_error("Failed to read image: " + os_error_text(ec));
  if (!lies_below(images, resolved)) return make_error(kOutsideImages);
  return resolved;
}

}  // namespace

Result<fs::path> stored_image_file(const Environment& env, std::string_view path_text) {
  TOVALNEX_TRY(const fs::path resolved, resolve_inside_images(env, path_text));
  std::error_code ec;
  const auto status = fs::status(resolved, ec);
  if (ec || !fs::is_regular_file(status)) return make_error("Failed to read image: not a file");
  const auto size = fs::file_size(resolved, ec);
  if (ec || size > kMaxImageBytes) return make_error("Failed to read image: too large");
  return resolved;
}

Result<std::string> read_image_as_base64(const Environment& env, std::string_view path_text) {
  TOVALNEX_TRY(const fs::path resolved, resolve_inside_images(env, path_text));
  auto bytes = read_file_bytes(resolved, kMaxImageBytes);
  if (!bytes.ok()) return make_error("Failed to read image: " + bytes.error());
  return base64_encode(*bytes);
}

}  // namespace tovalnex
