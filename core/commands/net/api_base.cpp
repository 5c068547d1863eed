/*
 * Reads the cloud service's base address from the process environment, with a built-in fallback.
 */
#include "core/commands/net/api_base.hpp"

#include <QtCore/QString>

namespace tovalnex {

std::optional<std::string> api_base_override_from_environment() {
  std::string base = qEnvironmentVariable("TOVALNEX_API_BASE").toStdString();
  while (!base.empty() && base.back() == '/') base.pop_back();
  // A value of slashes alone is empty by now and counts as unset.
  if (base.empty()) return std::nullopt;
  return base;
}

std::string api_base_from_environment() {
  return api_base_override_from_environment().value_or(std::string(kDefaultApiBase));
}

}  // namespace tovalnex
