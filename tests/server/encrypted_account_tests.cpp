// Accounts with end-to-end encryption: the server keeps the devices' wrapped keys for the account's
// own token only, takes only sealed notes and images, keeps nothing of a deleted note, and leaves
// no readable text in its database once an account has switched.
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <future>

#include "server/secrets.hpp"
#include "server/timestamps.hpp"
#include "tests/server/server_fixture.hpp"

namespace tovalnex::server::testing {
namespace {

using EncryptedAccountTest = ServerTest;

// Only the passphrase wrapping varies between calls; the other members are constant. Tests can
// therefore build the expected answer by calling this again with the same arguments and comparing
// whole objects.
Json key_material(const std::string& key_id, const std::string& passphrase_wrapped = "cGFzcw==") {
  return Json{
      {"key_id", key_id},
      {"kdf", {{"alg", "argon2id13"}, {"passes", 3}, {"memory", 67108864}, {"salt", "c2FsdHNhbHRzYWx0c2FsdA=="}}},
      {"passphrase_wrapped", passphrase_wrapped},
      {"recovery_wrapped", "cmVjb3Zlcnk="}};
}

// A null `keys` leaves the member out of the body instead of sending a JSON null. "get" and
// "compact" rely on that, and so does the check of a "put" that brings no keys. An empty array or
// object is not null and is sent as it is.
Json keys_body(const std::string& token, const std::string& action, const Json& keys = nullptr) {
  Json body{{"action", action}, {"product_code", "TOVALNEX"}, {"session_token", token}};
  if (!keys.is_null()) body["keys"] = keys;
  return body;
}

// What a device sends for a note of an encrypted account: no title, an envelope for content.
Json sealed_entry(const std::string& id, const std::string& updated_at, const std::string& cipher) {
  // The third part of the envelope repeats the value of kKeyId, so the two literals have to change
  // together. The cipher text is base64-encoded here, so callers may pass any bytes without adding
  // a colon that would split the envelope differently.
  return Json{{"client_id", id},
              {"title", ""},
              {"content", "tvx-e2ee:1:0123456789abcdef:bm9uY2U=:" + base64(cipher)},
              {"note_type", "text"},
              {"image_url", nullptr},
              {"updated_at", updated_at},
              {"is_deleted", 0}};
}

// Sixteen lowercase hex digits: the malformed cases below show that uppercase digits, or only four
// of them, get 400.
const std::string kKeyId = "0123456789abcdef";

// The body names no account, so the session token alone decides whose keys are answered. Bob asks
// after Alice's put, when a mix-up between accounts would show.
TEST_P(EncryptedAccountTest, WrappedKeysAreGivenToTheAccountsOwnTokenOnly) {
  Answer before = post("/api/v1/keys", keys_body(alice_, "get"));
  ASSERT_EQ(before.status, 200) << before.raw;
  EXPECT_EQ(before.body["encrypted"], false);
  EXPECT_TRUE(before.body["keys"].is_null());

  Answer put = post("/api/v1/keys", keys_body(alice_, "put", key_material(kKeyId)));
  ASSERT_EQ(put.status, 200) << put.raw;
  Answer alices = post("/api/v1/keys", keys_body(alice_, "get"));
  EXPECT_EQ(alices.body["encrypted"], true);
  // Comparing the whole object shows that the server hands back each member unchanged, including
  // the nested kdf settings a device needs to derive its key again.
  EXPECT_EQ(alices.body["keys"], key_material(kKeyId));

  Answer bobs = post("/api/v1/keys", keys_body(bob_, "get"));
  EXPECT_EQ(bobs.body["encrypted"], false);
  EXPECT_TRUE(bobs.body["keys"].is_null()) << bobs.raw;
  EXPECT_EQ(post("/api/v1/keys", keys_body("not a token", "get")).status, 401);
  EXPECT_EQ(post("/api/v1/keys", keys_body("", "get")).status, 401);
  EXPECT_EQ(get("/api/v1/keys").status, 405);
}

// The key_id tells the two cases apart: a put with the stored id replaces the wrapped copies, and
// a put with another id gets 409.
TEST_P(EncryptedAccountTest, ADeviceMayRewrapTheDataKeyButNotReplaceIt) {
  ASSERT_EQ(post("/api/v1/keys", keys_body(alice_, "put", key_material(kKeyId))).status, 200);
  // A new passphrase: the same data key, wrapped anew.
  ASSERT_EQ(post("/api/v1/keys", keys_body(alice_, "put", key_material(kKeyId, "bmV3"))).status, 200);
  Answer other = post("/api/v1/keys", keys_body(alice_, "put", key_material("fedcba9876543210")));
  EXPECT_EQ(other.status, 409) << other.raw;
  EXPECT_EQ(other.body["message"], texts::kOtherDataKey);
  // This one comparison checks two things: the rewrap took effect, and the refused put after it
  // did not overwrite the result.
  EXPECT_EQ(post("/api/v1/keys", keys_body(alice_, "get")).body["keys"], key_material(kKeyId, "bmV3"));
}

TEST_P(EncryptedAccountTest, MalformedKeyMaterialIsRefusedAndChangesNothing) {
  // Both helpers start from a fresh valid object, so a change made for one case cannot leak into
  // the next.
  const auto without = [](const char* field) {
    Json keys = key_material(kKeyId);
    keys.erase(field);
    return keys;
  };
  // Assigning through [] replaces a member that exists and adds one that does not, which is how
  // the "extra" case gets an unknown member.
  const auto with = [](const char* field, Json value) {
    Json keys = key_material(kKeyId);
    keys[field] = std::move(value);
    return keys;
  };
  const Json refused[] = {
      Json("text"),
      Json::array(),
      without("key_id"),
      without("kdf"),
      without("recovery_wrapped"),
      with("key_id", "0123456789ABCDEF"),
      with("key_id", "0123"),
      with("kdf", "argon2id"),
      with("kdf", Json::object()),
      with("kdf", {{"alg", "argon2id13"}, {"passes", 3}, {"memory", 67108864}}),
      with("kdf", {{"alg", ""}, {"passes", 3}, {"memory", 67108864}, {"salt", "c2FsdA=="}}),
      with("kdf", {{"alg", "argon2id13"}, {"passes", -1}, {"memory", 67108864}, {"salt", "c2FsdA=="}}),
      with("kdf", {{"alg", "argon2id13"}, {"passes", 3}, {"memory", "64 MB"}, {"salt", "c2FsdA=="}}),
      with("passphrase_wrapped", ""),
      with("recovery_wrapped", 5),
      with("extra", 1),
      with("passphrase_wrapped", std::string(9000, 'a')),
  };
  // The account stays unencrypted through the whole loop, so each refusal is about the material
  // itself and not a 409 over a different data key. The dump is cut to 200 characters because one
  // case carries 9000.
  for (const Json& keys : refused) {
    Answer answer = post("/api/v1/keys", keys_body(alice_, "put", keys));
    EXPECT_EQ(answer.status, 400) << keys.dump().substr(0, 200);
  }
  Answer missing = post("/api/v1/keys", keys_body(alice_, "put"));
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(post("/api/v1/keys", keys_body(alice_, "rotate")).status, 400);
  EXPECT_EQ(post("/api/v1/keys", keys_body(alice_, "compact")).status, 400) << "not an encrypted account";
  // Read back after all the refusals: if a single bad put had been stored, even in part, the
  // account would now count as encrypted.
  Answer after = post("/api/v1/keys", keys_body(alice_, "get"));
  EXPECT_EQ(after.body["encrypted"], false);
  EXPECT_TRUE(after.body["keys"].is_null());
}

TEST_P(EncryptedAccountTest, AnEncryptedAccountTakesOnlySealedNotes) {
  ASSERT_EQ(post("/api/v1/keys", keys_body(alice_, "put", key_material(kKeyId))).status, 200);
  // Title and content are sealed properly here; the plain image address is the one thing wrong
  // with this note.
  Json with_image = sealed_entry("n3", "2026-01-01 10:00:00", "x");
  with_image["image_url"] = "https://h/api/v1/files/a.png";
  // The first case has the envelope's prefix but a readable title, so the prefix alone must not
  // let a note in. The third puts a valid n2 before the bad n3, to show that a message is refused
  // as a whole.
  const Json refused[] = {
      Json::array({entry("n1", "2026-01-01 10:00:00", "Họp", "tvx-e2ee:1:0123456789abcdef:a:b")}),
      Json::array({entry("n1", "2026-01-01 10:00:00", "", "<p>chữ thường</p>")}),
      Json::array({sealed_entry("n2", "2026-01-01 10:00:00", "ok"), with_image}),
  };
  for (const Json& notes : refused) {
    Answer answer = sync(alice_, notes);
    EXPECT_EQ(answer.status, 403) << answer.raw;
    EXPECT_EQ(answer.body["message"], texts::kOnlySealedNotes);
  }
  // An empty sync pulls without pushing. It would return n2 if the valid half of the third message
  // had been kept.
  Answer nothing = sync(alice_, Json::array());
  EXPECT_TRUE(nothing.body["pulled"].empty()) << "a refused message stores nothing: " << nothing.raw;

  ASSERT_EQ(sync(alice_, Json::array({sealed_entry("n2", "2026-01-01 10:00:00", "ok")})).status, 200);
  // A tombstone sent with words keeps none of them.
  Answer tombstone = sync(alice_, Json::array({entry("n2", "2026-01-01 10:00:01", "Họp", "chữ", 1)}));
  ASSERT_EQ(tombstone.status, 200) << tombstone.raw;
  // The tombstone is stamped one second after the sealed note, 10:00:01 against 10:00:00, so it is
  // the newer version. It is accepted although it carries plain words, and the checks below show
  // they were dropped.
  Json pulled = by_id(sync(alice_, Json::array()).body["pulled"])["n2"];
  EXPECT_EQ(pulled["is_deleted"], 1);
  EXPECT_EQ(pulled["title"], "");
  EXPECT_EQ(pulled["content"], "");

  // Another account is unchanged.
  EXPECT_EQ(sync(bob_, Json::array({entry("b1", "2026-01-01 10:00:00", "Họp", "chữ")})).status, 200);
}

TEST_P(EncryptedAccountTest, SealedImagesForEncryptedAccountsOnly) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
  // The layout is an 8-byte marker line, the 16-character key id, 24 filler bytes and 23 bytes of
  // body, 71 in all. The server cannot decrypt it, so any bytes will do for the last two parts.
  const std::string sealed = "TVXIMG1\n0123456789abcdef" + std::string(24, 'n') + "ciphertext and its tag!";
  const auto upload = [&](const std::string& token, const std::string& bytes) {
    return post("/api/v1/upload", Json{{"session_token", token},
                                       {"product_code", "TOVALNEX"},
                                       {"image_base64", base64(bytes)},
                                       {"filename", "a.png"}});
  };
  // This has to come before the put below: the same bytes are refused while the account is plain
  // and stored once it has switched.
  EXPECT_EQ(upload(alice_, sealed).status, 415) << "not an encrypted account yet";
  ASSERT_EQ(post("/api/v1/keys", keys_body(alice_, "put", key_material(kKeyId))).status, 200);

