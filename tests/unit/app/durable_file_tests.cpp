/*
 * Runs the file functions on real files in a temporary folder: reading up to a size limit,
 * replacing through a temporary file, and creating only where the name is free. Failures are
 * compared by their exact text, which includes the system's error number, so the expected texts
 * are chosen per platform. Named pipes and symbolic links are tested only outside Windows.
 */
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <filesystem>
#include <string>
#include <vector>

#include "core/base/durable_file.hpp"
#include "core/base/utf8.hpp"
#include "tests/unit/support/temp_files.hpp"

// Also built for Windows and run under Wine (tests/windows), where the system's texts are Wine's.
namespace tovalnex {
namespace {

namespace fs = std::filesystem;
using testing::names_in;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

#if defined(_WIN32)
constexpr const char* kNoSuchFileText = "File not found (os error 2)";
constexpr const char* kNameTooLongText = "File name is too long (os error 206)";
#else
constexpr const char* kNoSuchFileText = "No such file or directory (os error 2)";
constexpr const char* kNameTooLongText = "File name too long (os error 36)";
#endif

TEST(DurableFileTest, ReadsOnlyRegularFilesWithinTheLimit) {
  TempDir dir;
  write_file(dir.path() / "ten", "0123456789");
  write_file(dir.path() / "eleven", "0123456789A");
  write_file(dir.path() / "empty", "");
  write_file(dir.path() / "big", std::string(3 * 1024 * 1024 + 100, 'b'));
  fs::create_directories(dir.path() / "folder");
  struct Case {
    std::string name;
    std::uint64_t limit;
    std::string bytes_or_error;
    bool ok;
  };
  // The limit is inclusive: ten bytes pass at 10, eleven fail, and an empty file passes at 0.
  // Large sizes are rounded in the message: 3 * 1024 * 1024 + 100 is 3145828 bytes, printed as 3.0
  // MB.
  std::vector<Case> cases = {
      {"ten", 10, "0123456789", true},
      {"ten", kNoSizeLimit, "0123456789", true},
      {"empty", 0, "", true},
      {"eleven", 10, "File too large: 11 bytes (the limit is 10 bytes)", false},
      {"big", 2 * 1024 * 1024, "File too large: 3.0 MB (the limit is 2 MB)", false},
      {"folder", kNoSizeLimit, kNotARegularFile, false},
      {"missing", kNoSizeLimit, kNoSuchFileText, false},
  };
#if !defined(_WIN32)
  // Opening a pipe for reading normally blocks until a writer appears, and none does here, so a
  // reader that opened it like a regular file would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  cases.push_back({"fifo", kNoSizeLimit, kNotARegularFile, false});
#endif
  for (const auto& c : cases) {
    const auto read = read_file_bytes(dir.path() / c.name, c.limit);
    ASSERT_EQ(read.ok(), c.ok) << c.name;
    EXPECT_EQ(read.ok() ? *read : read.error(), c.bytes_or_error) << c.name;
  }
}

TEST(DurableFileTest, ReplacesThroughATemporaryThatAlwaysFitsTheNameLimit) {
  TempDir dir;
  const std::size_t limit = max_file_name_bytes(dir.path());
  // The longest name the folder takes, in three-byte characters and one-byte ones: the temporary
  // name is cut to fit, never between the bytes of a character.
  for (const std::string& name : {std::string(limit, 'n'), std::string(limit - limit % 3 - 3, 'x') + "\xE6\xBC\xA2"}) {
    // With a limit of 255, for example, the second name is 252 times x plus one three-byte
    // character, again 255 bytes. Cutting one or two bytes off its end would split that character.
    const fs::path path = dir.path() / path_from_text(name);
    ASSERT_TRUE(replace_file_durably(path, "first").ok()) << name.size();
    // The first call found the path free; this one has to replace an existing file.
    const Status second = replace_file_durably(path, "second");
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(read_file(path), "second");
    // A temporary left behind by either call would show up here as a second name.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{name});
    // The next name is also compared with a folder listing of one entry, so this file has to go
    // first.
    fs::remove(path);
  }
  EXPECT_EQ(file_name_too_long_text(), kNameTooLongText);
}

// Links need a privilege on Windows.
#if !defined(_WIN32)

TEST(DurableFileTest, CreatesNewFilesOnlyWhereNothingIs) {
  TempDir dir;
  write_file(dir.path() / "target", "old");
  fs::create_symlink(dir.path() / "target", dir.path() / "link");
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
  // An existing link counts as taken even when its target is missing. Following the links would
  // overwrite target or create nowhere, and the checks below rule out both.
  EXPECT_EQ(create_new_file(dir.path() / "link", "new").error(), "File exists (os error 17)");
  EXPECT_EQ(create_new_file(dir.path() / "dangling", "new").error(), "File exists (os error 17)");
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
  EXPECT_EQ(read_file(dir.path() / "target"), "old");
  ASSERT_TRUE(create_new_file(dir.path() / "fresh", "new").ok());
  EXPECT_EQ(read_file(dir.path() / "fresh"), "new");
}
#endif

}  // namespace
}  // namespace tovalnex
