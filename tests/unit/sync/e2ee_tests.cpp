// End-to-end encryption through the commands, against the real sync server in this process: the
// keys commands, and sync runs that seal what they send and open what they pull.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "core/base/base64.hpp"
#include "core/commands/crypto/data_key.hpp"
#include "core/commands/crypto/note_envelope.hpp"
#include "core/commands/store/resident_notes.hpp"
#include "core/commands/sync/e2ee_account.hpp"
#include "core/commands/sync/sealed_images.hpp"
#include "server/http_server.hpp"
#include "server/secrets.hpp"
#include "server/service.hpp"
#include "server/timestamps.hpp"
#include "tests/unit/support/core_fixture.hpp"
#include "tests/unit/support/loopback_server.hpp"

namespace tovalnex {
namespace {

using testing::CoreTest;
using testing::stored_note;

// Longer than the eight characters that set-up asks for, and not ASCII, so the passphrase also
// tests the handling of UTF-8.
constexpr const char* kPassphrase = "mây trắng bay qua đồi";
// A PNG's signature and some bytes to search for.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "IHDR hình con mèo";

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One tovalnex-server on SQLite in a temporary folder, and devices that share one account on it.
class E2eeTest : public CoreTest {
 protected:
  // The store, the service and the HTTP server are built in this order because each takes the one
  // before it. The port is bound before the serving thread starts, so that env_.api_base can name
  // it.
  E2eeTest() {
    auto store = server::open_sqlite_store((server_dir_.path() / "server.db").string());
    EXPECT_TRUE(store.ok()) << store.error();
    store_ = std::move(*store);
    token_ = *server::new_session_token();
    // The store gets only the hash of the token; the commands get the token itself through
    // env_.session_token.
    EXPECT_TRUE(store_->add_user("an", server::token_hash(token_), server::now_seconds(), false).ok());
    user_id_ = **store_->user_by_token(server::token_hash(token_));
    server::ServiceOptions options;
    options.files_dir = server_dir_.path() / "files";
    service_ = std::make_unique<server::Service>(*store_, options);
    server::HttpOptions http;
    http.host = "127.0.0.1";
    // Port 0 asks for a free port, which http_->port() tells after bind(), so test runs side by
    // side do not collide.
    http.port = 0;
    http.log_requests = false;
    http_ = std::make_unique<server::HttpServer>(*service_, http);
    EXPECT_TRUE(http_->bind().ok());
    serving_ = std::thread([this] { http_->run(); });
    env_.api_base = "http://127.0.0.1:" + std::to_string(http_->port()) + "/api";
    env_.session_token = [token = token_] { return std::optional<std::string>(token); };
    use_device("A");
  }
  ~E2eeTest() override {
    // The thread must be joined before the members go: destroying a std::thread that is still
    // joinable ends the program.
    http_->stop();
    serving_.join();
  }

  // Each device has its own app data folder, notes and unlocked keys.
  void use_device(const std::string& name) {
    // The first use of a name makes an empty entry. Coming back to a name finds the same notes and
    // keys, so a test can return to device A with its keys still unlocked.
    Device& device = devices_[name];
    if (!device.notes) {
      device.notes = std::make_shared<ResidentNotes>();
      device.keys = std::make_shared<UnlockedKeys>();
    }
    // The folder, notes and keys change together, or one device would work with another's state.
    // The token and address stay, which is what makes all devices share one account.
    env_.app_data_dir = temp_.path() / ("device-" + name);
    env_.notes = device.notes;
    env_.unlocked_keys = device.keys;
  }

  // Replaces the whole notes file of the current device without going through a command, so notes
  // it held before and not listed here are gone from the file.
  void seed(const Json& notes) {
    std::filesystem::create_directories(env_.app_data_dir);
    testing::write_file(env_.app_data_dir / "notes_guest.json", notes.dump());
  }

  // The mark is older than every note in these tests, so no note is left out of a run for its age.
  Json sync() { return ok("sync_notes", {{"lastSyncAt", "1970-01-01 00:00:00"}}); }

  // The server's copies of the account's notes, by id.
  std::map<std::string, server::StoredNote> on_server() {
    std::map<std::string, server::StoredNote> out;
    auto tx = store_->begin(user_id_);
    EXPECT_TRUE(tx.ok());
    // Asks for one page from time 0, with a callback that says yes to each note and the default
    // limit, which is ample for the few notes of a test. Reading the store directly shows what is
    // kept there, not what a device makes of it.
    auto page = (*tx)->changed_since(
        0, [](const std::string&, server::Seconds) { return true; }, server::PullLimit{});
    for (auto& note : page->notes) out[note.client_id] = note;
    return out;
  }