  Answer plain = upload(alice_, png);
  EXPECT_EQ(plain.status, 415);
  EXPECT_EQ(plain.body["message"], texts::kOnlySealedImages);
  // The marker line alone is not enough: these 13 bytes begin correctly but are too short to hold
  // the key id.
  EXPECT_EQ(upload(alice_, "TVXIMG1\nshort").status, 415);
  Answer stored = upload(alice_, sealed);
  ASSERT_EQ(stored.status, 200) << stored.raw;
  const std::string url = stored.body["url"];
  // The extension follows the sealed content, not the "a.png" the upload named.
  ASSERT_TRUE(url.ends_with(".tvx")) << url;
  // The answer's address may begin with a scheme and host, so it is cut down to the path before it
  // is requested.
  Answer served = get(url.substr(url.find("/api/v1/files/")));
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.raw, sealed);
  EXPECT_EQ(upload(bob_, png).status, 200) << "other accounts upload images as before";
}

// Every byte of the SQLite database (and its WAL), or every stored row on PostgreSQL.
std::string stored_bytes(Backend backend, const TestDatabase& db, Store& store, std::int64_t user_id) {
  // Committed pages can stay in the WAL until a checkpoint, so the main file alone could miss
  // them. Raw bytes also include freed pages, where deleted text may linger after its row is gone.
  if (backend == Backend::kSqlite) return read_all(db.location()) + read_all(db.location() + "-wal");
  std::string out;
  auto tx = store.begin(user_id);
  // A failed read gives an empty string, in which no word would be found. The caller therefore
  // asserts that the bytes are not empty before it trusts the search.
  if (!tx.ok()) return out;
  auto page = (*tx)->changed_since(
      0, [](const std::string&, Seconds) { return true; }, PullLimit{});
  if (page.ok()) {
    for (const StoredNote& note : page->notes) out += note.title + note.content + note.image_url.value_or("");
  }
  return out;
}

