#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace tovalnex {

// The file in the app data directory that keeps an address chosen in the app.
inline constexpr const char* kCloudServerFile = "cloud_server.json";
inline constexpr const char* kBadServerAddress =
    "Địa chỉ máy chủ không hợp lệ: cần một URL http:// hoặc https:// (ví dụ http://127.0.0.1:8787/api)";

// An http or https URL with a host and no white space, without its trailing slashes; anything
// else is kBadServerAddress.
Result<std::string> normalize_server_address(std::string_view text);

// The cloud API base address the requests use, which the page may change at run time: the
// environment's TOVALNEX_API_BASE when set, otherwise the address saved in the app, otherwise the
// built-in one. Safe to use from any thread: network commands read it on workers.
class CloudServer {
 public:
  // Reads the saved address from `file`, if any (an unreadable or invalid file counts as none).
  CloudServer(std::filesystem::path file, std::string builtin_base, std::optional<std::string> environment_base);

  std::string base() const;
  // A saved address is what requests use now.
  bool custom() const;
  bool from_environment() const { return environment_.has_value(); }

  // Saves `address` (normalized) durably, or removes the saved one when it is empty; the next
  // request uses it. On failure nothing changes.
  Status save(std::string_view address);

 private:
  std::filesystem::path file_;
  std::string builtin_;
  std::optional<std::string> environment_;
  mutable std::mutex mutex_;
  std::optional<std::string> saved_;
};

struct Environment;

// The base address the next cloud request goes to: the run-time choice when the host offers one,
// otherwise env.api_base.
std::string cloud_api_base(const Environment& env);

}  // namespace tovalnex
