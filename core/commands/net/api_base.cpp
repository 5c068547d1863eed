#include "core/commands/net/api_base.hpp"

#include <QtCore/QString>

namespace tovalnex {

std::string api_base_from_environment() {
  std::string base = qEnvironmentVariable("TOVALNEX_API_BASE").toStdString();
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base.empty() ? std::string(kDefaultApiBase) : base;
}

}  // namespace tovalnex