TEST_P(EncryptedAccountTest, SwitchingAnAccountLeavesNoReadableWordsInTheDatabase) {
  // Plain ASCII words unlikely to occur by chance, so a byte search can find them wherever they
  // are stored.
  const std::string words[] = {"GIAYMOIHOPQUY", "BANKEHOACHMAT", "XOAROIVANCON"};
  ASSERT_EQ(sync(alice_, Json::array({entry("a", "2026-01-01 10:00:00", words[0], "<p>" + words[1] + "</p>"),
                                      entry("b", "2026-01-01 10:00:00", "b", words[1]),
                                      entry("c", "2026-01-01 10:00:00", words[2], words[2])}))
                .status,
            200);
  ASSERT_EQ(remove(alice_, "c").status, 200);  // a tombstone of a plain account keeps its words
  // The store looks users up by the token's hash. The result wraps an optional id, hence the
  // double dereference further down.
  auto alice = store_->user_by_token(token_hash(alice_));
  ASSERT_TRUE(alice.ok() && alice->has_value());
  ASSERT_NE(stored_bytes(GetParam(), *db_, *store_, **alice).find(words[2]), std::string::npos) << "the check sees";

  // The switch: the keys (which blanks the tombstones), every note sealed anew, a deletion, compact.
  ASSERT_EQ(post("/api/v1/keys", keys_body(alice_, "put", key_material(kKeyId))).status, 200);
  // The sealed versions are stamped five seconds after the plain ones, so they count as newer
  // edits and replace them.
  ASSERT_EQ(sync(alice_, Json::array({sealed_entry("a", "2026-01-01 10:00:05", std::string(200, 'a')),
                                      sealed_entry("b", "2026-01-01 10:00:05", std::string(200, 'b'))}))
                .status,
            200);
  // Note b becomes a tombstone after the switch, whereas c became one before it, so both kinds are
  // covered.
  ASSERT_EQ(remove(alice_, "b").status, 200);
  // Replacing a row does not by itself wipe its old bytes from the database file or the WAL, so
  // the search for the words comes after this step.
  Answer compacted = post("/api/v1/keys", keys_body(alice_, "compact"));
  ASSERT_EQ(compacted.status, 200) << compacted.raw;
  // Any encrypted account may ask, so asking again at once is refused; ten minutes on, it is done.
  Answer again = post("/api/v1/keys", keys_body(alice_, "compact"));
  EXPECT_EQ(again.status, 429) << again.raw;
  EXPECT_EQ(again.reason, "Too Many Requests");
  EXPECT_EQ(again.body["message"], "Cơ sở dữ liệu vừa được dọn, hãy thử lại sau ít phút");
  // One second past the ten minutes (600 s), which avoids depending on how the exact boundary is
  // treated.
  fake_now_ = now_seconds() + 601;
  EXPECT_EQ(post("/api/v1/keys", keys_body(alice_, "compact")).status, 200);
  fake_now_ = 0;

  const std::string bytes = stored_bytes(GetParam(), *db_, *store_, **alice);
  ASSERT_FALSE(bytes.empty());
  for (const std::string& word : words) EXPECT_EQ(bytes.find(word), std::string::npos) << word;
  // And the account still syncs: the sealed note and both tombstones come back.
  auto pulled = by_id(sync(alice_, Json::array()).body["pulled"]);
  ASSERT_EQ(pulled.size(), 3U);
  EXPECT_TRUE(pulled["a"]["content"].get<std::string>().starts_with("tvx-e2ee:1:"));
  EXPECT_EQ(pulled["b"]["is_deleted"], 1);
  EXPECT_EQ(pulled["c"]["content"], "");
}

