#pragma once

#include <optional>
#include <string>

#include "core/bridge/result.hpp"

namespace tovalnex {

inline constexpr const char* kSecretServiceName = "com.kestrav.tovalnex";
// The entry that holds the cloud session token.
inline constexpr const char* kSessionTokenEntry = "session_token";
// Start of the error text when the machine offers no credential service at all.
inline constexpr const char* kNoSecretService = "Không có dịch vụ lưu khóa bí mật trên máy này";

// The OS credential store (Credential Manager, Keychain, Secret Service) through QtKeychain.
// Secrets never fall back to a plain-text file: without a credential service every call fails.
// Calls block until the store answers and may come from any thread; a QCoreApplication must exist.
class SecretStore {
 public:
  explicit SecretStore(std::string service = kSecretServiceName);

  // The entry's text, or no value when there is no such entry.
  Result<std::optional<std::string>> read(const std::string& name);
  Status write(const std::string& name, const std::string& value);
  // Removing an entry that does not exist succeeds.
  Status remove(const std::string& name);

 private:
  std::string service_;
};

}  // namespace tovalnex
