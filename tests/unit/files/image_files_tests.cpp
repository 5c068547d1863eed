/*
 * Checks the two image commands through the bridge: save_image_file decodes base64 into a newly
 * named file in the images folder, and read_image_as_base64 returns a file from that folder as
 * base64. The fixture's ok() and fails() run a command and hand back its answer or its error text,
 * and save() adds the check that the file landed in the right folder. Folders lie below a
 * temporary directory, and tests redirect env_ to block or link the app data folder. Error texts
 * are compared word for word, and the files on disk are checked after a refusal.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <regex>
#include <string>
#include <vector>

#include "core/base/base64.hpp"
#include "core/base/utf8.hpp"
#include "core/commands/files/image_files.hpp"
#include "tests/unit/support/core_fixture.hpp"

namespace tovalnex {
namespace {

namespace fs = std::filesystem;
using testing::CoreTest;
using testing::read_file;
using testing::write_file;

// The start of a JPEG file: enough bytes to tell that nothing was converted.
constexpr char kJpeg[] = "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xFF\xD9";
// The array contains zero bytes, so the length is given explicitly; built from the bare pointer,
// the string would end after the first four bytes. The subtraction drops the literal's terminator.
const std::string kJpegBytes(kJpeg, sizeof kJpeg - 1);

// Milliseconds since the epoch, the unit of the number that starts a saved file's name.
std::int64_t now_millis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// A missing folder counts as empty, because directory_iterator would throw on it. Subfolders are
// listed but not entered.
std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> found;
  if (!fs::is_directory(folder)) return found;
  for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path());
  return found;
}

// Runs each test against its own app data folder from CoreTest. The images folder is not created
// up front: tests that need it beforehand make it themselves, and others check whether the command
// did.
class ImageFilesTest : public CoreTest {
 protected:
  fs::path images_dir() const { return app_dir() / "images"; }

  // Saves and answers the written file's path, checked to lie in the images folder.
  fs::path save(const Json& args) {
    const Json answer = ok("save_image_file", args);
    // ASSERT macros need a function returning void, so a wrong answer is recorded here and an
    // empty path returned before get() could throw.
    EXPECT_TRUE(answer.is_string()) << answer.dump();
    if (!answer.is_string()) return {};
    const fs::path path = path_from_text(answer.get<std::string>());
    EXPECT_EQ(path.parent_path(), images_dir());
    return path;
  }
};

TEST_F(ImageFilesTest, SavesADataUrlUnderATimedRandomName) {
  // Clock readings on both sides of the call bound the time in the name without assuming how long
  // the save takes.
  const std::int64_t before = now_millis();
  const fs::path path =
      save({{"base64Data", "data:image/jpeg;base64," + base64_encode(kJpegBytes)}, {"extension", "jpg"}});
  const std::int64_t after = now_millis();

  std::smatch match;
  const std::string name = path.filename().string();
  // Thirteen digits without a leading zero are a present-day time in milliseconds; the eight hex
  // digits are the random part. The groups are captured so that the time can be compared as a
  // number.
  ASSERT_TRUE(std::regex_match(name, match, std::regex(R"(([1-9][0-9]{12})_([0-9a-f]{8})\.jpg)"))) << name;
  const std::int64_t millis = std::stoll(match[1].str());
  EXPECT_GE(millis, before);
  EXPECT_LE(millis, after);
  EXPECT_EQ(read_file(path), kJpegBytes);
  EXPECT_TRUE(path.is_absolute());
}

TEST_F(ImageFilesTest, ExtensionDefaultsToPngAndIsKeptAsGiven) {
  const std::string data = base64_encode(kJpegBytes);
  EXPECT_EQ(save({{"base64Data", data}}).extension(), ".png");
  // An explicit null counts as a missing extension and gives the default, whereas an empty string
  // is refused further down.
  EXPECT_EQ(save({{"base64Data", data}, {"extension", nullptr}}).extension(), ".png");
  EXPECT_EQ(save({{"base64Data", data}, {"extension", "JPEG"}}).extension(), ".JPEG");
  // The name before the extension is 13 digits, '_', 8 hex digits and '.', 23 characters in all.
  // Cutting there shows the whole extension, while extension() would answer just ".gz" for
  // "tar.gz".
  EXPECT_EQ(save({{"base64Data", data}, {"extension", "svg+xml"}}).filename().string().substr(23), "svg+xml");
  EXPECT_EQ(save({{"base64Data", data}, {"extension", "tar.gz"}}).filename().string().substr(23), "tar.gz");
}

// Both saves may fall in the same millisecond, so the random part has to keep the names apart and
// the first image from being overwritten.
TEST_F(ImageFilesTest, TwoSavesInARowWriteTwoFiles) {
  const std::string data = base64_encode("one image");
  const fs::path first = save({{"base64Data", data}});
  const fs::path second = save({{"base64Data", data}});
  EXPECT_NE(first, second);
  EXPECT_EQ(files_in(images_dir()).size(), 2u);
}

// The marker is ";base64,". In the "charset=x" row everything up to and including it is cut, which
// leaves "QUJD", decoded to "ABC". White space is removed at the ends only; inside the data it is
// an error, as the next test shows.
TEST_F(ImageFilesTest, TakesTheTextAfterTheFirstMarkerAndTrimsIt) {
  struct Case {
    std::string data;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"QUJD", "ABC"},  // bare base64 is decoded whole
      {"data:image/png;base64,QUJD", "ABC"},
      {"data:text/plain;charset=x;base64,QUJD", "ABC"},  // whatever media type it names
      {"  QUJD \n", "ABC"},
      {"data:image/png;base64, QUJD\r\n", "ABC"},
      {"\xE3\x80\x80QUJD\xC2\xA0\t", "ABC"},  // Unicode white space: U+3000, U+00A0
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_file(save({{"base64Data", c.data}})), c.bytes) << c.data;
  }
}

TEST_F(ImageFilesTest, BadDataIsRefusedAfterTheFolderIsMadeAndWritesNothing) {
  struct Case {
    std::string data;
    std::string error;
  };
  // Offsets count from the start of the trimmed data, not of the argument: the space in
  // "data:image/png;base64,QUJD QUJD" is at offset 4. Without a marker the whole text is decoded,
  // so "data:image/png,QUJD" fails at its colon, byte 58, also at offset 4. Data that is empty
  // after trimming gets its own text, because an empty string would decode without error.
  const std::vector<Case> cases = {
      {"QUJD\nQUJD", "Base64 decode error: Invalid symbol 10, offset 4."},
      {"data:image/png;base64,QUJD QUJD", "Base64 decode error: Invalid symbol 32, offset 4."},
      {"QQ", "Base64 decode error: Invalid padding"},
      {"data:image/png;base64,QR==", "Base64 decode error: Invalid last symbol 82, offset 1."},
      {"QUJDR", "Base64 decode error: Invalid input length: 5"},
      // Only the first marker is dropped; the second is data.
      {"data:x;base64,;base64,QQ==", "Base64 decode error: Invalid symbol 59, offset 0."},
      {"data:image/png,QUJD", "Base64 decode error: Invalid symbol 58, offset 4."},
      {"data:image/png;base64,", "Image data is empty"},
      {"", "Image data is empty"},
      {" \n\t ", "Image data is empty"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fails("save_image_file", {{"base64Data", c.data}}), c.error) << c.data;
  }
  // The folder exists although no save succeeded, so it is made before the data is decoded.
  EXPECT_TRUE(fs::is_directory(images_dir()));
  EXPECT_TRUE(files_in(images_dir()).empty());
}

TEST_F(ImageFilesTest, ExtensionsThatAreNotPlainAreRefusedBeforeAnythingIsCreated) {
  // A dot is accepted only between other characters: "tar.gz" passes above, while ".png", "png."
  // and "p..g" do not. Separators, spaces, control characters and non-ASCII letters would change
  // where the file goes or how its name reads, so they are refused as well.
  const std::vector<std::string> refused = {"../x", "a/b", "",      "..", "png\\x", ".png", "png.",
                                            "p..g", "p g", "png\n", "C:", "ảnh",    "x*"};
  for (const auto& extension : refused) {
    EXPECT_EQ(fails("save_image_file", {{"base64Data", "QUJD"}, {"extension", extension}}),
              "Invalid image extension: " + extension);
  }
  // Not even the app data folder exists, so the extension is judged before any folder is made.
  EXPECT_FALSE(fs::exists(app_dir()));
}

TEST_F(ImageFilesTest, FolderAndWriteFailuresAnswerTheirTexts) {
  // A plain file where the images folder belongs.
  write_file(images_dir(), "not a folder");
  EXPECT_EQ(fails("save_image_file", {{"base64Data", "QUJD"}}), "Failed to create images dir");
  // The plain file has to go, or the next save would stop at the same folder error and never reach
  // the write.
  fs::remove(images_dir());

  // A name the file system refuses.
  const std::string long_extension(300, 'x');
  EXPECT_EQ(fails("save_image_file", {{"base64Data", "QUJD"}, {"extension", long_extension}}),
            "Failed to write image: File name too long (os error 36)");
  EXPECT_TRUE(files_in(images_dir()).empty());

  // The app data folder itself cannot be made.
  write_file(temp_.path() / "blocked", "");
  // "blocked" is a plain file, so no folder can be created beneath it.
  env_.app_data_dir = temp_.path() / "blocked" / "com.kestrav.tovalnex";
  EXPECT_EQ(fails("save_image_file", {{"base64Data", "QUJD"}}), "Failed to create app data dir");
}

TEST_F(ImageFilesTest, AWriteThatFailsHalfwayLeavesNoFragment) {
  const std::string bytes(256 * 1024, '\x5A');
  {
    // Writing stops after 64 KiB of the 256 KiB image. The limit applies inside this block only,
    // which lets the same bytes be saved in full afterwards.
    testing::FileSizeLimit full_disk(64 * 1024);
    EXPECT_EQ(fails("save_image_file", {{"base64Data", base64_encode(bytes)}, {"extension", "jpg"}}),
              "Failed to write image: File too large (os error 27)");
  }
  EXPECT_TRUE(files_in(images_dir()).empty());
  EXPECT_EQ(read_file(save({{"base64Data", base64_encode(bytes)}})), bytes);
}

TEST_F(ImageFilesTest, OnlyRegularFilesWithinTheSizeLimitAreRead) {
  fs::create_directories(images_dir());
  const fs::path fifo = images_dir() / "pipe.png";
  // Opening a pipe for reading normally blocks until someone opens it for writing. A reader that
  // opened first and checked the file type later would hang here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path huge = images_dir() / "huge.png";
  write_file(huge, "");
  // Sparse: no disk space is used.
  fs::resize_file(huge, kMaxImageBytes + 1024 * 1024);
  fs::create_directories(images_dir() / "folder.png");
  struct Case {
    fs::path path;
    std::string error;
  };
  // The limit is 64 MB and the sparse file is 1 MiB larger, hence the 65 in the text.
  const std::vector<Case> cases = {
      {fifo, "Failed to read image: Not a regular file"},
      {images_dir() / "folder.png", "Failed to read image: Not a regular file"},
      {huge, "Failed to read image: File too large: 65 MB (the limit is 64 MB)"},
  };
  for (const auto& c : cases) {
    // Runs on another thread so that a blocked read fails the test after ten seconds instead of
    // stopping the whole run.
    auto answer = std::async(std::launch::async, [&] {
      return call("read_image_as_base64", {{"path", path_to_text(c.path)}});
    });
    // The future from std::async waits for its task when destroyed, so just leaving the loop body
    // would hang as well. Opening the pipe for reading and writing gives the blocked reader its
    // other end, and closing it again ends the data.
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ::close(::open(c.path.c_str(), O_RDWR | O_NONBLOCK));  // let the stuck reader go
      answer.wait();
      ADD_FAILURE() << "waited on " << c.path;
      continue;
    }
    const CommandResult result = answer.get();
    EXPECT_FALSE(result.ok()) << c.path;
    EXPECT_EQ(result.text(), c.error);
  }
}

// The error names the argument and the command, and a missing key reads differently from a wrong
// type. An extension may be absent or null, but a number is not converted to text.
TEST_F(ImageFilesTest, MalformedArgumentsAreRejectedByTheBridge) {
  EXPECT_EQ(fails("save_image_file", {{"extension", "png"}}),
            "invalid args `base64Data` for command `save_image_file`: command save_image_file missing required key "
            "base64Data");
  EXPECT_EQ(fails("save_image_file", {{"base64Data", "QUJD"}, {"extension", 5}}),
            "invalid args `extension` for command `save_image_file`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(fails("read_image_as_base64", Json::object()),
            "invalid args `path` for command `read_image_as_base64`: command read_image_as_base64 missing required key "
            "path");
}

TEST_F(ImageFilesTest, ReadingASavedImageGivesBackItsBase64) {
  std::string bytes;
  // 7 is odd, so its multiples modulo 256 run through all byte values before repeating, and 1000
  // bytes contain each of them. 1000 is one more than a multiple of three, so the encoded text
  // ends in two padding characters.
  for (int i = 0; i < 1000; ++i) bytes += static_cast<char>(i * 7);
  const std::string encoded = base64_encode(bytes);
  const Json path = ok("save_image_file", {{"base64Data", "data:image/png;base64," + encoded}});
  EXPECT_EQ(ok("read_image_as_base64", {{"path", path}}), encoded);

  // Odd lengths come back padded, without a prefix.
  const Json short_path = ok("save_image_file", {{"base64Data", "QQ=="}});
  EXPECT_EQ(ok("read_image_as_base64", {{"path", short_path}}), "QQ==");
}

TEST_F(ImageFilesTest, ReadsAnyFileInsideTheImagesFolder) {
  // Saving refuses empty data, but an empty file that is already there reads as an empty string.
  write_file(images_dir() / "empty.png", "");
  EXPECT_EQ(ok("read_image_as_base64", {{"path", path_to_text(images_dir() / "empty.png")}}), "");

  write_file(images_dir() / "sub" / "a.png", "ab");
  EXPECT_EQ(ok("read_image_as_base64", {{"path", path_to_text(images_dir() / "sub" / "a.png")}}), "YWI=");
  // ".." that stays inside is fine.
  EXPECT_EQ(ok("read_image_as_base64", {{"path", path_to_text(images_dir() / "sub" / ".." / "sub" / "a.png")}}),
            "YWI=");

  // Inside the folder a missing file gets the system's text; outside it the answer is the same
  // whether the file exists or not.
  EXPECT_EQ(fails("read_image_as_base64", {{"path", path_to_text(images_dir() / "missing.png")}}),
            "Failed to read image: No such file or directory (os error 2)");
}

TEST_F(ImageFilesTest, RefusesPathsOutsideTheImagesFolder) {
  const std::string outside = "Failed to read image: path is outside the images folder";
  write_file(app_dir() / "notes_x.json", "[]");
  write_file(temp_.path() / "secret.txt", "secret");
  fs::create_directories(images_dir());

  // The third path begins with the images folder as text and leaves it through "..", so comparing
  // prefixes without resolving would let it in. The folder itself is not inside itself, and
  // relative or empty paths are refused too.
  const std::vector<std::string> refused = {
      path_to_text(temp_.path() / "secret.txt"),
      path_to_text(app_dir() / "notes_x.json"),
      path_to_text(images_dir() / ".." / "notes_x.json"),
      path_to_text(images_dir()),
      path_to_text(temp_.path() / "missing.png"),
      "images/a.png",
      "",
  };
  for (const auto& path : refused) {
    EXPECT_EQ(fails("read_image_as_base64", {{"path", path}}), outside) << path;
  }
}

// The place of a file is judged after links are resolved, both for a link to a file and for a
// linked folder in the middle of the path.
TEST_F(ImageFilesTest, FollowsLinksBeforeDecidingWhereAFileIs) {
  write_file(temp_.path() / "secret.txt", "secret");
  write_file(images_dir() / "real.png", "ok");
  fs::create_directories(temp_.path() / "elsewhere");
  write_file(temp_.path() / "elsewhere" / "b.png", "b");
  std::error_code ec;
  fs::create_symlink(temp_.path() / "secret.txt", images_dir() / "link.png", ec);
  // Only the first link may skip the test. Once it has worked, links are available and a later
  // failure is a real one.
  if (ec) GTEST_SKIP() << "symbolic links unavailable: " << ec.message();
  fs::create_directory_symlink(temp_.path() / "elsewhere", images_dir() / "dir", ec);
  ASSERT_FALSE(ec) << ec.message();
  fs::create_symlink(images_dir() / "real.png", images_dir() / "alias.png", ec);
  ASSERT_FALSE(ec) << ec.message();

  const std::string outside = "Failed to read image: path is outside the images folder";
  EXPECT_EQ(fails("read_image_as_base64", {{"path", path_to_text(images_dir() / "link.png")}}), outside);
  EXPECT_EQ(fails("read_image_as_base64", {{"path", path_to_text(images_dir() / "dir" / "b.png")}}), outside);
  // A missing file behind a link that leaves the folder is refused too, not reported missing.
  EXPECT_EQ(fails("read_image_as_base64", {{"path", path_to_text(images_dir() / "dir" / "none.png")}}), outside);
  // A link that stays inside is followed.
  EXPECT_EQ(ok("read_image_as_base64", {{"path", path_to_text(images_dir() / "alias.png")}}), "b2s=");
}

TEST_F(ImageFilesTest, ReadsThroughALinkedAppDataFolder) {
  // The app data folder reached through a link (as /var is on macOS) still holds the images.
  fs::create_directories(temp_.path() / "real-data");
  std::error_code ec;
  fs::create_directory_symlink(temp_.path() / "real-data", temp_.path() / "linked-data", ec);
  if (ec) GTEST_SKIP() << "symbolic links unavailable: " << ec.message();
  // The saved path runs through the link while its resolved form lies under "real-data". Both the
  // folder and the path must be resolved before they are compared, or the app's own images would
  // be refused.
  env_.app_data_dir = temp_.path() / "linked-data";
  const Json path = ok("save_image_file", {{"base64Data", "QUJD"}});
  EXPECT_EQ(ok("read_image_as_base64", {{"path", path}}), "QUJD");
}

TEST(ImageFileNameTest, JoinsTimeRandomGroupAndExtension) {
  // Only the part of the random id before its first hyphen is used, which gives the eight hex
  // digits.
  EXPECT_EQ(image_file_name(1718600000000, "3f9a0c1e-1b2c-4d5e-8f90-123456789abc", "png"),
            "1718600000000_3f9a0c1e.png");
  // The time is written as it is, without padding to a fixed width.
  EXPECT_EQ(image_file_name(1, "deadbeef-0000-4000-8000-000000000000", "jpg"), "1_deadbeef.jpg");
}

}  // namespace
}  // namespace tovalnex