// The store, with a gate on begin(): the first transaction begun waits until the test opens it, so
// that a request can be held just before it takes the user's lock.
class GatedStore final : public Store {
 public:
  // Keeps a reference, so the wrapped store must outlive this one.
  explicit GatedStore(Store& store) : store_(store) {}

  // Resolves once a request waits at the gate.
  std::future<void> reached() { return reached_.get_future(); }
  // The exchange lets only the first call set the promise; setting it a second time would throw
  // std::future_error.
  void open() {
    if (!opened_now_.exchange(true)) opened_.set_value();
  }

  // The wait comes before the real begin(), so the held request has no transaction or user lock
  // yet and the key switch can go through meanwhile. Later calls find passed_ already set and go
  // straight on.
  Result<std::unique_ptr<UserTransaction>> begin(std::int64_t user_id) override {
    if (!passed_.exchange(true)) {
      reached_.set_value();
      opened_future_.wait();
    }
    return store_.begin(user_id);
  }
  Status add_user(const std::string& name, const std::string& token_hash, Seconds now, bool encrypted) override {
    return store_.add_user(name, token_hash, now, encrypted);
  }
  Result<std::vector<User>> users() override { return store_.users(); }
  Status revoke_user(const std::string& name, Seconds now) override { return store_.revoke_user(name, now); }
  Result<std::optional<std::int64_t>> user_by_token(const std::string& token_hash) override {
    return store_.user_by_token(token_hash);
  }
  // Not gated: a request may read the account here before the switch and then wait in begin(). An
  // answer based on that early read alone would be out of date.
  Result<AccountKeys> account(std::int64_t user_id) override { return store_.account(user_id); }
  Status compact() override { return store_.compact(); }
  Status add_image(const std::string& name, std::int64_t user_id, const std::string& media_type, std::int64_t size,
                   Seconds now, std::optional<std::string_view> bytes) override {
    return store_.add_image(name, user_id, media_type, size, now, bytes);
  }
  Result<std::optional<StoredImage>> image(const std::string& name) override { return store_.image(name); }

