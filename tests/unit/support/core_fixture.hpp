#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/bridge/command_table.hpp"
#include "core/bridge/dispatcher.hpp"
#include "core/bridge/environment.hpp"
#include "tests/unit/support/temp_files.hpp"

namespace tovalnex::testing {

// Makes every write that would grow a file past `bytes` fail, as a full disk does, while it lives
// (RLIMIT_FSIZE; the signal that comes with it is ignored, so the write answers EFBIG).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::uint64_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  std::uint64_t previous_ = 0;
};

// A note as the notes file holds it, with content "<p>title</p>".
Json stored_note(const std::string& id, const std::string& title = "t",
                 const std::string& updated_at = "2025-01-01T00:00:00+00:00");

// Calls commands through the real command table and dispatcher, as the page does, with the
// app data directory and Documents folder in a temporary folder.
class CoreTest : public ::testing::Test {
 protected:
  CoreTest();

  // JSON in, result out. Worker commands run on the calling thread.
  CommandResult call(const std::string& command, const Json& args = Json::object());
  // Expects success and answers the JSON value.
  Json ok(const std::string& command, const Json& args = Json::object());
  // Expects failure and answers the error text.
  std::string fails(const std::string& command, const Json& args = Json::object());

  std::filesystem::path app_dir() const { return env_.app_data_dir; }
  std::filesystem::path documents_dir() const { return temp_.path() / "Documents"; }

  TempDir temp_;
  Environment env_;
  CommandTable table_;
  Dispatcher dispatcher_;
};

}  // namespace tovalnex::testing
