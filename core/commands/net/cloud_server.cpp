/*
 * Checks, keeps and answers the base address for cloud requests. An address passes the same check
 * whether it comes from the saved file or from a caller, so the saved value held in memory is
 * always normalized. The mutex guards that value; the environment's and the built-in address are
 * fixed at construction and need no lock.
 */
#include "core/commands/net/cloud_server.hpp"

#include "core/base/durable_file.hpp"
#include "core/base/json.hpp"
#include "core/base/os_error.hpp"
#include "core/bridge/environment.hpp"

namespace tovalnex {

Result<std::string> normalize_server_address(std::string_view text) {
  std::string address(text);
  while (!address.empty() && address.back() == '/') address.pop_back();
  std::string_view rest;
  if (address.starts_with("http://"))
    rest = std::string_view(address).substr(7);
  else if (address.starts_with("https://"))
    rest = std::string_view(address).substr(8);
  else
    return make_error(kBadServerAddress);
  std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  // The host still carries its port here, so a leading ':' means a port with no host; an '@' would
  // mean a user name or password.
  if (host.empty() || host.starts_with(':') || host.find('@') != std::string_view::npos)
    return make_error(kBadServerAddress);
  for (unsigned char c : address) {
    if (c <= 0x20 || c == 0x7f) return make_error(kBadServerAddress);
  }
  return address;
}

CloudServer::CloudServer(std::filesystem::path file, std::string builtin_base,
                         std::optional<std::string> environment_base)
    : file_(std::move(file)), builtin_(std::move(builtin_base)), environment_(std::move(environment_base)) {
  auto bytes = read_file_bytes(file_, std::uint64_t{64} * 1024);
  if (!bytes) return;
  // Parsing without exceptions gives a discarded value for bad text, which then fails the object
  // test.
  Json saved = Json::parse(*bytes, nullptr, false);
  if (!saved.is_object() || !saved.contains("base") || !saved["base"].is_string()) return;
  auto address = normalize_server_address(saved["base"].get<std::string>());
  if (address) saved_ = std::move(*address);
}

std::string CloudServer::base() const {
  if (environment_) return *environment_;
  std::lock_guard lock(mutex_);
  return saved_ ? *saved_ : builtin_;
}

bool CloudServer::custom() const {
  if (environment_) return false;
  std::lock_guard lock(mutex_);
  return saved_.has_value();
}

Status CloudServer::save(std::string_view address) {
  // Held through the file work, so that the file and the value in memory change together.
  std::lock_guard lock(mutex_);
  if (address.empty()) {
    std::error_code error;
    // Removing a file that does not exist is no error, so resetting twice succeeds.
    std::filesystem::remove(file_, error);
    if (error) return make_error(os_error_text(error));
    saved_.reset();
    return {};
  }
  TOVALNEX_TRY(auto normalized, normalize_server_address(address));
  std::error_code made;
  std::filesystem::create_directories(file_.parent_path(), made);
  Json content = Json::object();
  content["base"] = normalized;
  if (Status written = replace_file_durably(file_, content.dump(2)); !written) return written;
  saved_ = std::move(normalized);
  return {};
}

std::string cloud_api_base(const Environment& env) {
  return env.cloud_server ? env.cloud_server->base() : env.api_base;
}

}  // namespace tovalnex
