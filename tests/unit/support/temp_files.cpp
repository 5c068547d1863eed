#include "tests/unit/support/temp_files.hpp"

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

#include "core/base/utf8.hpp"

namespace tovalnex::testing {
namespace fs = std::filesystem;

TempDir::TempDir() {
  std::random_device random;
  for (;;) {
    path_ = fs::temp_directory_path() / ("tovalnex-test-" + std::to_string(random()));
    // False means the name is already taken, so another is drawn; other failures throw.
    if (fs::create_directory(path_)) break;
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // A folder left read-only by a test would keep its entries from being removed. The error codes
  // keep the destructor from throwing.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(path_to_text(it->path().filename()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  // Written beside the file and renamed over it, as editors save. A second write of the same size
  // soon after the first may keep its modification time (the file system's clock is coarse), and
  // a store that tells versions apart by size and time would miss it; a new file it cannot miss.
  fs::path beside = path;
  beside += ".test-write";
  {
    std::ofstream out(beside, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  fs::rename(beside, path);
}

}  // namespace tovalnex::testing
