#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/json.hpp"
#include "core/base/result.hpp"

namespace tovalnex {

// Describes a JSON value that does not fit the expected type, in the JSON reader's words:
// "invalid type: integer `5`, expected a string".
std::string describe_invalid_type(const Json& value, std::string_view expected);

// Decoders for JSON values; their error is the bare description of the fault.
Result<std::string> decode_text(const Json& value);
Result<bool> decode_flag(const Json& value);

// The argument object of one call. Each accessor decodes one argument by key and, on failure,
// answers the bridge's rejection text:
//   invalid args `key` for command `name`: <description>
class Args {
 public:
  Args(std::string command, Json object);

  const std::string& command() const { return command_; }

  Result<std::string> text(std::string_view key) const;
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  Result<std::optional<bool>> optional_flag(std::string_view key) const;
  // A whole number from 0 up.
  Result<std::optional<std::uint64_t>> optional_count(std::string_view key) const;
  // An object whose members all hold text, in the object's order.
  Result<std::vector<std::pair<std::string, std::string>>> text_map(std::string_view key) const;

  // A required argument decoded by `decoder`, whose error is a bare description.
  template <class T>
  Result<T> decode(std::string_view key, const std::function<Result<T>(const Json&)>& decoder) const {
    const Json* found = find(key);
    if (found == nullptr) return missing(key);
    auto decoded = decoder(*found);
    if (!decoded.ok()) return invalid(key, decoded.error());
    return decoded;
  }

  Error missing(std::string_view key) const;
  Error invalid(std::string_view key, std::string_view description) const;

 private:
  const Json* find(std::string_view key) const;

  std::string command_;
  Json object_;
};

}  // namespace tovalnex