 private:
  Store& store_;
  std::atomic<bool> passed_{false};
  std::atomic<bool> opened_now_{false};
  // A promise gives out its future once, so reached() may be called only once per gate.
  std::promise<void> reached_;
  std::promise<void> opened_;
  // Initialised from opened_, so it must stay declared after it: members are built in declaration
  // order.
  std::shared_future<void> opened_future_{opened_.get_future().share()};
};

// A sync or an upload that was on its way when the account turned encryption on is judged by the
// account as it is once the request has the user's lock: nothing plain is stored after the switch.
TEST_P(EncryptedAccountTest, RequestsOnTheirWayWhenEncryptionTurnsOnAreJudgedByIt) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
  // If the folder does not exist, the error code is set and the iterator equals the end, so the
  // count is 0 instead of an exception.
  const auto files = [&] {
    std::size_t count = 0;
    std::error_code ignored;
    for (auto it = std::filesystem::directory_iterator(db_->folder() / "files", ignored);
         it != std::filesystem::directory_iterator(); ++it)
      ++count;
    return count;
  };
  struct Case {
    const char* what;
    const std::string* token;
    Json body;
    int status;
    std::string refusal;
  };
  // Each case turns encryption on for its account, so the second needs a user who is still plain:
  // Alice syncs, Bob uploads.
  const Case cases[] = {
      {"sync", &alice_,
       sync_body(alice_, Json::array({entry("n1", "2026-01-01 10:00:00", "Họp", "chữ thường")}), "1970-01-01 00:00:00"),
       403, texts::kOnlySealedNotes},
      {"upload", &bob_,
       Json{
           {"session_token", bob_}, {"product_code", "TOVALNEX"}, {"image_base64", base64(png)}, {"filename", "a.png"}},
       415, texts::kOnlySealedImages},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A gate holds back one begin() only, so each case needs a new one.
    GatedStore gated(*store_);
    ServiceOptions options;
    options.files_dir = db_->folder() / "files";
    // A second service over the same database and files folder as the fixture's server. Only this
    // one goes through the gate.
    Service held(gated, options);
    std::future<void> at_gate = gated.reached();
    const std::string text = c.body.dump();
    // The async policy is required: a deferred task would not start until get(), and the loop
    // below would never see either future ready.
    std::future<Reply> queued = std::async(std::launch::async, [&] {
      return std::string_view(c.what) == "sync" ? held.notes(text) : held.upload(text, "http://127.0.0.1");
    });
    // The switch is made while the request waits for the user's lock, unless the request has no
    // need of that lock (then it has been judged already, by the account before the switch).
    while (at_gate.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready &&
           queued.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    }
    // Goes to the fixture's server, which does not use the gated store, so it is not held up by
    // the waiting request.
    Answer put = post("/api/v1/keys", keys_body(*c.token, "put", key_material(kKeyId)));
    // The gate opens before any ASSERT can leave the function. The future from std::async waits
    // for its thread when destroyed, so returning early with the gate shut would hang the test.
    gated.open();
    const Reply reply = queued.get();
    ASSERT_EQ(put.status, 200) << put.raw;
    EXPECT_EQ(reply.status, c.status) << reply.body.dump();
    EXPECT_EQ(reply.body["message"], c.refusal);
  }
  EXPECT_TRUE(sync(alice_, Json::array()).body["pulled"].empty()) << "the plain note was not stored";
  // Checked as well as the status, since an upload could be refused and still leave its file
  // behind.
  EXPECT_EQ(files(), 0U) << "nor the plain image kept";
}

// Each test runs once per backend; stored_bytes uses the same parameter to choose how it reads the
// database.
INSTANTIATE_TEST_SUITE_P(Backends, EncryptedAccountTest, ::testing::Values(Backend::kSqlite, Backend::kPostgres),
                         backend_name);

}  // namespace
}  // namespace tovalnex::server::testing
