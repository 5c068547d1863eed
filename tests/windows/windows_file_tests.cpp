#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/base/app_paths.hpp"
#include "core/base/durable_file.hpp"
#include "core/base/file_identity.hpp"
#include "core/base/os_error.hpp"
#include "core/base/os_file.hpp"
#include "core/base/utf8.hpp"
#include "tests/unit/support/temp_files.hpp"

// What only Windows has: share modes, the read-only attribute, MAX_PATH, UTF-16 names and
// messages. These run under Wine (scripts/check-windows.sh); the system's texts are Wine's words.
namespace tovalnex {
namespace {

namespace fs = std::filesystem;
using testing::names_in;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr const char* kAccessDenied = "Access denied (os error 5)";

// An open handle of another program, with the sharing it allows others.
HANDLE open_elsewhere(const fs::path& path, DWORD access, DWORD share) {
  return CreateFileW(win32_path(path).c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr);
}

// names_in with the system's own calls: MinGW's std::filesystem cannot list a folder past MAX_PATH.
std::vector<std::string> wide_names_in(const fs::path& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW entry{};
  const HANDLE find = FindFirstFileW((win32_path(folder) + L"\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = entry.cFileName;
    if (name != L"." && name != L"..") names.push_back(path_to_text(name));
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  return names;
}

TEST(WindowsFileTest, AFileAnotherProgramHoldsOpenIsReplacedOnceItLetsGo) {
  TempDir dir;
  const fs::path path = dir.path() / "notes_an.json";
  write_file(path, "old");
  {
    // As a text editor or a virus scanner opens it: others may read and write, not replace it.
    FileHandle reader(open_elsewhere(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE));
    ASSERT_NE(reader.value, INVALID_HANDLE_VALUE);
    const Status held = replace_file_durably(path, "new");
    ASSERT_FALSE(held.ok());
    EXPECT_EQ(held.error(), kAccessDenied);
    EXPECT_EQ(read_file(path), "old");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"notes_an.json"});
  }
  // Let go while the writer still waits: the replacement goes through. The reader lets go one retry
  // after the writer's temporary appears beside the file, when the writer's second of waiting has
  // just begun, rather than after a pause counted from before the writer started.
  HANDLE reader = open_elsewhere(path, GENERIC_READ, FILE_SHARE_READ);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  std::thread let_go([reader, folder = dir.path()] {
    const auto writing = [&] {
      for (const std::string& name : names_in(folder))
        if (name.starts_with("notes_an.json.tmp-")) return true;
      return false;
    };
    for (int waited = 0; !writing() && waited < 30000; waited += 5) Sleep(5);
    Sleep(50);
    CloseHandle(reader);
  });
  const Status replaced = replace_file_durably(path, "new");
  let_go.join();
  ASSERT_TRUE(replaced.ok()) << replaced.error();
  EXPECT_EQ(read_file(path), "new");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"notes_an.json"});
}

