/*
 * Moves images between the page, the cloud and the local images folder, sealing them on the way up
 * and opening them on the way down for an encrypted account. Both commands start from account_key,
 * which tells a plain account from a locked one. A download runs through fetch_sealed_image: the
 * address is checked, the folder is searched, and only then are the bytes fetched, opened,
 * recognised as an image and written. fetch_pulled_images takes the same path for each sealed
 * image of a sync run, so a copy written by one caller serves the other.
 */
#include "core/commands/sync/sealed_images.hpp"

#include <system_error>

#include "core/base/base64.hpp"
#include "core/base/durable_file.hpp"
#include "core/base/utf8.hpp"
#include "core/bridge/command_table.hpp"
#include "core/commands/crypto/note_envelope.hpp"
#include "core/commands/files/image_files.hpp"
#include "core/commands/net/cloud_api.hpp"
#include "core/commands/net/cloud_server.hpp"
#include "core/commands/net/http_client.hpp"
#include "core/commands/sync/e2ee_account.hpp"

namespace tovalnex {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kFilesPath = "/v1/files/";
constexpr std::string_view kSealedSuffix = ".tvx";
constexpr std::size_t kNameHexDigits = 32;
// Shared by the writer (fetch_sealed_image) and the lookup (opened_copy); if the two differed,
// copies would be fetched again on every call.
constexpr std::string_view kLocalPrefix = "sealed_";
// Must hold every extension image_extension can return: a type missing here would be written but
// not found by opened_copy afterwards.
constexpr const char* kImageExtensions[] = {"png", "jpg", "gif", "webp"};

bool is_lower_hex(std::string_view text) {
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The image type by its first bytes; the page shows nothing else.
std::optional<std::string> image_extension(std::string_view bytes) {
  if (bytes.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8))) return "png";
  if (bytes.starts_with("\xFF\xD8\xFF")) return "jpg";
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return "gif";
  // RIFF also wraps other formats such as WAV, so bytes 8 to 11 must name WEBP; bytes 4 to 7 hold
  // a length and are skipped. The size test comes first because substr(8, 4) throws on fewer than
  // 8 bytes.
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return "webp";
  return std::nullopt;
}

fs::path images_folder(const fs::path& app_dir) { return app_dir / kImagesFolder; }

