/*
 * Finds the session token, trying the environment first and the credential store second.
 */
#include "core/commands/net/session_token.hpp"

#include <QtCore/QString>

#include "core/commands/net/secret_store.hpp"

namespace tovalnex {

std::optional<std::string> read_session_token(SecretStore& store) {
  auto token = store.read(kSessionTokenEntry);
  // Tested left to right, so the optional is opened only after the read succeeded.
  if (!token.ok() || !*token || (*token)->empty()) return std::nullopt;
  return std::move(*token);
}

std::optional<std::string> session_token_from_environment(SecretStore* store) {
  std::string from_env = qEnvironmentVariable("TOVALNEX_SESSION_TOKEN").toStdString();
  // An unset variable also reads as empty.
  if (!from_env.empty()) return from_env;
  if (store == nullptr) return std::nullopt;
  return read_session_token(*store);
}

}  // namespace tovalnex
