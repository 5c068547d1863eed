/*
 * Checks how one entry pulled from the cloud, given as loosely typed JSON, becomes a Note, and how
 * that Note then fares in a merge. The tests build a JSON value, hand it to note_from_pulled with
 * a fixed current time and look at the optional that comes back: empty means the entry is dropped.
 * Tables pair an input with the text or flag it must give, and a failure prints the input, which
 * names the row. The last test carries converted notes on into merge_notes, where the rewritten
 * time decides which title survives.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/commands/store/merge.hpp"
#include "core/commands/sync/pulled_note.hpp"

namespace tovalnex {
namespace {

// The .250 matches no stamp used as input below, so a field equal to kNow can only have come from
// the default.
constexpr const char* kNow = "2026-12-15T08:00:00.250+00:00";

// Starts from an entry with a usable id, so that the one field under test is all that can go
// wrong. Passing "client_id" as the key would replace that id, since operator[] returns the
// element already there.
Json with(const char* key, Json value) {
  Json pulled = {{"client_id", "n"}};
  pulled[key] = std::move(value);
  return pulled;
}

// An id is usable when it is a non-empty text or a number. Null, a boolean, an object and an array
// are refused, although String() in JavaScript would give some text for each of them.
TEST(NoteFromPulled, AnEntryWithoutAUsableIdGivesNothing) {
  // The first four values are no objects at all. The array among them holds a valid entry and is
  // refused all the same: the function reads one entry, not a list.
  for (const Json& pulled : std::vector<Json>{
           Json(), Json("n"), Json(5), Json::array({Json{{"client_id", "n"}}}), Json::object(), Json{{"title", "t"}},
           Json{{"client_id", ""}}, Json{{"client_id", nullptr}}, Json{{"client_id", true}},
           Json{{"client_id", Json::object()}}, Json{{"client_id", Json::array({"n"})}}}) {
    EXPECT_FALSE(note_from_pulled(pulled, kNow).has_value()) << pulled.dump();
  }
}

// Numbers are written as doubles, with the fewest digits that read back as the same double.
// 9007199254740993 is 2^53 + 1, which no double holds, so it becomes 9007199254740992.
// 12345678901234567890 keeps 17 digits and is filled up with zeros to its 20 places. An exponent
// appears from 1e21 upwards and below 0.000001.
TEST(NoteFromPulled, NumericIdsAreWrittenAsJavaScriptWritesNumbers) {
  struct Case {
    // Json::parse keeps the kind the number has on the wire: 42.0 is held as a floating value and
    // 42 as an integer, yet both must give "42". The 20-digit id still fits an unsigned 64-bit
    // integer, so it arrives exact and is rounded only when it is written.
    Json id;
    std::string text;
  };
  // The texts are what String() gives in JavaScript for the same JSON number.
  for (const auto& c : std::vector<Case>{
           {Json(42), "42"},
           {Json(0), "0"},
           {Json::parse("42.0"), "42"},
           {Json::parse("-0.0"), "0"},
           {Json(-12.25), "-12.25"},
           {Json::parse("12345678901234567890"), "12345678901234567000"},
           {Json::parse("9007199254740993"), "9007199254740992"},
           {Json::parse("1e20"), "100000000000000000000"},
           {Json::parse("1e21"), "1e+21"},
           {Json::parse("0.000001"), "0.000001"},
           {Json::parse("1e-7"), "1e-7"},
           {Json::parse("123e-20"), "1.23e-18"},
           {Json::parse("0.1"), "0.1"},
           {Json::parse("5e-324"), "5e-324"},
           {Json::parse("1.7976931348623157e308"), "1.7976931348623157e+308"},
       }) {
    const auto note = note_from_pulled(Json{{"client_id", c.id}}, kNow);
    // Stops the test here when the id was refused, because the next line reads through the
    // optional.
    ASSERT_TRUE(note.has_value()) << c.id.dump();
    EXPECT_EQ(note->id, c.text) << c.id.dump();
  }
}

TEST(NoteFromPulled, MissingNullAndEmptyValuesTakeTheDefaults) {
  // Fields not set here are compared too, at the value a new Note gives them. The title and
  // content must therefore stay as they start, and so must the image address, the local path and
  // both flags.
  Note expected;
  expected.id = "n";
  expected.note_type = "text";
  expected.created_at = kNow;
  expected.updated_at = kNow;
  // A key that is present with null must act like a key that is absent; is_deleted null leaves the
  // note alive.
  const Json all_null = {{"client_id", "n"},      {"title", nullptr},     {"content", nullptr},
                         {"note_type", nullptr},  {"image_url", nullptr}, {"is_deleted", nullptr},
                         {"created_at", nullptr}, {"updated_at", nullptr}};
  // The local path is the one value here that is not empty. The expected note leaves it unset, so
  // a path sent by the server must be ignored: it names a file on some other device.
  const Json all_empty = {{"client_id", "n"}, {"title", ""},      {"content", ""},
                          {"note_type", ""},  {"image_url", ""},  {"is_deleted", ""},
                          {"created_at", ""}, {"updated_at", ""}, {"image_local_path", "/tmp/x.png"}};
  for (const Json& pulled : {Json{{"client_id", "n"}}, all_null, all_empty}) {
    EXPECT_EQ(note_from_pulled(pulled, kNow), expected) << pulled.dump();
  }
}

TEST(NoteFromPulled, KeepsTheTextsItIsGiven) {
  // Accents and the emoji must come through byte for byte, and the markup in content is not
  // touched at this stage.
  const Json pulled = {{"client_id", "ab-1"},
                       {"title", "Đà Nẵng"},
                       {"content", "<p>Phở 😀</p>"},
                       {"note_type", "image"},
                       {"image_url", "https://example.com/api/v1/files/a.png"},
                       {"is_pinned", true},
                       {"is_deleted", 0},
                       {"created_at", "2026-12-01T10:00:00+00:00"},
                       {"updated_at", "2026-12-14T18:00:00.5+00:00"}};
  const auto note = note_from_pulled(pulled, kNow);
  ASSERT_TRUE(note.has_value());
  EXPECT_EQ(note->id, "ab-1");
  EXPECT_EQ(note->title, "Đà Nẵng");
  EXPECT_EQ(note->content, "<p>Phở 😀</p>");
  EXPECT_EQ(note->note_type, "image");
  EXPECT_EQ(note->image_url, "https://example.com/api/v1/files/a.png");
  EXPECT_FALSE(note->image_local_path.has_value());
  EXPECT_FALSE(note->is_pinned) << "the page's rules carry no pin";
  EXPECT_FALSE(note->is_deleted);
  EXPECT_EQ(note->created_at, "2026-12-01T10:00:00+00:00");
  // The half second is written out to three digits. The created_at above already has the app's
  // form and comes through unchanged.
  EXPECT_EQ(note->updated_at, "2026-12-14T18:00:00.500+00:00");
}

TEST(NoteFromPulled, OtherValuesBecomeTextAsStringMakesThemOrTakeTheDefault) {
  const Json pulled = {{"client_id", 7},
                       {"title", 123},
                       {"content", true},
                       {"note_type", false},
                       {"image_url", 0},
                       {"created_at", 1734200000},
                       {"updated_at", Json::object()}};
  const auto note = note_from_pulled(pulled, kNow);
  ASSERT_TRUE(note.has_value());
  EXPECT_EQ(note->id, "7");
  EXPECT_EQ(note->title, "123");
  EXPECT_EQ(note->content, "true");
  // False and 0 count as values, not as absent: they become the texts "false" and "0" rather than
  // the defaults. Only null, an empty text, an object or an array falls back.
  EXPECT_EQ(note->note_type, "false");
  EXPECT_EQ(note->image_url, "0");
  EXPECT_EQ(note->created_at, "1734200000") << "a number is no time it can read: kept as text";
  // JavaScript would write "[object Object]" and join an array's elements; neither is content.
  EXPECT_EQ(note->updated_at, kNow);
  // String() would make "1,2" of this array. The optional is read unchecked here because with()
  // supplies a usable id.
  EXPECT_EQ(note_from_pulled(with("title", Json::array({1, 2})), kNow)->title, "");
  EXPECT_EQ(note_from_pulled(with("content", Json{{"a", 1}}), kNow)->content, "");
}

// The value is turned into text, then read like parseInt with base 10: skip white space, take one
// optional sign, take digits up to the first other character, and compare the number with 1. So
// 1.5 gives "1.5" and reads as 1, "1e3" stops at the e and reads as 1, "00010" reads as 10, and
// "0x1" stops at the x and reads as 0. True becomes "true", which has no digits.
TEST(NoteFromPulled, DeletedOnlyForWhatParseIntReadsAsOne) {
  struct Case {
    Json value;
    bool deleted;
  };
  // Each as JavaScript's isPulledDeletion answers it.
  for (const auto& c : std::vector<Case>{
           {Json(1), true},
           {Json::parse("1.0"), true},
           {Json(1.5), true},
           {Json::parse("1e21"), true},  // String() gives "1e+21"
           {Json::parse("1e-7"), true},  // "1e-7"
           {Json("1"), true},
           {Json(" 1"), true},
           {Json("\u00A0\n\uFEFF\u30001"), true},
           {Json("+1"), true},
           {Json("0001"), true},
           {Json("1abc"), true},
           {Json("1.9"), true},
           {Json("1e3"), true},
           {Json(true), false},
           {Json(false), false},
           {Json(0), false},
           {Json(2), false},
           {Json(-1), false},
           {Json("0"), false},
           {Json("10"), false},
           {Json("00010"), false},
           {Json("-1"), false},
           {Json("-01"), false},
           {Json("+-1"), false},
           {Json("0x1"), false},
           {Json(""), false},
           {Json("abc"), false},
           {Json("\u200B1"), false},  // zero-width space is not white space
           {Json("\u00851"), false},  // nor is NEL
           {Json("１"), false},       // a full-width digit is no decimal digit
           {Json(), false},
           {Json::array({1}), false},
           {Json{{"a", 1}}, false},
       }) {
    const auto note = note_from_pulled(with("is_deleted", c.value), kNow);
    ASSERT_TRUE(note.has_value());
    EXPECT_EQ(note->is_deleted, c.deleted) << c.value.dump();
  }
}

// The offset is subtracted to reach UTC: 03:00 at +07:00 on 1 January 2027 is 20:00 on 31 December
// 2026, and 12:30 at -05:30 is 18:00. The fraction is filled up to the next group of three digits,
// so .1234 becomes .123400, while a tenth digit makes the stamp unreadable.
TEST(NoteFromPulled, TimesAreRewrittenInTheAppsOwnUtcForm) {
  struct Case {
    std::string stamp;
    std::string expected;  // empty: kept as it came
  };
  // Century years are leap years only when 400 divides them, hence 2000 but not 1900. A stamp can
  // be valid by itself and still be kept as it came, when the shift to UTC would leave the years
  // 0000 to 9999: 9999-12-31T23:59:59-00:01 would fall in the year 10000.
  const std::vector<Case> cases = {
      // The cloud's own form and RFC 3339 without an offset are UTC.
      {"2026-12-14 18:00:00", "2026-12-14T18:00:00+00:00"},
      {"2026-12-14T18:00:00", "2026-12-14T18:00:00+00:00"},
      {"2026-12-14T18:00:00Z", "2026-12-14T18:00:00+00:00"},
      {"2026-12-14t18:00:00z", "2026-12-14T18:00:00+00:00"},
      {"2026-12-14T18:00:00+00:00", "2026-12-14T18:00:00+00:00"},
      {"2026-12-14T18:00:00-00:00", "2026-12-14T18:00:00+00:00"},
      // Offsets, across days, months and years.
      {"2026-12-15T01:00:00+07:00", "2026-12-14T18:00:00+00:00"},
      {"2026-12-14T12:30:00-05:30", "2026-12-14T18:00:00+00:00"},
      {"2026-12-31T20:00:00-05:30", "2027-01-01T01:30:00+00:00"},
      {"2027-01-01T03:00:00+07:00", "2026-12-31T20:00:00+00:00"},
      {"2024-02-29T23:30:00-01:00", "2024-03-01T00:30:00+00:00"},
      {"2024-03-01T00:30:00+01:00", "2024-02-29T23:30:00+00:00"},
      // Fractions are kept, in 3, 6 or 9 digits, none when zero.
      {"2026-12-14 18:00:00.5", "2026-12-14T18:00:00.500+00:00"},
      {"2026-12-14T18:00:00.123Z", "2026-12-14T18:00:00.123+00:00"},
      {"2026-12-14T18:00:00.1234+07:00", "2026-12-14T11:00:00.123400+00:00"},
      {"2026-12-14T18:00:00.1234567Z", "2026-12-14T18:00:00.123456700+00:00"},
      {"2026-12-14T18:00:00.999999999Z", "2026-12-14T18:00:00.999999999+00:00"},
      {"2026-12-14T18:00:00.000Z", "2026-12-14T18:00:00+00:00"},
      // Leap years.
      {"2024-02-29 10:00:00", "2024-02-29T10:00:00+00:00"},
      {"2000-02-29 10:00:00", "2000-02-29T10:00:00+00:00"},
      {"2023-02-29 10:00:00", ""},
      {"1900-02-29 10:00:00", ""},
      // The whole range of four-digit years, beyond that of a nanosecond clock.
      {"9999-12-31T23:59:59+00:00", "9999-12-31T23:59:59+00:00"},
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00+00:00"},
      {"1970-01-01 00:00:00", "1970-01-01T00:00:00+00:00"},
      {"9999-12-31T23:59:59-00:01", ""},
      {"0000-01-01T00:00:00+00:01", ""},
      // Dates and times that do not exist, and forms it does not read.
      {"2026-02-30T00:00:00Z", ""},
      {"2026-13-01 00:00:00", ""},
      {"2026-12-14T24:00:00Z", ""},
      {"2026-12-14T23:60:00Z", ""},
      {"2026-12-14T23:59:60Z", ""},
      {"2026-12-14T18:00:00+24:00", ""},
      {"2026-12-14T18:00:00+07:60", ""},
      {"2026-12-14T18:00:00+0700", ""},
      {"2026-12-14T18:00:00.Z", ""},
      {"2026-12-14T18:00:00.1234567891Z", ""},
      {"2026-12-14T18:00Z", ""},
      {"2026-12-14", ""},
      {"2026-12-14  18:00:00", ""},
      {" 2026-12-14 18:00:00", ""},
      {"2026-12-14 18:00:00 ", ""},
      {"2026-12-14T18:00:00Zjunk", ""},
      {"2026-1-4 18:00:00", ""},
      {"yesterday", ""},
      {"２０２６-12-14 18:00:00", ""},
  };
  for (const auto& c : cases) {
    // The same stamp goes into both fields, which must follow the same rules.
    Json pulled = {{"client_id", "n"}, {"created_at", c.stamp}, {"updated_at", c.stamp}};
    const auto note = note_from_pulled(pulled, kNow);
    ASSERT_TRUE(note.has_value());
    // An unreadable stamp is returned as it is and not replaced by kNow, which stands in only for
    // a missing, empty or non-text value.
    const std::string expected = c.expected.empty() ? c.stamp : c.expected;
    EXPECT_EQ(note->updated_at, expected) << c.stamp;
    EXPECT_EQ(note->created_at, expected) << c.stamp;
  }
}

TEST(NoteFromPulled, ALaterEditOfTheSameDayWinsTheMerge) {
  // The cloud writes "YYYY-MM-DD HH:MM:SS": as text, its blank sorts below the "T" of every local
  // stamp of the same day, so the later edit lost when the two were compared unchanged.
  const std::string cloud = "2026-12-14 18:00:00";
  const std::string local_stamp = "2026-12-14T09:00:00.123+00:00";
  // Proves that the two stamps still show the trap: they agree up to index 10, where a blank meets
  // a T, although 18:00 is later than 09:00.
  ASSERT_LT(cloud, local_stamp);

  Note local;
  local.id = "n";
  local.title = "sáng";
  local.note_type = "text";
  local.created_at = local.updated_at = local_stamp;
  const auto pulled = note_from_pulled(Json{{"client_id", "n"}, {"title", "chiều"}, {"updated_at", cloud}}, kNow);
  ASSERT_TRUE(pulled.has_value());
  EXPECT_EQ(pulled->updated_at, "2026-12-14T18:00:00+00:00");

  std::vector<NoteRef> notes = {ref_of(local)};
  const std::vector<Note> server = {*pulled};
  merge_notes(notes, server, false);
  // The pulled note has the same id, so it takes the place of the local one and is not added
  // beside it.
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].title, "chiều");
  EXPECT_EQ(notes[0].updated_at, "2026-12-14T18:00:00+00:00");

  // And an earlier edit of that day still loses.
  const auto earlier =
      note_from_pulled(Json{{"client_id", "n"}, {"title", "đêm qua"}, {"updated_at", "2026-12-14 08:59:59"}}, kNow);
  // A new list, since the first merge replaced the entry in notes. This relies on that merge
  // having left local itself as it was.
  std::vector<NoteRef> again = {ref_of(local)};
  const std::vector<Note> older = {*earlier};
  merge_notes(again, older, false);
  EXPECT_EQ(again[0].title, "sáng");
}

}  // namespace
}  // namespace tovalnex
