#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/base/result.hpp"

namespace tovalnex {

inline constexpr const char* kSecretServiceName = "com.kestrav.tovalnex";
// The entry that holds the cloud session token.
inline constexpr const char* kSessionTokenEntry = "session_token";
// Start of the error text when the machine offers no credential service at all.
inline constexpr const char* kNoSecretService = "Không có dịch vụ lưu khóa bí mật trên máy này";

// The OS credential store (Credential Manager, Keychain, Secret Service) through QtKeychain.
// Secrets never fall back to a plain-text file: without a credential service every call fails.
// Calls may come from any thread and block until the store answers, at most `answer_timeout`: a
// store that does not answer by then counts as no credential service, and while its call is still
// outstanding every further call fails at once (the store works through its calls one at a time).
// A QCoreApplication must exist.
class SecretStore {
 public:
  // Long enough for a person to unlock a keyring in the system's prompt.
  static constexpr std::chrono::milliseconds kDefaultAnswerTimeout{std::chrono::seconds(30)};

  explicit SecretStore(std::string service = kSecretServiceName,
                       std::chrono::milliseconds answer_timeout = kDefaultAnswerTimeout);

  // The entry's text, or no value when there is no such entry.
  Result<std::optional<std::string>> read(const std::string& name);
  Status write(const std::string& name, const std::string& value);
  // Removing an entry that does not exist succeeds.
  Status remove(const std::string& name);

 private:
  std::string service_;
  std::chrono::milliseconds answer_timeout_;
};

}  // namespace tovalnex
