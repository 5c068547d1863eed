#pragma once

#include <string>

namespace tovalnex {

// A random version 4 UUID, lowercase and hyphenated.
std::string new_uuid_v4();

}  // namespace tovalnex
