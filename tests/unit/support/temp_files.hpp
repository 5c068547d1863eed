#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// File helpers of the tests that need nothing but the standard library, so that the Windows build
// of the file tests shares them.
namespace tovalnex::testing {

// A fresh temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Every entry of a folder, names only (as UTF-8), sorted; empty when the folder is missing.
std::vector<std::string> names_in(const std::filesystem::path& folder);

std::string read_file(const std::filesystem::path& path);
// Replaces the file whole (a new file takes its name), making the folders it needs.
void write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tovalnex::testing
