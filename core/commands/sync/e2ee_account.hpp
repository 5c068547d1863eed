#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/base/json.hpp"
#include "core/base/result.hpp"

namespace tovalnex {

struct Environment;

// Data keys unlocked in this session, by account name: the only copy when the machine has no
// credential store, and spares a credential store read per sync otherwise.
class UnlockedKeys {
 public:
  std::optional<std::string> find(const std::string& account) const;
  void keep(const std::string& account, const std::string& data_key);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> keys_;
};

namespace e2ee_texts {
inline constexpr const char* kNoSession = "Chưa có mã phiên của máy chủ đồng bộ: không thể dùng mã hóa đầu cuối";
inline constexpr const char* kLocked =
    "Đồng bộ tạm dừng: tài khoản này mã hóa đầu cuối, hãy mở khóa trong Cài đặt → Máy chủ đồng bộ";
inline constexpr const char* kNotOurServer = "Máy chủ này không hỗ trợ mã hóa đầu cuối";
// What tovalnex-server answers to plain notes sent to an encrypted account.
inline constexpr const char* kServerTakesOnlySealed =
    "Tài khoản này mã hóa đầu cuối: máy chủ chỉ nhận ghi chú đã mã hóa (tiêu đề trống, nội dung là bản mã)";
}  // namespace e2ee_texts

// The server account the app syncs with now (address and session token), as end-to-end encryption
// knows it: by a hash, so that neither the token nor the address is written anywhere.
struct E2eeAccount {
  std::string server;
  std::string token;
  std::string name;  // 32 hex digits
};

Result<E2eeAccount> current_e2ee_account(const Environment& env);

// Whether this machine knows the account to be encrypted (it set it up, unlocked it, or was told
// by the server). Kept in the app data folder beside the notes: names only, no key.
bool account_marked_encrypted(const Environment& env, const E2eeAccount& account);
Status mark_account_encrypted(const Environment& env, const E2eeAccount& account);
// Set when this machine turned encryption on: once its notes have gone up sealed, the server is
// asked to rewrite its database so that no freed page keeps the plain copies.
bool compaction_pending(const Environment& env, const E2eeAccount& account);
Status set_compaction_pending(const Environment& env, const E2eeAccount& account, bool pending);

// The account's data key: from this session's memory, else the system credential store.
std::optional<std::string> held_data_key(const Environment& env, const E2eeAccount& account);
// Keeps the key in the credential store and in memory. Without a credential store (or when it
// fails) in memory only: answers false then, for the warning that it lasts this session only.
bool hold_data_key(const Environment& env, const E2eeAccount& account, const std::string& data_key);

// POST to the server's keys endpoint ({action, ...extra}), its JSON answer whatever the status; a
// server without the endpoint (the vendor's service) is kNotOurServer; `success` false is its
// message as the error.
Result<Json> post_keys_request(const Environment& env, const E2eeAccount& account, const std::string& action,
                               Json extra = Json::object());

}  // namespace tovalnex
