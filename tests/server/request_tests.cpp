// Accounts, bad input and image upload over HTTP on loopback, on each backend.
#include <set>

#include "server/secrets.hpp"
#include "server/timestamps.hpp"
#include "tests/server/server_fixture.hpp"

namespace tovalnex::server::testing {
namespace {

using RequestTest = ServerTest;

// The length is given because the literal contains NUL bytes: 8 of signature, 4 of chunk length
// and 4 of chunk name make 16. Without it the string would end after the signature.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + "pixels";
const std::string kJpeg =
    "\xff\xd8\xff\xe0"
    "jfif";
const std::string kGif =
    "GIF89a"
    "pixels";
// Again with a length, for the NULs in the size field: four groups of 4 bytes make 16.
const std::string kWebp = std::string("RIFF\x10\0\0\0WEBPVP8 ", 16);

Json upload_body(const std::string& token, const std::string& image_base64, const std::string& filename = "paste.png") {
  return Json{
      {"session_token", token}, {"product_code", "TOVALNEX"}, {"image_base64", image_base64}, {"filename", filename}};
}

// The path of an uploaded image's url on this server.
std::string path_of(const std::string& url) {
  // substr() would throw if it were given npos, so a url without the files path gives an empty
  // string.
  auto at = url.find("/api/v1/files/");
  return at == std::string::npos ? std::string() : url.substr(at);
}

// Sends each body as raw text and checks the status and the JSON shape of the refusal. Each
// request opens a new connection, so an answer to the next case also shows that the server
// survived the one before.
TEST_P(RequestTest, BadInputGetsA400ClassJsonAnswerAndTheServerStaysUp) {
  // Deliberately left open after the comma: a case appends its own members and the closing brace.
  // With "last_sync_at":0} added, it becomes a complete object that is wrong in that one field.
  const std::string sync_prefix = R"({"product_code":"TOVALNEX","session_token":")" + alice_ + R"(","action":"sync",)";
  const struct {
    const char* name;
    // Text rather than Json, since some bodies are cut short or not UTF-8 and could not be
    // produced by dump().
    std::string body;
    int status;
  } cases[] = {
      {"malformed JSON", "{\"action\": \"sync\",", 400},
      {"empty body", "", 400},
      {"not UTF-8", "{\"title\":\"\xff\xfe\"}", 400},
      {"array", "[1,2,3]", 400},
      {"text", "\"sync\"", 400},
      {"no product code", R"({"session_token":")" + alice_ + R"(","action":"sync"})", 400},
      {"other product", R"({"product_code":"OTHER","session_token":")" + alice_ + R"(","action":"sync"})", 400},
      {"no token", R"({"product_code":"TOVALNEX","action":"sync"})", 401},
      {"token a number", R"({"product_code":"TOVALNEX","session_token":42,"action":"sync"})", 401},
      {"unknown token", R"({"product_code":"TOVALNEX","session_token":"abc","action":"sync"})", 401},
      {"token shaped like SQL", R"({"product_code":"TOVALNEX","session_token":"' OR '1'='1","action":"sync"})", 401},
      {"no action", R"({"product_code":"TOVALNEX","session_token":")" + alice_ + R"("})", 400},
      {"unknown action", R"({"product_code":"TOVALNEX","session_token":")" + alice_ + R"(","action":"drop"})", 400},
      {"action a number", R"({"product_code":"TOVALNEX","session_token":")" + alice_ + R"(","action":1})", 400},
      {"notes an object", sync_prefix + R"("local_notes":{}})", 400},
      {"entry a text", sync_prefix + R"("local_notes":["x"]})", 400},
      {"client_id a number", sync_prefix + R"("local_notes":[{"client_id":1,"updated_at":"2026-12-14 10:00:00"}]})",
       400},
      {"client_id empty", sync_prefix + R"("local_notes":[{"client_id":"","updated_at":"2026-12-14 10:00:00"}]})", 400},
      {"title a number",
       sync_prefix + R"("local_notes":[{"client_id":"x","title":5,"updated_at":"2026-12-14 10:00:00"}]})", 400},
      {"content with NUL",
       sync_prefix + R"("local_notes":[{"client_id":"x","content":"a\u0000b","updated_at":"2026-12-14 10:00:00"}]})",
       400},
      {"image_url a flag",
       sync_prefix + R"("local_notes":[{"client_id":"x","image_url":true,"updated_at":"2026-12-14 10:00:00"}]})", 400},
      {"no updated_at", sync_prefix + R"("local_notes":[{"client_id":"x"}]})", 400},
      {"updated_at not a time", sync_prefix + R"("local_notes":[{"client_id":"x","updated_at":"hôm qua"}]})", 400},
      {"updated_at 30 February",
       sync_prefix + R"("local_notes":[{"client_id":"x","updated_at":"2026-02-30 10:00:00"}]})", 400},
      {"is_deleted 2",
       sync_prefix + R"("local_notes":[{"client_id":"x","is_deleted":2,"updated_at":"2026-12-14 10:00:00"}]})", 400},
      {"is_deleted a text",
       sync_prefix + R"("local_notes":[{"client_id":"x","is_deleted":"1","updated_at":"2026-12-14 10:00:00"}]})", 400},
      {"last_sync_at a number", sync_prefix + R"("last_sync_at":0})", 400},
      {"last_sync_at not a time", sync_prefix + R"("last_sync_at":"yesterday"})", 400},
      {"delete without clientId",
       R"({"product_code":"TOVALNEX","session_token":")" + alice_ + R"(","action":"delete"})", 400},
      {"clientId a number",
       R"({"product_code":"TOVALNEX","session_token":")" + alice_ + R"(","action":"delete","clientId":7})", 400},
  };
  for (const auto& c : cases) {
    Answer answer = post_raw("/api/v1/notes", c.body);
    EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.raw;
    // Fatal, because an answer that is not JSON parses to a discarded value, and looking up a key
    // in that would throw.
    ASSERT_TRUE(answer.body.is_object()) << c.name << ": " << answer.raw;
    EXPECT_EQ(answer.body["success"], false) << c.name;
    EXPECT_TRUE(answer.body["message"].is_string() && !answer.body["message"].get<std::string>().empty()) << c.name;
  }
  // A refused message changes nothing, even when some of its entries were fine.
  Answer mixed =
      post_raw("/api/v1/notes", sync_prefix + R"("local_notes":[{"client_id":"ok","updated_at":"2026-12-14 10:00:00"},)"
                                              R"({"client_id":"bad","updated_at":"nope"}]})");
  EXPECT_EQ(mixed.status, 400);
  Answer after = sync(alice_, Json::array());
  ASSERT_EQ(after.status, 200) << after.raw;
  // Alice's account is still empty, so neither the good entry "ok" nor anything from the table
  // above was stored.
  EXPECT_EQ(after.body["pulled"], Json::array());
  EXPECT_EQ(post_raw("/api/v1/notes", "{}", "text/plain").status, 400);
  EXPECT_EQ(get("/api/v1/nowhere").status, 404);
  EXPECT_EQ(get("/api/v1/nowhere").body["success"], false);
}

// Compares with the server's own constant, so the test follows a change of wording.
TEST_P(RequestTest, TheBadTokenAnswerCarriesTheTextTheAppShows) {
  Answer answer = sync("not-a-token", Json::array());
  EXPECT_EQ(answer.status, 401);
  EXPECT_EQ(answer.body["message"], texts::kBadSession);
}

TEST_P(RequestTest, BodiesOverTheLimitGet413WithJson) {
  HttpOptions http;
  // The limit is 65536 bytes, and the content below has 102400 before the rest of the JSON is
  // counted.
  http.max_body_bytes = 64 * 1024;
  // Empty service options let start() fill in the files folder and the clock; only the HTTP limit
  // differs from the server that SetUp started.
  start({}, http);
  Json notes = Json::array({entry("big", "2026-12-14 10:00:00", "t", std::string(100 * 1024, 'x'))});
  Answer answer = sync(alice_, notes);
  EXPECT_EQ(answer.status, 413);
  EXPECT_EQ(answer.body["success"], false);
  EXPECT_EQ(answer.body["message"], texts::kTooLarge);
  Answer small = sync(alice_, Json::array({entry("small", "2026-12-14 10:00:00")}));
  EXPECT_EQ(small.status, 200) << "the server stays up";
  // The refused note must not have been stored, even in part.
  EXPECT_EQ(by_id(sync(alice_, Json::array()).body["pulled"]).count("big"), 0u);
}

// Follows one account from creation to revocation, calling the store directly for account changes
// and going over HTTP for what the token may do.
TEST_P(RequestTest, AccountsAddListRevoke) {
  // The store gets the hash of the token, while requests carry the token itself.
  auto token = *new_session_token();
  ASSERT_TRUE(store_->add_user("carol", token_hash(token), now_seconds(), false).ok());
  // A new token with the old name, so that the name is the only thing that can clash.
  EXPECT_FALSE(store_->add_user("carol", token_hash(*new_session_token()), now_seconds(), false).ok())
      << "names are unique";
  // Stored while the token still works; the end of the test checks that this note is unchanged.
  ASSERT_EQ(sync(token, Json::array({entry("c1", "2026-12-14 10:00:00", "trước")})).status, 200);

  ASSERT_TRUE(store_->revoke_user("carol", now_seconds()).ok());
  // Revoking twice and revoking an unknown name are both errors, not silent successes.
  EXPECT_FALSE(store_->revoke_user("carol", now_seconds()).ok()) << "already revoked";
  EXPECT_FALSE(store_->revoke_user("nobody", now_seconds()).ok());
  // The quote and the DROP must be kept as plain text: the list read next has to contain this
  // exact name, and the users table must still exist.
  const std::string sql_name = "Robert'); DROP TABLE users;--";
  ASSERT_TRUE(store_->add_user(sql_name, token_hash(*new_session_token()), now_seconds(), false).ok());
  auto users = store_->users();
  ASSERT_TRUE(users.ok());
  std::map<std::string, bool> revoked;
  for (const User& user : *users) revoked[user.name] = user.revoked_at.has_value();
  // A revoked account stays in the list and is told apart by its revoked_at.
  EXPECT_EQ(revoked,
            (std::map<std::string, bool>{{"alice", false}, {"bob", false}, {"carol", true}, {sql_name, false}}));

  // The revoked token changes nothing: no sync, no delete, no upload.
  Answer refused = sync(token, Json::array({entry("c1", "2026-12-14 11:00:00", "sau")}));
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body["message"], texts::kBadSession);
  EXPECT_EQ(remove(token, "c1").status, 401);
  EXPECT_EQ(post("/api/v1/upload", upload_body(token, base64(kPng))).status, 401);
  auto carol = store_->user_by_token(token_hash(token));
  ASSERT_TRUE(carol.ok());
  // The lookup succeeds but finds nobody: a revoked token is treated like an unknown one.
  EXPECT_FALSE(carol->has_value());
  // The id comes from the list because the token no longer leads to the account. With it the test
  // can open a transaction and read the note without going through HTTP.
  auto id = std::find_if(users->begin(), users->end(), [](const User& u) { return u.name == "carol"; })->id;
  auto tx = store_->begin(id);
  ASSERT_TRUE(tx.ok()) << tx.error();
  auto note = (*tx)->note("c1");
  ASSERT_TRUE(note.ok() && note->has_value());
  // The refused sync carried the title "sau" with a time one hour later, so the old title shows
  // that it was not applied.
  EXPECT_EQ((*note)->title, "trước");
  EXPECT_FALSE((*note)->is_deleted);
}

// Uploads four formats, fetches each from the address in the answer and compares bytes and
// headers, then checks that addresses are not shared and that unknown names give 404.
TEST_P(RequestTest, UploadStoresImagesAndServesThemAtAnUnguessableAddress) {
  // The JPEG goes up as bare base64 and, like the others, under the default name paste.png.
  // Neither says JPEG, so the expected image/jpeg has to come from the bytes.
  const struct {
    std::string payload;
    std::string bytes;
    std::string media_type;
  } images[] = {
      {"data:image/png;base64," + base64(kPng), kPng, "image/png"},
      {base64(kJpeg), kJpeg, "image/jpeg"},
      {"data:image/gif;base64," + base64(kGif), kGif, "image/gif"},
      {"data:image/webp;base64," + base64(kWebp), kWebp, "image/webp"},
  };
  // A set drops repeated addresses, so its size at the end tells whether they all differ.
  std::set<std::string> urls;
  for (const auto& image : images) {
    Answer answer = post("/api/v1/upload", upload_body(alice_, image.payload));
    ASSERT_EQ(answer.status, 200) << answer.raw;
    EXPECT_EQ(answer.body["success"], true);
    std::string url = answer.body["url"];
    EXPECT_TRUE(url.starts_with("http://127.0.0.1:" + std::to_string(port_) + "/api/v1/files/")) << url;
    urls.insert(url);
    // A client of its own, because get() passes on the status and body but not the headers checked
    // here.
    httplib::Client client("127.0.0.1", port_);
    auto served = client.Get(path_of(url).c_str());
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 200);
    EXPECT_EQ(served->body, image.bytes);
    EXPECT_EQ(served->get_header_value("Content-Type"), image.media_type);
    EXPECT_EQ(served->get_header_value("X-Content-Type-Options"), "nosniff");
  }
  // The same image twice, or from another account, gets an address of its own.
  Answer again = post("/api/v1/upload", upload_body(alice_, images[0].payload));
  Answer bobs = post("/api/v1/upload", upload_body(bob_, images[0].payload));
  ASSERT_EQ(again.status, 200);
  ASSERT_EQ(bobs.status, 200);
  urls.insert(again.body["url"].get<std::string>());
  urls.insert(bobs.body["url"].get<std::string>());
  // Four images and two repeated uploads must give 6 different addresses.
  EXPECT_EQ(urls.size(), std::size(images) + 2);
  std::string name = path_of(again.body["url"]).substr(std::string("/api/v1/files/").size());
  // A hex digit holds 4 bits, so 128 bits take 32 characters; ".png" adds 4, which makes 36.
  EXPECT_EQ(name.size(), 32u + 4u) << "128 random bits in hex and the extension";

