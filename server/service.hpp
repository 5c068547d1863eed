#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/base/json.hpp"
#include "server/request_reader.hpp"
#include "server/store.hpp"

namespace tovalnex::server {

// The texts every client sees.
namespace texts {
inline constexpr const char* kBadSession = "Phiên đăng nhập không hợp lệ";
inline constexpr const char* kNotJson = "Dữ liệu gửi lên không phải JSON hợp lệ";
inline constexpr const char* kNotObject = "Dữ liệu gửi lên phải là một đối tượng JSON";
inline constexpr const char* kTooDeep = "Dữ liệu gửi lên lồng nhau quá sâu";
inline constexpr const char* kBadRequest = "Yêu cầu HTTP không hợp lệ";
inline constexpr const char* kUriTooLong = "Địa chỉ yêu cầu quá dài";
inline constexpr const char* kHeadersTooLarge = "Phần đầu yêu cầu quá lớn";
inline constexpr const char* kCompressed = "Máy chủ không nhận dữ liệu nén";
inline constexpr const char* kTooSlow = "Yêu cầu gửi lên quá chậm";
inline constexpr const char* kBadHost = "Tên máy (Host) của yêu cầu không hợp lệ";
inline constexpr const char* kNotImplemented = "Máy chủ không hỗ trợ cách gửi dữ liệu này";
inline constexpr const char* kBadProduct = "Mã sản phẩm không hợp lệ";
inline constexpr const char* kUnknownAction = "Thao tác không được hỗ trợ";
inline constexpr const char* kTooLarge = "Dữ liệu gửi lên quá lớn";
inline constexpr const char* kNotFound = "Không tìm thấy";
inline constexpr const char* kServerError = "Lỗi máy chủ, vui lòng thử lại sau";
inline constexpr const char* kServerBusy = "Máy chủ đang bận, vui lòng thử lại sau ít phút";
inline constexpr const char* kNotImage = "Tệp tải lên không phải ảnh PNG, JPEG, GIF hoặc WebP";
inline constexpr const char* kBadBase64 = "Dữ liệu ảnh không phải base64 hợp lệ";
inline constexpr const char* kImageTooLarge = "Ảnh quá lớn";
inline constexpr const char* kSynced = "Đồng bộ thành công";
inline constexpr const char* kDeleted = "Đã xóa ghi chú";
inline constexpr const char* kUploaded = "Đã tải ảnh lên";
inline constexpr const char* kOnlySealedNotes =
    "Tài khoản này mã hóa đầu cuối: máy chủ chỉ nhận ghi chú đã mã hóa (tiêu đề trống, nội dung là bản mã)";
inline constexpr const char* kOnlySealedImages = "Tài khoản này mã hóa đầu cuối: máy chủ chỉ nhận ảnh đã mã hóa";
inline constexpr const char* kNotEncrypted = "Tài khoản này chưa bật mã hóa đầu cuối";
inline constexpr const char* kOtherDataKey =
    "Khóa mã hóa gửi lên khác khóa của tài khoản: máy chủ giữ khóa cũ để không mất ghi chú";
inline constexpr const char* kKeysSaved = "Đã lưu khóa mã hóa";
inline constexpr const char* kCompacted = "Đã dọn sạch cơ sở dữ liệu";
inline constexpr const char* kCompactedRecently = "Cơ sở dữ liệu vừa được dọn, hãy thử lại sau ít phút";
}  // namespace texts

struct Reply {
  int status = 200;
  Json body;
};

// `success` false with a message.
Reply failure_reply(int status, std::string message);

struct ServiceOptions {
  // The folder of image files. New images go there too, unless the database keeps them.
  std::filesystem::path files_dir;
  // New images go into the database: servers that share it then share them, with no state of their own.
  bool images_in_database = false;
  std::size_t max_image_bytes = 10 * 1024 * 1024;
  // One pull brings at most this much (whole seconds of changes, so sometimes more); the answer
  // says `more` and the client pulls again for the rest.
  PullLimit pull_limit{2'000, std::size_t{16} * 1024 * 1024};
  // The server's clock; tests set it to make two requests fall in the same second.
  std::function<Seconds()> clock;
};

struct ImageFile {
  std::filesystem::path path;  // when `bytes` is empty
  std::string media_type;
  std::optional<std::string> bytes;  // an image the database keeps
};

// The protocol, apart from HTTP: JSON text in, status and JSON out. Thread-safe.
class Service {
 public:
  Service(Store& store, ServiceOptions options);

  // POST /api/v1/notes: action "sync" or "delete".
  Reply notes(std::string_view body);
  // POST /api/v1/upload; `public_base` is the scheme and host the client reached ("http://h:p").
  Reply upload(std::string_view body, const std::string& public_base);
  // POST /api/v1/keys: action "get", "put" or "compact" (end-to-end encryption of the account).
  Reply keys(std::string_view body);
  // GET /api/v1/files/NAME.
  std::optional<ImageFile> image(std::string_view name);

 private:
  struct Request {
    Envelope envelope;
    std::int64_t user_id;
  };
  // The body's envelope and its user, or the reply that refuses the request. Only the envelope
  // is read before the sender is known.
  std::variant<Request, Reply> open_request(std::string_view text);
  // The user of the envelope's session token, or the reply that refuses it.
  std::variant<std::int64_t, Reply> authenticate(const Envelope& envelope);
  Reply sync(std::int64_t user_id, std::string_view text, std::size_t note_count);
  Reply remove(std::int64_t user_id, const Envelope& envelope);
  // The transactions themselves, run again once when the database lost them.
  template <class Attempt>
  Reply retrying(Attempt attempt);
  Reply sync_transaction(std::int64_t user_id, Seconds since, std::vector<StoredNote>& sent);
  Reply record_image(std::int64_t user_id, bool sealed, const std::string& name, const std::string& media_type,
                     std::int64_t size, std::optional<std::string_view> bytes);
  Reply remove_transaction(std::int64_t user_id, const std::string& client_id);
  Reply put_keys(std::int64_t user_id, const Json& keys);
  Reply compact();

  Store& store_;
  ServiceOptions options_;
  // A compaction rewrites the whole notes table (VACUUM FULL locks it on PostgreSQL): any encrypted
  // account may ask for one, but one every kCompactionInterval at most, whoever asks.
  std::mutex compaction_mutex_;
  std::optional<Seconds> last_compaction_;
};

}  // namespace tovalnex::server
