#pragma once

#include <nlohmann/json.hpp>

namespace tovalnex {

// Keys keep the order in which they were set: records are written with a fixed key order.
using Json = nlohmann::ordered_json;

}  // namespace tovalnex
