#pragma once

#include <optional>
#include <string>

#include "core/base/json.hpp"
#include "core/base/result.hpp"
#include "core/commands/net/http_client.hpp"

namespace tovalnex {

inline constexpr const char* kProductCode = "TOVALNEX";

// The page's body with product_code and session_token set by the core (a null body counts as {}).
Json complete_cloud_body(Json body, const std::optional<std::string>& session_token);

// POSTs the completed body as compact JSON to api_base + "/" + endpoint and answers the service's
// JSON reply on 2xx; otherwise one of the error texts the page knows (Network error, Parse error,
// the 401/403 message or "Lỗi xác thực", "Kết nối bị can thiệp (...)").
Result<Json> post_to_cloud(const std::string& api_base, const std::string& endpoint, Json body,
                           const std::optional<std::string>& session_token, const HttpTimeouts& timeouts = {});

// As post_to_cloud, for a body the caller has already written as compact JSON, product_code and
// session_token included: large messages are written once, straight from the notes.
Result<Json> post_text_to_cloud(const std::string& api_base, const std::string& endpoint, std::string body,
                                const HttpTimeouts& timeouts = {});

// As post_to_cloud, but the JSON reply is answered whatever the status (a service that describes
// its refusals in the JSON itself).
Result<Json> post_reading_any_status(const std::string& api_base, const std::string& endpoint, Json body,
                                     const std::optional<std::string>& session_token,
                                     const HttpTimeouts& timeouts = {});

// Text answered when an upload is asked for while no one is signed in.
inline constexpr const char* kNoSessionForUpload = "Chưa đăng nhập: không có phiên làm việc để tải ảnh lên";

// POSTs an image (as the page's data: URL or base64 text, unchanged) to api_base + "/v1/upload"
// and answers the JSON reply whatever the status; the page judges it by `success`.
Result<Json> upload_image_to_cloud(const std::string& api_base, const std::string& image_base64,
                                   const std::string& filename, const std::optional<std::string>& session_token,
                                   const HttpTimeouts& timeouts = {});

}  // namespace tovalnex