// Every call of the writer and the readers, on a Vietnamese name in a Vietnamese folder and on
// the same name past MAX_PATH.
TEST(WindowsFileTest, VietnameseNamesAndPathsPastMaxPath) {
  TempDir dir;
  const std::string name = "notes_trần_thị_b.json";
  const std::vector<std::string> short_folder{"Tài liệu của Trần Thị B"};
  std::vector<std::string> long_folder{"long"};
  for (fs::path deep = dir.path() / "long"; deep.native().size() < 300;) {
    long_folder.push_back("thư mục con rất dài " + std::to_string(long_folder.size()));
    deep /= path_from_text(long_folder.back());
  }
  for (const auto& parts : {short_folder, long_folder}) {
    // One level at a time, in the long form: the system's own calls need it too.
    fs::path folder = dir.path();
    for (const std::string& part : parts) {
      folder /= path_from_text(part);
      ASSERT_TRUE(CreateDirectoryW(win32_path(folder).c_str(), nullptr)) << part;
    }
    const fs::path path = folder / path_from_text(name);
    const Status created = create_new_file(path, "một");
    ASSERT_TRUE(created.ok()) << created.error();
    const FileIdentity first = identity_of_file(path);
    // A temporary a crash left beside it goes with the next replacement.
    ASSERT_TRUE(create_new_file(folder / path_from_text(name + ".tmp-0123456789abcdef"), "[half").ok());
    const Status replaced = replace_file_durably(path, "hai");
    ASSERT_TRUE(replaced.ok()) << replaced.error();
    const Status appended = append_file_durably(path, " ba");
    ASSERT_TRUE(appended.ok()) << appended.error();
    const auto read = read_file_bytes(path);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, "hai ba");
    const FileIdentity now = identity_of_file(path);
    EXPECT_TRUE(first.exists && now.exists);
    EXPECT_EQ(now.size, 6u);
    EXPECT_NE(now.file_id, first.file_id);
    // On disk the name is the UTF-16 of the text, found by its wide spelling.
    EXPECT_NE(GetFileAttributesW(win32_path(folder / L"notes_trần_thị_b.json").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(wide_names_in(folder), std::vector<std::string>{name});
  }
}

TEST(WindowsFileTest, LongPathsTakeTheExtendedFormOthersStayAsTheyAre) {
  const std::wstring part(120, L'a');
  const std::wstring deep = part + L"\\" + part + L"\\notes.json";
  struct Case {
    std::wstring in, out;
  };
  for (const auto& c : std::vector<Case>{
           {L"C:\\Users\\An\\notes.json", L"C:\\Users\\An\\notes.json"},
           {L"C:\\" + deep, L"\\\\?\\C:\\" + deep},
           // The prefix turns off the system's clean-up of the path, so it is done first.
           {L"C:/x/../" + part + L"/./" + part + L"/notes.json", L"\\\\?\\C:\\" + deep},
           {L"\\\\server\\share\\" + deep, L"\\\\?\\UNC\\server\\share\\" + deep},
           {L"\\\\?\\C:\\" + deep, L"\\\\?\\C:\\" + deep},
       }) {
    EXPECT_EQ(win32_path(fs::path(c.in)), c.out) << path_to_text(c.in);
  }
  // A long relative path is made absolute against the current folder.
  const std::wstring relative = win32_path(fs::path(deep));
  EXPECT_TRUE(relative.starts_with(L"\\\\?\\")) << path_to_text(relative);
  EXPECT_TRUE(relative.ends_with(L"\\" + deep)) << path_to_text(relative);
}

// (Appending to it is refused by CreateFileW on Windows; Wine run as root lets it through.)
TEST(WindowsFileTest, AReadOnlyFileIsNotReplaced) {
  TempDir dir;
  const fs::path path = dir.path() / "notes_an.json";
  write_file(path, "old");
  ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(replace_file_durably(path, "new").error(), kAccessDenied);
  EXPECT_EQ(read_file(path), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"notes_an.json"});
  ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL));
  ASSERT_TRUE(replace_file_durably(path, "new").ok());
  EXPECT_EQ(read_file(path), "new");
}

// Run on its own by scripts/check-windows.sh under `ulimit -f`, which Wine turns into a failed
// write as a full disk does (Wine says "General failure"; Windows would say the disk is full).
TEST(WindowsFileTest, AFailedWriteLeavesTheOldFileAndNoFragment) {
  const char* limit_text = std::getenv("TOVALNEX_TEST_FILE_SIZE_LIMIT");
  if (limit_text == nullptr) GTEST_SKIP() << "needs a file size limit (scripts/check-windows.sh sets one)";
  const std::size_t limit = std::stoull(limit_text);
  TempDir dir;
  const fs::path path = dir.path() / path_from_text("ghi chú.json");
  write_file(path, "old");
  const std::string too_big(limit + 1024 * 1024, 'x');
  const Status replaced = replace_file_durably(path, too_big);
  ASSERT_FALSE(replaced.ok());
  EXPECT_EQ(replaced.error(), "General failure (os error 31)");
  const Status appended = append_file_durably(path, too_big);
  ASSERT_FALSE(appended.ok());
  EXPECT_EQ(appended.error(), "General failure (os error 31)");
  EXPECT_EQ(read_file(path), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"ghi chú.json"});
}

