#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/app/idle_memory.hpp"
#include "core/commands/store/notes_file.hpp"
#include "tests/unit/support/core_fixture.hpp"

namespace tovalnex {
namespace {

namespace fs = std::filesystem;
using testing::CoreTest;
using testing::TempDir;
using testing::write_file;

Json note(const std::string& id, const std::string& title) { return testing::stored_note(id, title); }

std::string titles_of(const LoadedNotes& loaded) {
  std::string titles;
  for (const NoteRef& n : loaded.notes) titles += std::string(n.title) + ";";
  return titles;
}

class NotesScratchTest : public CoreTest {
 protected:
  NotesScratchTest() {
    Json notes = Json::array();
    // Long enough that the kept memory is clearly the file's and not a small default.
    for (int i = 0; i < 200; ++i) notes.push_back(note("n" + std::to_string(i), std::string(500, 'a' + i % 26)));
    file_bytes_ = notes.dump(2);
    write_file(app_dir() / "notes_guest.json", file_bytes_);
  }
  NotesScratch& scratch() { return *env_.notes_scratch; }
  std::string file_bytes_;
};

TEST_F(NotesScratchTest, NoteCommandsKeepTheirBuffersUntilTheAppIsIdle) {
  EXPECT_EQ(scratch().kept_bytes(), 0u);
  ok("get_notes");
  const std::size_t after_read = scratch().kept_bytes();
  // The file's bytes and the decoder's room for them at the least.
  EXPECT_GE(after_read, 2 * file_bytes_.size());

  ok("update_note", {{"id", "n3"}, {"title", "changed"}, {"content", "c"}});
  const std::size_t after_save = scratch().kept_bytes();
  // A save also keeps the text it wrote; the same buffers serve every command.
  EXPECT_GT(after_save, after_read);
  ok("update_note", {{"id", "n4"}, {"title", "changed"}, {"content", "c"}});
  EXPECT_EQ(scratch().kept_bytes(), after_save);

  release_idle_memory(env_);
  EXPECT_EQ(scratch().kept_bytes(), 0u);
  // The next command allocates again and sees every change.
  const Json notes = ok("get_notes");
  ASSERT_EQ(notes.size(), 200u);
  EXPECT_EQ(notes[3]["title"], "changed");
  EXPECT_EQ(notes[4]["title"], "changed");
  EXPECT_GT(scratch().kept_bytes(), 0u);
}

TEST_F(NotesScratchTest, ReleasingWhileNotesAreLoadedKeepsTheirTextsValid) {
  LoadedNotes first = load_notes(app_dir() / "notes_guest.json", &scratch());
  ASSERT_EQ(first.state, NotesFileState::decoded);
  const std::string titles = titles_of(first);
  scratch().release();
  // A second load while the first is alive gets buffers of its own instead of overwriting them.
  write_file(app_dir() / "notes_guest.json", Json::array({note("x", "other")}).dump());
  LoadedNotes second = load_notes(app_dir() / "notes_guest.json", &scratch());
  ASSERT_EQ(second.notes.size(), 1u);
  EXPECT_EQ(second.notes[0].title, "other");
  EXPECT_EQ(titles_of(first), titles);
  EXPECT_EQ(scratch().kept_bytes(), 0u);
}

TEST(LoadedNotesTest, BuffersGoBackToTheScratchWhenTheLoadEnds) {
  TempDir dir;
  const fs::path file = dir.path() / "notes.json";
  write_file(file, Json::array({note("a", "one"), note("b", "two")}).dump());
  NotesScratch scratch;
  {
    LoadedNotes loaded = load_notes(file, &scratch);
    ASSERT_EQ(loaded.state, NotesFileState::decoded);
    // In use: nothing is kept meanwhile.
    EXPECT_EQ(scratch.kept_bytes(), 0u);
    // Moving the load moves its buffers with its notes.
    LoadedNotes moved(std::move(loaded));
    EXPECT_EQ(titles_of(moved), "one;two;");
  }
  EXPECT_GT(scratch.kept_bytes(), 0u);
  // Without a scratch the load owns its buffers alone and frees them with itself.
  LoadedNotes alone = load_notes(file);
  EXPECT_EQ(titles_of(alone), "one;two;");
  const NotesFileState states[] = {load_notes(dir.path() / "missing.json", &scratch).state,
                                   load_notes(dir.path(), &scratch).state};
  EXPECT_EQ(states[0], NotesFileState::missing);
  EXPECT_EQ(states[1], NotesFileState::unreadable);
}

}  // namespace
}  // namespace tovalnex
