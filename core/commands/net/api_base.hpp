#pragma once

#include <optional>
#include <string>

namespace tovalnex {

// The cloud service's address; requests go to this base, "/" and an endpoint.
inline constexpr const char* kDefaultApiBase = "https://api.tovalnex.app/api";

// TOVALNEX_API_BASE when set and not empty, trailing slashes removed.
std::optional<std::string> api_base_override_from_environment();

// TOVALNEX_API_BASE when set and not empty (trailing slashes removed, so that joining with
// "/" + endpoint gives one slash), otherwise kDefaultApiBase.
std::string api_base_from_environment();

}  // namespace tovalnex