TEST(WindowsFileTest, StaleTemporariesOfTheFileAreRemovedAndNothingElse) {
  TempDir dir;
  const std::string name = "ghi chú.json";
  write_file(dir.path() / path_from_text(name), "old");
  for (const char* stale : {".tmp-0123456789abcdef", ".tmp", ".tmp-short"}) {
    write_file(dir.path() / path_from_text(name + stale), "[half");
  }
  write_file(dir.path() / "other.json.tmp-bbbbbbbbbbbbbbbb", "another file's");
  fs::create_directories(dir.path() / path_from_text(name + ".tmp-cccccccccccccccc"));
  // One that another program still holds stays; the replacement goes on all the same.
  const fs::path held = dir.path() / path_from_text(name + ".tmp-dddddddddddddddd");
  write_file(held, "[half");
  FileHandle holder(open_elsewhere(held, GENERIC_READ, FILE_SHARE_READ));
  ASSERT_NE(holder.value, INVALID_HANDLE_VALUE);
  const Status replaced = replace_file_durably(dir.path() / path_from_text(name), "new");
  ASSERT_TRUE(replaced.ok()) << replaced.error();
  EXPECT_EQ(read_file(dir.path() / path_from_text(name)), "new");
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{name, name + ".tmp-cccccccccccccccc", name + ".tmp-dddddddddddddddd",
                                      name + ".tmp-short", "other.json.tmp-bbbbbbbbbbbbbbbb"}));
}

TEST(WindowsFileTest, ReadersTakeOnlyFilesAndSayWhyNot) {
  TempDir dir;
  const fs::path path = dir.path() / "notes_an.json";
  write_file(path, "notes");
  // A device and a pipe are refused, never waited on.
  EXPECT_EQ(read_file_bytes("NUL").error(), kNotARegularFile);
  const std::wstring pipe = L"\\\\.\\pipe\\tovalnex-test-" + std::to_wstring(GetCurrentProcessId());
  FileHandle server(CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr));
  ASSERT_NE(server.value, INVALID_HANDLE_VALUE);
  EXPECT_EQ(read_file_bytes(fs::path(pipe)).error(), kNotARegularFile);
  {
    // A writer that lets others read does not stop the reader; one that shares nothing does.
    FileHandle writer(open_elsewhere(path, GENERIC_WRITE, FILE_SHARE_READ));
    ASSERT_NE(writer.value, INVALID_HANDLE_VALUE);
    EXPECT_EQ(read_file_bytes(path).value(), "notes");
  }
  FileHandle locker(open_elsewhere(path, GENERIC_WRITE, 0));
  ASSERT_NE(locker.value, INVALID_HANDLE_VALUE);
  EXPECT_EQ(read_file_bytes(path).error(), "Sharing violation (os error 32)");
  EXPECT_FALSE(identity_of_file(dir.path() / "missing").exists);
}

TEST(WindowsFileTest, OsErrorTextsAreTheSystemsWordsInUtf8) {
  struct Case {
    std::error_code error;
    std::string text;
  };
  for (const auto& c : std::vector<Case>{
           {{ERROR_FILE_NOT_FOUND, std::system_category()}, "File not found (os error 2)"},
           {{ERROR_PATH_NOT_FOUND, std::system_category()}, "Path not found (os error 3)"},
           {{ERROR_ACCESS_DENIED, std::system_category()}, kAccessDenied},
           {{ERROR_SHARING_VIOLATION, std::system_category()}, "Sharing violation (os error 32)"},
           {{ERROR_DISK_FULL, std::system_category()}, "Disk full (os error 112)"},
           {{ERROR_FILENAME_EXCED_RANGE, std::system_category()}, "File name is too long (os error 206)"},
           // The C library's errno values (some std::filesystem calls) are worded as such: 13 is
           // not ERROR_INVALID_DATA here.
           {std::make_error_code(std::errc::permission_denied), "Permission denied (os error 13)"},
           {{0x2000ABCD, std::system_category()}, "Unknown error (os error 536914893)"},
       }) {
    EXPECT_EQ(os_error_text(c.error), c.text);
  }
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(open_elsewhere(L"Z:\\tovalnex-missing\\x", GENERIC_READ, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(last_os_error().value(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(file_name_too_long_text(), "File name is too long (os error 206)");
}

TEST(WindowsFileTest, TheAppDataFolderIsTheRoamingKnownFolder) {
  // Not read from the environment, which a parent process may have changed or emptied.
  const wchar_t* before = _wgetenv(L"APPDATA");
  const std::wstring saved = before != nullptr ? before : L"";
  ASSERT_EQ(_wputenv_s(L"APPDATA", L""), 0);
  const auto folder = default_app_data_dir();
  _wputenv_s(L"APPDATA", saved.c_str());
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_TRUE(folder->is_absolute());
  EXPECT_TRUE(folder->native().ends_with(L"\\AppData\\Roaming\\com.kestrav.tovalnex")) << path_to_text(*folder);
}

}  // namespace
}  // namespace tovalnex
