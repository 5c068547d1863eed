#pragma once

#include <optional>
#include <string>

namespace tovalnex {

class SecretStore;

// The session token kept in the credential store, if any. A store that cannot be read counts as
// holding none (cloud requests then go out without a token and the service refuses them).
std::optional<std::string> read_session_token(SecretStore& store);

// TOVALNEX_SESSION_TOKEN when set and not empty, otherwise the credential store's entry
// (`store` may be null when the host has no store).
std::optional<std::string> session_token_from_environment(SecretStore* store);

}  // namespace tovalnex