// The opened copy of a sealed image already in the folder, whatever its type.
std::optional<fs::path> opened_copy(const fs::path& images, std::string_view hex) {
  for (const char* extension : kImageExtensions) {
    const fs::path candidate = images / path_from_text(std::string(kLocalPrefix) + std::string(hex) + "." + extension);
    std::error_code ec;
    // The error_code overload makes a file that cannot be examined count as absent instead of
    // throwing.
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

// The account's data key when the account synced with is encrypted and unlocked here.
struct AccountKey {
  // True with no data_key means locked: upload_image refuses then, while a plain account (false,
  // no key) uploads the image as it came.
  bool encrypted = false;
  std::optional<std::string> data_key;
};

AccountKey account_key(const Environment& env) {
  auto account = current_e2ee_account(env);
  if (!account.ok() || !account_marked_encrypted(env, *account)) return {};
  return {true, held_data_key(env, *account)};
}

CommandResult upload_image(CallContext& call) {
  TOVALNEX_TRY(auto image, call.args.text("imageBase64"));
  TOVALNEX_TRY(auto filename, call.args.text("filename"));
  const AccountKey key = account_key(call.env);
  if (key.encrypted) {
    // Refused here, before anything travels: the page keeps the image local, as when offline.
    if (!key.data_key) return CommandResult::error(sealed_image_texts::kLocked);
    TOVALNEX_TRY(image, sealed_upload_base64(image, *key.data_key));
  }
  // The session_token callback may be unset; the upload then goes without a token.
  const auto token = call.env.session_token ? call.env.session_token() : std::nullopt;
  TOVALNEX_TRY(auto reply, upload_image_to_cloud(cloud_api_base(call.env), image, filename, token,
                                                 {call.env.connect_timeout, call.env.stall_timeout}));
  return CommandResult::json(reply);
}

CommandResult open_sealed_image(CallContext& call) {
  TOVALNEX_TRY(auto url, call.args.text("url"));
  const AccountKey key = account_key(call.env);
  if (!key.data_key) return CommandResult::error(sealed_image_texts::kNoKey);
  TOVALNEX_TRY(const fs::path path, fetch_sealed_image(call.env, url, *key.data_key));
  return CommandResult::json(path_to_text(path));
}

}  // namespace

std::optional<std::string> sealed_image_name(std::string_view url, std::string_view api_base) {
  // Every text starts with an empty one, so an empty base would match any address and is refused
  // first.
  if (api_base.empty() || !url.starts_with(api_base)) return std::nullopt;
  url.remove_prefix(api_base.size());
  if (!url.starts_with(kFilesPath)) return std::nullopt;
  url.remove_prefix(kFilesPath.size());
  // What remains must be exactly 32 + 4 = 36 characters, so a query, a fragment or a further path
  // segment gives nothing. With the hex check below, the name holds no separators and can go into
  // a local file name.
  if (url.size() != kNameHexDigits + kSealedSuffix.size() || !url.ends_with(kSealedSuffix)) return std::nullopt;
  if (!is_lower_hex(url.substr(0, kNameHexDigits))) return std::nullopt;
  return std::string(url);
}

Result<OpenedImage> open_downloaded_image(std::string_view sealed, std::string_view data_key) {
  // Needed besides the download's own bound, which is one byte wider: a body of 33,554,433 bytes
  // fits that one and is refused here.
  if (sealed.size() > kMaxSealedImageBytes) return make_error(sealed_image_texts::kTooLarge);
  auto opened = crypto::open_image(sealed, data_key);
  if (!opened.ok()) return make_error(sealed_image_texts::kUnreadable);
  // The type can be read only after opening, since the sealed bytes do not show it. It is taken
  // before the bytes are moved into the result.
  auto extension = image_extension(*opened);
  if (!extension) return make_error(sealed_image_texts::kNotImage);
  return OpenedImage{std::move(*opened), std::move(*extension)};
}

Result<std::string> sealed_upload_base64(std::string_view image_base64, std::string_view data_key) {
  auto bytes = base64_decode(base64_payload(image_base64));
  if (!bytes.ok()) return make_error("Base64 decode error: " + bytes.error());
  return base64_encode(crypto::seal_image(*bytes, data_key));
}

Result<fs::path> fetch_sealed_image(const Environment& env, std::string_view url, std::string_view data_key) {
  const auto name = sealed_image_name(url, cloud_api_base(env));
  if (!name) return make_error(sealed_image_texts::kNotOurs);
  // A view into `name`, which must stay alive as long as `hex` is used.
  const std::string_view hex = std::string_view(*name).substr(0, kNameHexDigits);
  TOVALNEX_TRY(const fs::path app_dir, resolve_app_data_dir(env));
  const fs::path images = images_folder(app_dir);
  // An earlier copy is answered without the network and without using data_key.
  if (auto existing = opened_copy(images, hex)) return *existing;

  HttpRequest request;
  request.url = std::string(url);
  request.get = true;
  request.timeouts = {env.connect_timeout, env.stall_timeout};
  // One byte past the bound tells an oversize file from one just at it.
  request.max_body_bytes = kMaxSealedImageBytes + 1;
  auto fetched = http_post(request);
  if (!fetched.ok()) {
    if (fetched.failure().over_limit) return make_error(sealed_image_texts::kTooLarge);
    return make_error(sealed_image_texts::kDownloadFailed);
  }
  // Without this, the body of an error page would go on to be opened and be reported as a wrong
  // key or a changed file.
  if (fetched->status != 200) return make_error(sealed_image_texts::kDownloadFailed);
  TOVALNEX_TRY(const OpenedImage image, open_downloaded_image(fetched->body, data_key));

  std::error_code ec;
  fs::create_directories(images, ec);
  // create_directories sets no error for a folder that already exists, so only a real failure ends
  // here.
  if (ec || !fs::is_directory(images)) return make_error("Failed to create images dir");
  const fs::path target = images / path_from_text(std::string(kLocalPrefix) + std::string(hex) + "." + image.extension);
  // Written aside and renamed into place: a reader never meets half an image.
  if (auto written = replace_file_durably(target, image.bytes); !written.ok())
    return make_error("Failed to write image: " + written.error());
  return target;
}

std::size_t fetch_pulled_images(const Environment& env, std::vector<Note>& pulled, std::string_view data_key) {
  const std::string base = cloud_api_base(env);
  std::size_t failed = 0;
  for (Note& note : pulled) {
    // Runs after open_pulled, because a sealed note's address is inside its envelope until then.
    // Notes skipped here do not count as failed.
    if (note.is_deleted || !note.image_url || !sealed_image_name(*note.image_url, base)) continue;
    // A failure is counted and the loop goes on. Two notes with the same image cost one download:
    // the second finds the copy the first one wrote.
    auto path = fetch_sealed_image(env, *note.image_url, data_key);
    if (path.ok())
      note.image_local_path = path_to_text(*path);
    else
      ++failed;
  }
  return failed;
}

void register_sealed_image_commands(CommandTable& table) {
  // Both commands wait on the network, hence the worker.
  table.add("upload_image", Runs::worker, upload_image, OnClose::abandon);
  table.add("open_sealed_image", Runs::worker, open_sealed_image, OnClose::abandon);
}

}  // namespace tovalnex
