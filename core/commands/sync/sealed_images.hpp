#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/commands/store/note.hpp"

namespace tovalnex {

struct Environment;

namespace sealed_image_texts {
inline constexpr const char* kLocked =
    "Ảnh chưa tải lên: tài khoản này mã hóa đầu cuối và chưa mở khóa (Cài đặt → Máy chủ đồng bộ); ảnh được giữ trên "
    "máy này";
inline constexpr const char* kNotOurs = "Ảnh mã hóa không thuộc máy chủ đồng bộ đang dùng";
inline constexpr const char* kNoKey = "Không mở được ảnh mã hóa: tài khoản chưa mở khóa";
inline constexpr const char* kTooLarge = "Không mở được ảnh mã hóa: tệp tải về quá lớn";
inline constexpr const char* kUnreadable = "Không mở được ảnh mã hóa: sai khóa hoặc tệp đã bị thay đổi";
inline constexpr const char* kNotImage = "Không mở được ảnh mã hóa: bên trong không phải ảnh PNG, JPEG, GIF hoặc WebP";
inline constexpr const char* kDownloadFailed = "Không tải được ảnh mã hóa từ máy chủ";
}  // namespace sealed_image_texts

// A sealed download larger than this is not read on: the server takes images of 10 MiB by default,
// and the page's pastes are far smaller.
inline constexpr std::size_t kMaxSealedImageBytes = std::size_t{32} * 1024 * 1024;

// The stored name ("HEX.tvx", 32 hex digits) when `url` is a sealed image served by the server at
// `api_base` (".../api"): exactly api_base + "/v1/files/" + name, nothing added. Nothing else is
// ever fetched, so a note cannot make the app call another address.
std::optional<std::string> sealed_image_name(std::string_view url, std::string_view api_base);

struct OpenedImage {
  std::string bytes;
  std::string extension;  // png, jpg, gif or webp
};

// The image inside downloaded bytes: at most kMaxSealedImageBytes, sealed under `data_key`,
// unchanged, and an image once opened.
Result<OpenedImage> open_downloaded_image(std::string_view sealed, std::string_view data_key);

// The upload's base64 for an encrypted account: the page's image (a data: URL or base64) sealed.
Result<std::string> sealed_upload_base64(std::string_view image_base64, std::string_view data_key);

// The opened image of `url` in the images folder ("sealed_HEX.EXT"), fetched and written there
// unless an earlier call already did. Blocks on the network: workers only.
Result<std::filesystem::path> fetch_sealed_image(const Environment& env, std::string_view url,
                                                 std::string_view data_key);

// For pulled notes of an encrypted account, once opened: each image note whose address is a sealed
// image of this server gets the opened copy as its local path. Answers how many could not be
// fetched or opened; those notes are merged without a local image.
std::size_t fetch_pulled_images(const Environment& env, std::vector<Note>& pulled, std::string_view data_key);

class CommandTable;

// upload_image (sealed for an encrypted account), open_sealed_image.
void register_sealed_image_commands(CommandTable& table);

}  // namespace tovalnex
