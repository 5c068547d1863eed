/*
 * Checks which old note revisions are kept and how they survive on disk. The first half feeds
 * revisions_to_keep() lists of planned ages and compares one keep-or-drop flag per revision. The
 * second half drives NoteHistory on temporary folders: keep() appends a line to a month's file,
 * list() and read() find it again, and compact() rewrites the files by the same rules. Many of
 * these tests open a second NoteHistory on the folder, to prove that the result is on disk and not
 * just in memory. Times are counted from a fixed kNow, so the results do not depend on the clock.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/commands/store/history_retention.hpp"
#include "core/commands/store/note_history.hpp"
#include "tests/unit/support/core_fixture.hpp"

namespace tovalnex {
namespace {

namespace fs = std::filesystem;
using testing::names_in;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr std::int64_t kDay = RetentionRules::kDayMs;
constexpr std::int64_t kHour = kDay / 24;
// 2026-12-14 12:00 UTC.
constexpr std::int64_t kNow = 1'797'249'600'000;

// The note's updated_at is the same in every revision made here, so order, age and month in these
// tests come from taken_ms alone.
Revision make_revision(const std::string& note, std::int64_t taken_ms, RevisionReason reason = RevisionReason::edit,
                       const std::string& words = "words") {
  Note version;
  version.id = note;
  version.title = "Tiêu đề " + words;
  version.content = "<p>" + words + "</p>";
  version.note_type = "text";
  version.updated_at = "2026-01-02T03:04:05+00:00";
  return revision_of(version, reason, taken_ms, "may-tinh");
}

// Keeps the order of the entries, so a comparison also checks that list() returns the newest
// first.
std::vector<std::string> revs_of(const std::vector<RevisionEntry>& entries) {
  std::vector<std::string> revs;
  for (const RevisionEntry& entry : entries) revs.push_back(entry.rev);
  return revs;
}

// ---- Retention rules --------------------------------------------------------------------------

struct Planned {
  const char* note;
  // Days before kNow. Fractions are times of day: 45.01 is 14.4 minutes older than 45.
  double age_days;
  RevisionReason reason = RevisionReason::edit;
  std::uint64_t bytes = 100;
};

struct RetentionCase {
  const char* name;
  std::vector<Planned> revisions;
  // One flag per revision, in the order of the list above; true means it stays.
  std::vector<bool> expected;
  // 200 MiB, far above the few kilobytes that any case here adds up to, so the size limit plays no
  // part in them.
  std::uint64_t max_bytes = 200ULL << 20;
};

// The first one made is the newest, and each next one is step_days older: repeated("a", 3, 45, 70)
// gives ages of 45, 115 and 185 days.
std::vector<Planned> repeated(const char* note, int count, double age_days, double step_days,
                              RevisionReason reason = RevisionReason::edit) {
  std::vector<Planned> out;
  for (int i = 0; i < count; ++i) out.push_back({note, age_days + i * step_days, reason});
  return out;
}

// Appends the parts from left to right, since the expected flags are matched by position.
template <class... Parts>
std::vector<Planned> joined(Parts... parts) {
  std::vector<Planned> out;
  (out.insert(out.end(), parts.begin(), parts.end()), ...);
  return out;
}

// Spells out runs of equal flags: {{10, true}, {1, true}, {2, false}} becomes eleven true and two
// false.
std::vector<bool> flags(std::initializer_list<std::pair<int, bool>> runs) {
  std::vector<bool> out;
  for (const auto& [count, value] : runs) out.insert(out.end(), count, value);
  return out;
}

TEST(HistoryRetention, FollowsTheRulesForEachNote) {
  // Ages step by an hour within a day where several share one (all on the day kNow - 45 days).
  const double hour = 1.0 / 24;
  // Most cases begin with ten recent revisions of the note. They use up its ten protected places,
  // so that what follows is judged by age and reason alone. With kNow at noon, ages of 45 days
  // plus 0, 1 and 2 hours fall at 12:00, 11:00 and 10:00 of one UTC day, so one of those three
  // stays.
  const std::vector<RetentionCase> cases = {
      {"young revisions all stay, however many", repeated("a", 15, 5, hour), flags({{15, true}})},
      {"the ten newest stay whatever their age", repeated("a", 10, 400, 1), flags({{10, true}})},
      {"past the ten newest, old ones on one day thin to its newest",
       joined(repeated("a", 10, 1, hour), repeated("a", 3, 45, hour)), flags({{10, true}, {1, true}, {2, false}})},
      {"old ones on different days each stay until 180 days",
       joined(repeated("a", 10, 1, hour), repeated("a", 3, 45, 70)), flags({{10, true}, {2, true}, {1, false}})},
      {"sync and delete revisions outlive the thinning until 180 days",
       joined(repeated("a", 10, 1, hour), repeated("a", 3, 45, hour, RevisionReason::sync),
              repeated("a", 2, 170, hour, RevisionReason::deletion), repeated("a", 1, 181, 0, RevisionReason::sync)),
       flags({{15, true}, {1, false}})},
      {"restore revisions thin like edits",
       joined(repeated("a", 10, 1, hour), repeated("a", 2, 60, hour, RevisionReason::restore)),
       flags({{11, true}, {1, false}})},
      {"a kept sync revision counts as its day's one",
       joined(repeated("a", 10, 1, hour), repeated("a", 1, 45, 0, RevisionReason::sync), repeated("a", 1, 45.01, 0)),
       flags({{11, true}, {1, false}})},
      {"each note has its own ten newest", joined(repeated("a", 11, 200, hour), repeated("b", 11, 200, hour)),
       flags({{10, true}, {1, false}, {10, true}, {1, false}})},
  };
  for (const RetentionCase& c : cases) {
    // Built in the order of the plan, because the function answers by position and not by name.
    std::vector<RetainedRevision> revisions;
    for (const Planned& p : c.revisions)
      revisions.push_back({p.note, kNow - static_cast<std::int64_t>(p.age_days * kDay), p.reason, p.bytes});
    RetentionRules rules;
    rules.max_bytes = c.max_bytes;
    EXPECT_EQ(revisions_to_keep(revisions, kNow, rules), c.expected) << c.name;
  }
}

TEST(HistoryRetention, ASizeLimitTakesTheOldestEditsFirst) {
  // Everything is young enough to stay by the rules; only the limit decides.
  const std::vector<RetainedRevision> revisions = {
      {"a", kNow - 5 * kDay, RevisionReason::sync, 100}, {"a", kNow - 4 * kDay, RevisionReason::edit, 100},
      {"b", kNow - 3 * kDay, RevisionReason::edit, 100}, {"b", kNow - 2 * kDay, RevisionReason::restore, 100},
      {"a", kNow - 1 * kDay, RevisionReason::edit, 100}, {"b", kNow - 6 * kDay, RevisionReason::deletion, 100},
  };
  // The limit is inclusive: six revisions of 100 bytes fit in 600. At 500 the four-day-old edit
  // goes, although a sync and a deletion are older. At 300 all three edits are gone, even the
  // newest, while the restore stays. At 200 the restore goes too, and at 100 the six-day-old
  // deletion goes before the five-day-old sync.
  const std::vector<std::pair<std::uint64_t, std::vector<bool>>> limits = {
      {600, {true, true, true, true, true, true}},      {500, {true, false, true, true, true, true}},
      {300, {true, false, false, true, false, true}},   {200, {true, false, false, false, false, true}},
      {100, {true, false, false, false, false, false}},
  };
  for (const auto& [limit, expected] : limits) {
    RetentionRules rules;
    rules.max_bytes = limit;
    EXPECT_EQ(revisions_to_keep(revisions, kNow, rules), expected) << limit;
  }
}

// ---- The history files ------------------------------------------------------------------------

TEST(NoteHistoryFiles, KeepsRevisionsByMonthAndReadsThemBackAfterARestart) {
  TempDir temp;
  const fs::path folder = temp.path() / "notes_guest.history";
  // Thirty days before kNow is 14 November, so this one belongs in another month's file than the
  // other two.
  const Revision november = make_revision("a", kNow - 30 * kDay, RevisionReason::sync, "tháng mười một");
  const Revision december = make_revision("a", kNow - kHour, RevisionReason::edit, "tháng mười hai");
  const Revision other = make_revision("b", kNow, RevisionReason::deletion, "khác");
  {
    NoteHistory history(folder);
    for (const Revision* r : {&november, &december, &other}) ASSERT_TRUE(history.keep(*r).ok());
    ASSERT_EQ(revs_of(*history.list("a")), (std::vector<std::string>{december.rev, november.rev}));
  }
  // The month alone decides the file: the December revisions of notes "a" and "b" share one.
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"2026-11.jsonl", "2026-12.jsonl"}));

  NoteHistory reopened(folder);
  const auto listed = reopened.list("a");
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(revs_of(*listed), (std::vector<std::string>{december.rev, november.rev}));
  EXPECT_EQ((*listed)[0].title, december.title);
  // The size counts the bytes of title and content, not the length of the encoded line.
  EXPECT_EQ((*listed)[0].size, december.title.size() + december.content.size());
  EXPECT_EQ((*listed)[1].reason, RevisionReason::sync);
  EXPECT_EQ(*reopened.read(november.rev), november);
  EXPECT_EQ(*reopened.read(other.rev), other);
  // Two dereferences: one for the result, one for the optional inside it. A note without history
  // is a success with no value, whereas reading an unknown revision is an error.
  EXPECT_EQ(**reopened.newest_taken("a"), december.taken_ms);
  EXPECT_FALSE(reopened.newest_taken("nobody")->has_value());
  EXPECT_TRUE(reopened.list("nobody")->empty());
  EXPECT_EQ(reopened.read("missing").error(), "Revision missing not found");
}

TEST(NoteHistoryFiles, ALineCutShortByACrashIsDroppedAndTheFileGoesOn) {
  TempDir temp;
  const fs::path folder = temp.path() / "h";
  const Revision first = make_revision("a", kNow - 2 * kHour);
  const Revision second = make_revision("a", kNow - kHour);
  {
    NoteHistory history(folder);
    ASSERT_TRUE(history.keep(first).ok());
    ASSERT_TRUE(history.keep(second).ok());
  }
  const fs::path file = folder / history_file_name(kNow);
  const std::string whole = read_file(file);
  // The first 40 bytes of a line, without its newline, as an interrupted append would leave them.
  const std::string torn = encode_revision_line(make_revision("a", kNow)).substr(0, 40);
  write_file(file, whole + torn);

  NoteHistory history(folder);
  EXPECT_EQ(revs_of(*history.list("a")), (std::vector<std::string>{second.rev, first.rev}));
  // The fragment is gone from the file itself. Were it still there, the next append would continue
  // the same line and the new revision would be unreadable.
  EXPECT_EQ(read_file(file), whole);
  const Revision third = make_revision("a", kNow);
  ASSERT_TRUE(history.keep(third).ok());
  EXPECT_EQ(*history.read(third.rev), third);
  EXPECT_EQ(revs_of(*NoteHistory(folder).list("a")), (std::vector<std::string>{third.rev, second.rev, first.rev}));
}

TEST(NoteHistoryFiles, LinesThatAreNotRevisionsArePassedOverAndCompactedAway) {
  TempDir temp;
  const fs::path folder = temp.path() / "h";
  fs::create_directories(folder);
  const Revision kept = make_revision("a", kNow - kHour);
  const std::string file_name = history_file_name(kNow);
  // Three kinds of bad line: not JSON, an object without the other fields, and JSON that is no
  // object. Each ends in a newline, so none counts as a torn last line. The valid revision stands
  // between them, to show that reading goes on after a bad line.
  write_file(folder / file_name, "not json\n" + encode_revision_line(kept) + "{\"rev\":\"x\"}\n[]\n");
  // Files the history does not name are left alone.
  write_file(folder / "notes.txt", "mine");

  NoteHistory history(folder);
  EXPECT_EQ(revs_of(*history.list("a")), std::vector<std::string>{kept.rev});
  ASSERT_TRUE(history.compact(kNow).ok());
  EXPECT_EQ(read_file(folder / file_name), encode_revision_line(kept));
  // Compaction moved this line from byte 9, behind "not json" and its newline, to byte 0, so a
  // position remembered from before would no longer find it.
  EXPECT_EQ(*history.read(kept.rev), kept);
  EXPECT_EQ(read_file(folder / "notes.txt"), "mine");
}

TEST(NoteHistoryFiles, CompactionDropsWhatTheRulesLetGoAndRemovesEmptyMonths) {
  TempDir temp;
  const fs::path folder = temp.path() / "h";
  NoteHistory history(folder);
  // Filled from oldest to newest: index 0 is the one that must go, index 10 the newest.
  std::vector<Revision> old_ones;
  // Eleven revisions of one note taken on one day 200 days ago: only the ten newest stay.
  for (int i = 0; i < 11; ++i) old_ones.push_back(make_revision("a", kNow - 200 * kDay + i * kHour));
  // A lone revision of another note, also 200 days old, stays as that note's newest.
  const Revision lone = make_revision("b", kNow - 200 * kDay - kDay * 40);
  for (const Revision& r : old_ones) ASSERT_TRUE(history.keep(r).ok());
  ASSERT_TRUE(history.keep(lone).ok());
  // Two files: the eleven revisions fall on 28 May, and the one of "b", 240 days before kNow, on
  // 18 April.
  const std::vector<std::string> before = names_in(folder);

  ASSERT_TRUE(history.compact(kNow).ok());
  const auto listed = history.list("a");
  ASSERT_EQ(listed->size(), 10u);
  EXPECT_EQ(listed->back().rev, old_ones[1].rev);
  EXPECT_EQ(history.read(old_ones[0].rev).error(), "Revision " + old_ones[0].rev + " not found");
  for (int i = 1; i < 11; ++i) EXPECT_EQ(*history.read(old_ones[i].rev), old_ones[i]);
  EXPECT_EQ(*history.read(lone.rev), lone);
  // Both months still hold a revision, so neither file is removed.
  EXPECT_EQ(names_in(folder), before);

  // With a limit that holds only one revision, the older months empty out and go.
  RetentionRules tight;
  // Exactly the size of the newest line, so that one fits and nothing else does. The size limit
  // outranks the ten newest: "b" loses its sole revision, and the April file goes with it.
  tight.max_bytes = encode_revision_line(old_ones[10]).size();
  NoteHistory limited(folder, tight);
  ASSERT_TRUE(limited.compact(kNow).ok());
  EXPECT_EQ(revs_of(*limited.list("a")), std::vector<std::string>{old_ones[10].rev});
  EXPECT_TRUE(limited.list("b")->empty());
  EXPECT_EQ(names_in(folder).size(), 1u);
  EXPECT_EQ(*limited.total_bytes(), tight.max_bytes);
}

TEST(NoteHistoryFiles, RevisionsKeptWhileACompactionRunsAreCarriedOver) {
  TempDir temp;
  const fs::path folder = temp.path() / "h";
  // Only each note's ten newest stay, so every revision of "old" pushes one out of the same file
  // that the writer keeps appending to.
  RetentionRules rules;
  // With both spans at zero, age protects nothing, and a revision stays only as one of its note's
  // ten newest.
  rules.all_kept_ms = 0;
  rules.thinned_ms = 0;
  NoteHistory history(folder, rules);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(history.keep(make_revision("old", kNow - 100'000 + i)).ok());

  std::vector<Revision> fresh;
  // Each of these is the sole revision of its own note, so the rules never drop it. One that is
  // missing at the end was lost by a compaction.
  for (int i = 0; i < 80; ++i) fresh.push_back(make_revision("new-" + std::to_string(i), kNow + i));
  std::atomic<bool> done = false;
  std::atomic<int> rounds = 0;
  std::thread writer([&] {
    for (int i = 0; i < static_cast<int>(fresh.size()); ++i) {
      // Halfway, a compaction has ended while revisions were being kept, and another begins: on a
      // busy machine the writer could otherwise finish before the first one does.
      if (i == static_cast<int>(fresh.size()) / 2) {
        while (rounds.load() < 1) std::this_thread::yield();
      }
      EXPECT_TRUE(history.keep(fresh[i]).ok());
      EXPECT_TRUE(history.keep(make_revision("old", kNow + i)).ok());
    }
    done = true;
  });
  // At least two rounds whatever the scheduling: on a busy machine the writer may be done first.
  while (!done || rounds < 2) {
    // The time passed in is later than any revision the writer makes, the last of which is taken
    // at kNow + 79.
    ASSERT_TRUE(history.compact(kNow + 1000).ok());
    ++rounds;
  }
  writer.join();
  // The writer may have added to "old" after the last round had made its choice, so one more pass
  // is needed before exactly ten can be expected.
  ASSERT_TRUE(history.compact(kNow + 1000).ok());

  const auto old_kept = history.list("old");
  ASSERT_EQ(old_kept->size(), 10u);
  EXPECT_EQ(old_kept->front().taken_ms, kNow + 79);
  for (const Revision& r : fresh) EXPECT_EQ(*history.read(r.rev), r);
  // Repeats the check from disk: the running history and the files must agree after all the
  // rewriting.
  NoteHistory reopened(folder, rules);
  for (const Revision& r : fresh) EXPECT_EQ(*reopened.read(r.rev), r);
  EXPECT_EQ(revs_of(*reopened.list("old")), revs_of(*old_kept));
}

TEST(NoteHistoryFiles, AFailedAppendLeavesTheFileAsItWas) {
  TempDir temp;
  const fs::path folder = temp.path() / "h";
  NoteHistory history(folder);
  const Revision first = make_revision("a", kNow);
  ASSERT_TRUE(history.keep(first).ok());
  const fs::path file = folder / history_file_name(kNow);
  const std::string before = read_file(file);
  {
    // Leaves room for ten more bytes, while the line to be added takes over a thousand, so the
    // append can fail partway through and not just at its start. The limit must end with this
    // block, or the later keep() would fail as well.
    testing::FileSizeLimit full(before.size() + 10);
    const Status kept = history.keep(make_revision("a", kNow + 1, RevisionReason::edit, std::string(500, 'x')));
    ASSERT_FALSE(kept.ok());
    EXPECT_NE(kept.error().find("File too large"), std::string::npos) << kept.error();
  }
  // Whatever part of the line was written has been taken back, so the next revision starts on a
  // line of its own.
  EXPECT_EQ(read_file(file), before);
  const Revision after = make_revision("a", kNow + 2);
  ASSERT_TRUE(history.keep(after).ok());
  EXPECT_EQ(revs_of(*NoteHistory(folder).list("a")), (std::vector<std::string>{after.rev, first.rev}));
}

}  // namespace
}  // namespace tovalnex