  // Empty until a set-up has stored keys.
  std::optional<std::string> key_material() { return store_->account(user_id_)->key_material; }

  // The server's stored image files.
  std::vector<std::filesystem::path> server_files() {
    std::vector<std::filesystem::path> out;
    // With an error code, a folder that does not exist yet gives an empty list instead of an
    // exception.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(server_dir_.path() / "files", ec))
      out.push_back(entry.path());
    return out;
  }

  Json upload(const std::string& bytes) {
    return ok("upload_image",
              {{"imageBase64", "data:image/png;base64," + base64_encode(bytes)}, {"filename", "a.png"}});
  }

  // An image note as the page saves one after a paste.
  static Json image_note(const std::string& id, const std::string& url) {
    Json note = stored_note(id, "Ảnh ghi chú", "2026-03-01T10:00:00+00:00");
    note["note_type"] = "image";
    note["image_url"] = url;
    note["content"] = "<p><img src=\"" + url + "\"></p>";
    return note;
  }

  // What a device keeps in memory; its folder follows from its name in use_device. The pointers
  // are shared because env_ holds the current device's pair too.
  struct Device {
    std::shared_ptr<ResidentNotes> notes;
    std::shared_ptr<UnlockedKeys> keys;
  };
  // Declared before the store and the servers, so it is destroyed after them and the folder is
  // removed only when they are gone.
  testing::TempDir server_dir_;
  std::unique_ptr<server::Store> store_;
  std::unique_ptr<server::Service> service_;
  std::unique_ptr<server::HttpServer> http_;
  std::thread serving_;
  std::string token_;
  std::int64_t user_id_ = 0;
  std::map<std::string, Device> devices_;
};

// Device A sets up, B unlocks by passphrase after four refused attempts, and C unlocks by recovery
// key. The key material on the server, read once after set-up, must still be the same at the end.
TEST_F(E2eeTest, SetUpOnOneDeviceUnlockOnOthersByPassphraseOrRecoveryKey) {
  EXPECT_EQ(ok("e2ee_status"), "off");
  // The passphrase has four characters, half of the required eight.
  EXPECT_EQ(fails("e2ee_setup", {{"passphrase", "ngắn"}}), "Cụm mật khẩu cần ít nhất 8 ký tự");
  EXPECT_FALSE(key_material()) << "a refused set-up sends nothing";
  const Json recovery = ok("e2ee_setup", {{"passphrase", kPassphrase}});
  ASSERT_TRUE(recovery.is_string());
  // Eight groups of five characters joined by seven hyphens: 8 * 5 + 7 = 47.
  EXPECT_EQ(recovery.get<std::string>().size(), 47U);
  EXPECT_EQ(ok("e2ee_status"), "on");
  EXPECT_EQ(fails("e2ee_setup", {{"passphrase", kPassphrase}}),
            "Tài khoản này đã bật mã hóa đầu cuối: hãy mở khóa bằng cụm mật khẩu hoặc khóa khôi phục");
  const auto material = key_material();
  ASSERT_TRUE(material);
  EXPECT_EQ(material->find(kPassphrase), std::string::npos);

  use_device("B");
  EXPECT_EQ(ok("e2ee_status"), "locked");
  // C enters the recovery key in lower case, which must unlock as well as the form that set-up
  // returned.
  std::string lowered = recovery.get<std::string>();
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string other_recovery = "00000-00000-00000-00000-00000-00000-00000-00000";
  struct Refusal {
    Json args;
    std::string error;
  };
  // One case for each way to be refused: a well-formed passphrase that is wrong, a recovery key
  // with two groups instead of eight, both secrets at once, and neither.
  const Refusal refusals[] = {
      {{{"passphrase", "mây trắng bay qua núi"}}, "Cụm mật khẩu không đúng"},
      {{{"recoveryKey", "ABCDE-FGHJK"}},
       "Khóa khôi phục không hợp lệ: cần 8 nhóm chữ và số như lúc bật mã hóa (kiểm tra lại từng ký tự)"},
      {{{"passphrase", kPassphrase}, {"recoveryKey", recovery}},
       "Cần cụm mật khẩu hoặc khóa khôi phục (một trong hai)"},
      {Json::object(), "Cần cụm mật khẩu hoặc khóa khôi phục (một trong hai)"},
  };
  for (const Refusal& r : refusals) {
    EXPECT_EQ(fails("e2ee_unlock", r.args), r.error) << r.args.dump();
    EXPECT_EQ(ok("e2ee_status"), "locked") << "a refused unlock keeps nothing";
  }
  EXPECT_EQ(ok("e2ee_unlock", {{"passphrase", kPassphrase}}), "on");
  EXPECT_EQ(ok("e2ee_status"), "on");

  use_device("C");
  EXPECT_EQ(ok("e2ee_unlock", {{"recoveryKey", lowered}}), "on");
  EXPECT_EQ(ok("e2ee_status"), "on");
  EXPECT_EQ(key_material(), material) << "unlocking changes nothing on the server";
}

// The data key is wrapped twice, once under the passphrase and once under the recovery key. A
// change may replace only the passphrase's wrapping and its salt: with the same key_id and
// recovery wrapping, the recovery key from set-up still unlocks, as device C shows.
TEST_F(E2eeTest, ChangingThePassphraseRewrapsOnlyTheDataKey) {
  const std::string recovery = ok("e2ee_setup", {{"passphrase", kPassphrase}});
  const Json before = Json::parse(*key_material());
  // The wrong old passphrase comes with an acceptable new one, and below the right old one comes
  // with a new one that is too short, so each refusal has a single cause.
  EXPECT_EQ(fails("e2ee_change_passphrase", {{"oldPassphrase", "sai mất rồi nhé"}, {"newPassphrase", "mới tinh tươm"}}),
            "Cụm mật khẩu không đúng");
  EXPECT_EQ(fails("e2ee_change_passphrase", {{"oldPassphrase", kPassphrase}, {"newPassphrase", "ngắn"}}),
            "Cụm mật khẩu cần ít nhất 8 ký tự");
  EXPECT_EQ(Json::parse(*key_material()), before) << "refused changes change nothing";
  EXPECT_EQ(ok("e2ee_change_passphrase", {{"oldPassphrase", kPassphrase}, {"newPassphrase", "mới tinh tươm"}}), "on");
  const Json after = Json::parse(*key_material());
  EXPECT_EQ(after["key_id"], before["key_id"]);
  EXPECT_EQ(after["recovery_wrapped"], before["recovery_wrapped"]);
  EXPECT_NE(after["passphrase_wrapped"], before["passphrase_wrapped"]);
  EXPECT_NE(after["kdf"]["salt"], before["kdf"]["salt"]);

  use_device("B");
  // B has never unlocked, so it depends on the key material from the server alone, and the old
  // passphrase must no longer open that.
  EXPECT_EQ(fails("e2ee_unlock", {{"passphrase", kPassphrase}}), "Cụm mật khẩu không đúng");
  EXPECT_EQ(ok("e2ee_unlock", {{"passphrase", "mới tinh tươm"}}), "on");
  use_device("C");
  EXPECT_EQ(ok("e2ee_unlock", {{"recoveryKey", recovery}}), "on");
}

// The derivation settings reach a device from the server, so it has to judge them itself. The
// passphrase given here is the right one: only the lowered memory setting can be the cause of the
// refusal. Device B is used because it holds no key yet and must derive one.
TEST_F(E2eeTest, WeakKeyDerivationOnTheServerIsRefused) {
  ok("e2ee_setup", {{"passphrase", kPassphrase}});
  Json weakened = Json::parse(*key_material());
  weakened["kdf"]["memory"] = 1024 * 1024;
  {
    // The scope ends the transaction before device B asks the server for the keys.
    auto tx = store_->begin(user_id_);
    ASSERT_TRUE((*tx)->set_keys(weakened.dump()).ok());
    ASSERT_TRUE((*tx)->commit(server::now_seconds()).ok());
  }
  use_device("B");
  EXPECT_EQ(fails("e2ee_unlock", {{"passphrase", kPassphrase}}), crypto::kWeakKdf);
  EXPECT_EQ(ok("e2ee_status"), "locked");
}

// Follows two notes from plain copies to sealed ones, then to a second device, and an edit back to
// the first.
TEST_F(E2eeTest, TheServerKeepsOnlyCiphertextAndDevicesReadTheNotes) {
  seed(Json::array({stored_note("a", "Giấy mời họp tổ", "2026-03-01T10:00:00+00:00"),
                    stored_note("b", "Kế hoạch bí mật", "2026-03-01T10:00:00+00:00")}));
  sync();  // plain, before encryption is on
  ASSERT_EQ(on_server()["a"].title, "Giấy mời họp tổ");

  ok("e2ee_setup", {{"passphrase", kPassphrase}});
  // Neither note was edited since the plain run, yet both must go up again so that sealed copies
  // replace the plain ones.
  const Json ran = sync();
  EXPECT_EQ(ran["sent"], 2);
  for (const auto& [id, note] : on_server()) {
    // The title column is blank because the title travels inside the envelope; device B gets it
    // back from there below.
    EXPECT_EQ(note.title, "") << id;
    EXPECT_TRUE(note.content.starts_with("tvx-e2ee:1:")) << note.content;
    EXPECT_EQ(note.content.find("mời"), std::string::npos);
    EXPECT_EQ(note.content.find("bí mật"), std::string::npos);
  }

  use_device("B");
  ok("e2ee_unlock", {{"passphrase", kPassphrase}});
  const Json pulled = sync();
  EXPECT_EQ(pulled["merged"], 2);
  EXPECT_EQ(pulled["unreadable"], 0);
  const Json a = ok("get_note", {{"id", "a"}});
  EXPECT_EQ(a["title"], "Giấy mời họp tổ");
  EXPECT_EQ(a["content"], "<p>Giấy mời họp tổ</p>");

  // An edit on B reaches A through the server, sealed. The server keeps seconds: the edit is made
  // once the clock has left the second of the copy B holds, so that it is the newer one there.
  const server::Seconds held_since = on_server()["b"].updated_at;
  while (server::now_seconds() <= held_since) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ok("save_note", {{"id", "b"}, {"title", "Kế hoạch mới"}, {"content", "<p>đã sửa</p>"}});
  sync();
  EXPECT_EQ(on_server()["b"].content.find("sửa"), std::string::npos);
  use_device("A");
  // A still holds its key from set-up, so it reads B's edit without unlocking again.
  sync();
  EXPECT_EQ(ok("get_note", {{"id", "b"}})["content"], "<p>đã sửa</p>");
}

// An envelope opens only for the note id and time it was sealed with. Four notes end up on the
// server: a with altered text, b with another time, d as a copy of c under a new id, and c
// untouched. So B counts three unreadable and merges one.
TEST_F(E2eeTest, AChangedEnvelopeOnTheServerIsKeptAsideAndCounted) {
  seed(Json::array({stored_note("a", "Một", "2026-03-01T10:00:00+00:00"),
                    stored_note("b", "Hai", "2026-03-01T10:00:00+00:00"),
                    stored_note("c", "Ba", "2026-03-01T10:00:00+00:00")}));
  ok("e2ee_setup", {{"passphrase", kPassphrase}});
  sync();
  // Whoever holds the server's disk: one byte of a's ciphertext, b's version, c moved onto a
  // deleted note's flag flipped back are all things the devices must notice.
  auto notes = on_server();
  server::StoredNote& a = notes["a"];
  // Puts B where an A stood and A anywhere else, so the character always really changes while the
  // length stays the same.
  a.content[a.content.size() - 5] = a.content[a.content.size() - 5] == 'A' ? 'B' : 'A';
  // One hour later than the time the note was sealed with; the envelope itself is not touched.
  notes["b"].updated_at += 3600;
  server::StoredNote moved = notes["c"];
  // Only the id of the copy changes, so its envelope is intact but belongs to another note. The
  // original c stays on the server.
  moved.client_id = "d";
  {
    auto tx = store_->begin(user_id_);
    for (const auto* note : {&a, &notes["b"], &moved}) {
      server::StoredNote changed = *note;
      changed.changed_at = server::now_seconds() + 10;
      ASSERT_TRUE((*tx)->put(changed).ok());
    }
    ASSERT_TRUE((*tx)->commit(server::now_seconds() + 10).ok());
  }
  use_device("B");
  ok("e2ee_unlock", {{"passphrase", kPassphrase}});
  const Json ran = sync();
  EXPECT_EQ(ran["unreadable"], 3) << ran.dump();
  EXPECT_EQ(ran["merged"], 1);
  EXPECT_EQ(ok("get_note", {{"id", "c"}})["title"], "Ba");
  EXPECT_EQ(ok("list_note_summaries", {{"offset", 0}, {"limit", 10}})["total"], 1) << "nothing garbled is shown";
}

// Device B meets sealed notes first without the key, then with it. Nothing may be lost on the way:
// the note it could not open must still arrive after unlocking, and its own plain note must wait
// and then go up sealed.
TEST_F(E2eeTest, ADeviceWithoutTheKeySendsNothingAndShowsNoCiphertext) {
  ok("e2ee_setup", {{"passphrase", kPassphrase}});
  seed(Json::array({stored_note("a", "Một", "2026-03-01T10:00:00+00:00")}));
  sync();

  // A device that has never heard of the encryption: its first run pulls sealed notes, keeps them
  // aside, and from then on waits for the key.
  use_device("B");
  // The answer has to repeat the mark it was given. If it moved on, the run after unlocking would
  // ask only for later changes and miss the note that could not be opened.
  const Json first = ok("sync_notes", {{"lastSyncAt", "2026-01-01 00:00:00"}});
  EXPECT_EQ(first["unreadable"], 1);
  EXPECT_EQ(first["merged"], 0);
  EXPECT_EQ(first["server_time"], "2026-01-01 00:00:00") << "the mark stays for the run after unlocking";
  seed(Json::array({stored_note("z", "Chữ thường của B", "2026-03-02T10:00:00+00:00")}));
  EXPECT_EQ(fails("sync_notes", {{"lastSyncAt", "1970-01-01 00:00:00"}}),
            "Đồng bộ tạm dừng: tài khoản này mã hóa đầu cuối, hãy mở khóa trong Cài đặt → Máy chủ đồng bộ");
  EXPECT_FALSE(on_server().contains("z")) << "no plain note left the device";
  ok("e2ee_unlock", {{"passphrase", kPassphrase}});
  // Uses the unmoved mark: z goes up, now sealed, and a comes down and opens.
  const Json unlocked = ok("sync_notes", {{"lastSyncAt", "2026-01-01 00:00:00"}});
  EXPECT_EQ(unlocked["sent"], 1);
  EXPECT_EQ(unlocked["merged"], 1) << "the note kept aside comes now";
  EXPECT_EQ(ok("get_note", {{"id", "a"}})["title"], "Một");
  EXPECT_TRUE(on_server()["z"].content.starts_with("tvx-e2ee:"));
}

// Here the device learns of the encryption from the server's refusal, not from a pulled note. The
// two runs fail with different texts: the first carries the server's refusal of the plain note,
// the second is the device's own pause.
TEST_F(E2eeTest, AServerThatRefusesPlainNotesMakesTheNextRunPause) {
  // Made with `user add --encrypted`, or switched by a device whose notes have not come yet.
  {
    auto tx = store_->begin(user_id_);
    // A key_id alone is enough for the server to treat the account as encrypted. No device can
    // unlock it, and this test needs none to.
    ASSERT_TRUE((*tx)->set_keys(R"({"key_id":"0123456789abcdef"})").ok());
    ASSERT_TRUE((*tx)->commit(server::now_seconds()).ok());
  }
  seed(Json::array({stored_note("a", "Chữ thường", "2026-03-01T10:00:00+00:00")}));
  EXPECT_EQ(fails("sync_notes", {{"lastSyncAt", "1970-01-01 00:00:00"}}),
            "Tài khoản này mã hóa đầu cuối: máy chủ chỉ nhận ghi chú đã mã hóa (tiêu đề trống, nội dung là bản mã)");
  EXPECT_TRUE(on_server().empty());
  EXPECT_EQ(fails("sync_notes", {{"lastSyncAt", "1970-01-01 00:00:00"}}),
            "Đồng bộ tạm dừng: tài khoản này mã hóa đầu cuối, hãy mở khóa trong Cài đặt → Máy chủ đồng bộ");
}

// Follows one picture from upload on A, through the server's folder, to an opened copy on B, and
// then checks that device C, which has no key, can neither send nor open one.
TEST_F(E2eeTest, ImagesGoUpSealedAndOpenIntoTheImagesFolderOfTheOtherDevice) {
  ok("e2ee_setup", {{"passphrase", kPassphrase}});
  const Json answer = upload(kPng);
  ASSERT_EQ(answer["success"], true) << answer.dump();
  const std::string url = answer["url"];
  // Yields a name only for the address of a sealed image under this server's api_base, so this
  // also checks the form of the address that the upload answered.
  ASSERT_TRUE(sealed_image_name(url, env_.api_base)) << url;
  const auto files = server_files();
  ASSERT_EQ(files.size(), 1U);
  const std::string stored = read_bytes(files[0]);
  // The marker stands in front of the sealed bytes; neither the PNG signature nor the text at the
  // end of kPng may show through.
  EXPECT_TRUE(stored.starts_with(crypto::kImageMarker));
  EXPECT_EQ(stored.find("PNG"), std::string::npos);
  EXPECT_EQ(stored.find("con mèo"), std::string::npos);

  seed(Json::array({image_note("p", url)}));
  sync();
  use_device("B");
  ok("e2ee_unlock", {{"passphrase", kPassphrase}});
  // The sync run itself fetches and opens the picture, so image_local_path is already set before
  // open_sealed_image is called.
  const Json ran = sync();
  EXPECT_EQ(ran["images_missing"], 0) << ran.dump();
  const Json note = ok("get_note", {{"id", "p"}});
  EXPECT_EQ(note["image_url"], url) << "the address stays what travels between devices";
  ASSERT_TRUE(note["image_local_path"].is_string()) << note.dump();
  const std::filesystem::path local = note["image_local_path"].get<std::string>();
  EXPECT_EQ(local.parent_path(), app_dir() / "images");
  EXPECT_EQ(read_bytes(local), kPng);
  EXPECT_EQ(ok("open_sealed_image", {{"url", url}}), note["image_local_path"]) << "opened once, kept";
  EXPECT_EQ(ok("read_image_as_base64", {{"path", note["image_local_path"]}}), base64_encode(kPng));

  // A device without the key uploads nothing and says why; the page keeps the image local.
  use_device("C");
  EXPECT_EQ(ok("e2ee_status"), "locked");
  // The refusal comes before anything is stored: the server still has the single file from device
  // A at the end.
  EXPECT_EQ(fails("upload_image", {{"imageBase64", base64_encode(kPng)}, {"filename", "a.png"}}),
            sealed_image_texts::kLocked);
  EXPECT_EQ(fails("open_sealed_image", {{"url", url}}), sealed_image_texts::kNoKey);
  EXPECT_EQ(server_files().size(), 1U);
}

TEST_F(E2eeTest, APlainAccountUploadsTheImageAsItIs) {
  const Json answer = upload(kPng);
  ASSERT_EQ(answer["success"], true) << answer.dump();
  EXPECT_TRUE(answer["url"].get<std::string>().ends_with(".png"));
  ASSERT_EQ(server_files().size(), 1U);
  EXPECT_EQ(read_bytes(server_files()[0]), kPng);
  // The missing key is reported ahead of the address: with a key held, a .png address is answered
  // with kNotOurs instead.
  EXPECT_EQ(fails("open_sealed_image", {{"url", answer["url"]}}), sealed_image_texts::kNoKey);
}

// One picture is damaged on the server and another is deleted. Both notes must still merge with
// their text, each counted under images_missing and left without a local path.
TEST_F(E2eeTest, ASealedImageThatDoesNotOpenLeavesTheNoteWithoutItAndTheSyncGoesOn) {
  ok("e2ee_setup", {{"passphrase", kPassphrase}});
  const std::string changed_url = upload(kPng)["url"];
  std::filesystem::path changed_file;
  // Notes the file of the first upload while it is the only one. After the second upload,
  // whichever file differs from it must be the second, and that one is removed.
  for (const auto& file : server_files()) changed_file = file;
  const std::string gone_url = upload(kPng)["url"];
  for (const auto& file : server_files())
    if (file != changed_file) std::filesystem::remove(file);
  std::string bytes = read_bytes(changed_file);
  // Flips a single bit near the end and leaves the marker and the length as they were, so the file
  // still looks like a sealed image until it is opened.
  bytes[bytes.size() - 2] ^= 0x20;
  testing::write_file(changed_file, bytes);

  seed(Json::array({image_note("changed", changed_url), image_note("gone", gone_url)}));
  sync();
  use_device("B");
  ok("e2ee_unlock", {{"passphrase", kPassphrase}});
  const Json ran = sync();
  EXPECT_EQ(ran["merged"], 2) << ran.dump();
  EXPECT_EQ(ran["images_missing"], 2);
  for (const char* id : {"changed", "gone"}) {
    const Json note = ok("get_note", {{"id", id}});
    EXPECT_EQ(note["title"], "Ảnh ghi chú");
    EXPECT_TRUE(note["image_local_path"].is_null()) << id;
  }
  // The two causes keep separate texts: a file that came but does not open, and a file that could
  // not be fetched.
  EXPECT_EQ(fails("open_sealed_image", {{"url", changed_url}}), sealed_image_texts::kUnreadable);
  EXPECT_EQ(fails("open_sealed_image", {{"url", gone_url}}), sealed_image_texts::kDownloadFailed);
  std::error_code ec;
  // is_empty sets the error code when the images folder was never made, and that counts as a pass
  // as well.
  EXPECT_TRUE(std::filesystem::is_empty(app_dir() / "images", ec) || ec) << "nothing unopened is written";
}

// Covers four addresses: one with too large an answer, one that redirects, one on another host and
// one that does not name a sealed image. The first two are asked for and fail; the last two must
// be refused from the address alone.
TEST_F(E2eeTest, OnlyTheServersOwnAddressIsFetchedAndWithinBounds) {
  // A server that hands out what it likes, made the account synced with and unlocked here.
  testing::LoopbackServer server;
  env_.api_base = server.url("/api");
  // The scripted server has no keys path, so set-up cannot run here. Marking the account and
  // holding a key by hand gets the calls past the check for a missing key, to the checks on
  // address and size.
  const auto account = current_e2ee_account(env_);
  ASSERT_TRUE(account.ok());
  ASSERT_TRUE(mark_account_encrypted(env_, *account).ok());
  const std::string key = crypto::fresh_data_key();
  hold_data_key(env_, *account, key);
  const std::string name = "/v1/files/0123456789abcdef0123456789abcdef.tvx";
  // Ten bytes over the limit, so the size is the only thing that can stop it.
  server.answer("/api" + name, {200, std::string(kMaxSealedImageBytes + 10, 'x'), "application/octet-stream"});
  const std::string moved = "/v1/files/00000000000000000000000000000000.tvx";
  // The redirect points away from the server, so it must end as a failed download.
  server.answer("/api" + moved, {302, "", "text/plain", {{"Location", "http://127.0.0.2:1/x"}}});

  EXPECT_EQ(fails("open_sealed_image", {{"url", server.url("/api" + name)}}), sealed_image_texts::kTooLarge);
  EXPECT_EQ(fails("open_sealed_image", {{"url", server.url("/api" + moved)}}), sealed_image_texts::kDownloadFailed);
  // Taken after the two real fetches; the count must not grow during the refusals that follow.
  const auto before = server.requests().size();
  EXPECT_EQ(fails("open_sealed_image", {{"url", "http://127.0.0.2:9/api" + name}}), sealed_image_texts::kNotOurs);
  EXPECT_EQ(fails("open_sealed_image", {{"url", server.url("/api/v1/files/x.png")}}), sealed_image_texts::kNotOurs);
  EXPECT_EQ(server.requests().size(), before) << "nothing else is asked for";
}

TEST_F(E2eeTest, ThePageCannotReachTheKeysEntries) {
  // Reading, writing and deleting are all refused for a name of this kind. The value is passed to
  // all three so that one loop serves them.
  for (const char* command : {"secret_get", "secret_set", "secret_delete"}) {
    EXPECT_EQ(fails(command, {{"name", "e2ee_data_key_x"}, {"value", "v"}}), "Không được phép dùng khóa này");
  }
}

// A service may answer the keys path with 404 and a web page. That must be told apart from an
// account with encryption off, or set-up would be offered where it cannot work.
TEST_F(E2eeTest, AServiceWithoutKeysIsNotOursToEncryptOn) {
  testing::LoopbackServer vendor;
  vendor.answer("/api/v1/keys", {404, "<html>Not Found</html>", "text/html"});
  env_.api_base = vendor.url("/api");
  EXPECT_EQ(fails("e2ee_status"), "Máy chủ này không hỗ trợ mã hóa đầu cuối");
  EXPECT_EQ(fails("e2ee_setup", {{"passphrase", kPassphrase}}), "Máy chủ này không hỗ trợ mã hóa đầu cuối");
  // Same server, different error: a missing session is reported ahead of the missing support.
  env_.session_token = [] { return std::optional<std::string>(); };
  EXPECT_EQ(fails("e2ee_status"), "Chưa có mã phiên của máy chủ đồng bộ: không thể dùng mã hóa đầu cuối");
}

}  // namespace
}  // namespace tovalnex