  // In turn: a well-formed name that was not handed out, an encoded path that climbs out of the
  // folder, and the file name of the SQLite test database.
  for (const char* path : {"/api/v1/files/00000000000000000000000000000000.png", "/api/v1/files/..%2F..%2Fetc%2Fpasswd",
                           "/api/v1/files/tovalnex.db"}) {
    Answer missing = get(path);
    EXPECT_EQ(missing.status, 404) << path;
    EXPECT_EQ(missing.body["success"], false) << path;
  }
}

TEST_P(RequestTest, UploadRefusesWhatIsNotASmallImage) {
  ServiceOptions options;
  // The PNG sample has 22 bytes, so with 2000 more it is 2022 and over this limit, while the
  // sample alone stays under it.
  options.max_image_bytes = 1024;
  start(options);
  // Separates three refusals: 400 for a request that cannot be read, 413 for size and 415 for
  // content that is no known image. The type claimed in a data URL does not count, so markup
  // labelled image/png still gets 415.
  const struct {
    const char* name;
    Json body;
    int status;
  } cases[] = {
      {"text file", upload_body(alice_, "data:text/plain;base64," + base64("hello, not an image")), 415},
      {"HTML posing as PNG", upload_body(alice_, "data:image/png;base64," + base64("<svg onload=alert(1)>")), 415},
      {"empty", upload_body(alice_, ""), 415},
      {"too big", upload_body(alice_, base64(kPng + std::string(2000, 'x'))), 413},
      {"far too big", upload_body(alice_, base64(kPng + std::string(100000, 'x'))), 413},
      {"not base64", upload_body(alice_, "data:image/png;base64,@@@@"), 400},
      {"data URL without base64", upload_body(alice_, "data:image/png," + base64(kPng)), 400},
      {"image a number", Json{{"session_token", alice_}, {"product_code", "TOVALNEX"}, {"image_base64", 5}}, 400},
      {"filename a number",
       Json{{"session_token", alice_}, {"product_code", "TOVALNEX"}, {"image_base64", base64(kPng)}, {"filename", 3}},
       400},
      {"unknown token", upload_body("0000", base64(kPng)), 401},
  };
  for (const auto& c : cases) {
    Answer answer = post("/api/v1/upload", c.body);
    EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.raw;
    EXPECT_EQ(answer.body["success"], false) << c.name;
    EXPECT_TRUE(answer.body["message"].is_string()) << c.name;
  }
  // With an error code the iterator does not throw if the folder was never created. A missing
  // folder and an empty one both pass.
  std::error_code missing;
  std::filesystem::directory_iterator files(db_->folder() / "files", missing);
  EXPECT_TRUE(missing || files == std::filesystem::directory_iterator()) << "nothing refused was written";
}

// Runs each test once per backend. Without a PostgreSQL server that half is skipped, or fails if
// TOVALNEX_REQUIRE_POSTGRES is 1.
INSTANTIATE_TEST_SUITE_P(Backends, RequestTest, ::testing::Values(Backend::kSqlite, Backend::kPostgres), backend_name);

}  // namespace
}  // namespace tovalnex::server::testing
