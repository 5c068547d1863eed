/*
 * Reads typed arguments out of the JSON object that belongs to a named command, and reports a
 * wrong type as an error value. The optional readers look the key up themselves, take an absent
 * key and a null alike as no value, and wrap other failures with the key and the command. The text
 * and map readers hand a decoder to decode instead.
 */
#include "core/bridge/args.hpp"

namespace tovalnex {

// Scalars are shown with their value, containers only by kind: 5 where text is expected gives
// "invalid type: integer `5`, expected a string".
std::string describe_invalid_type(const Json& value, std::string_view expected) {
  std::string found;
  switch (value.type()) {
    case Json::value_t::null: found = "null"; break;
    case Json::value_t::boolean: found = std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`"; break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: found = "integer `" + value.dump() + "`"; break;
    case Json::value_t::number_float: found = "floating point `" + value.dump() + "`"; break;
    // dump() already puts the string in quotes and escapes it, so no backticks are added.
    case Json::value_t::string: found = "string " + value.dump(); break;
    case Json::value_t::array: found = "sequence"; break;
    case Json::value_t::object: found = "map"; break;
    default: found = "value"; break;
  }
  return "invalid type: " + found + ", expected " + std::string(expected);
}

Result<std::string> decode_text(const Json& value) {
  if (!value.is_string()) return make_error(describe_invalid_type(value, "a string"));
  return value.get<std::string>();
}

Result<bool> decode_flag(const Json& value) {
  if (!value.is_boolean()) return make_error(describe_invalid_type(value, "a boolean"));
  return value.get<bool>();
}

Args::Args(std::string command, Json object) : command_(std::move(command)), object_(std::move(object)) {}

const Json* Args::find(std::string_view key) const {
  // Arguments that are not an object act as if the key were absent. Otherwise the pointer returned
  // leads into object_, so it must not outlive this Args.
  if (!object_.is_object()) return nullptr;
  auto it = object_.find(key);
  return it == object_.end() ? nullptr : &*it;
}

Error Args::missing(std::string_view key) const {
  return invalid(key, "command " + command_ + " missing required key " + std::string(key));
}

Error Args::invalid(std::string_view key, std::string_view description) const {
  return make_error("invalid args `" + std::string(key) + "` for command `" + command_ +
                    "`: " + std::string(description));
}

Result<std::string> Args::text(std::string_view key) const { return decode<std::string>(key, decode_text); }

Result<std::optional<std::string>> Args::optional_text(std::string_view key) const {
  const Json* found = find(key);
  if (found == nullptr || found->is_null()) return std::optional<std::string>();
  auto decoded = decode_text(*found);
  // decode_text knows neither the key nor the command, so its message is wrapped here.
  if (!decoded.ok()) return invalid(key, decoded.error());
  return std::optional<std::string>(std::move(decoded).value());
}

Result<std::optional<std::uint64_t>> Args::optional_count(std::string_view key) const {
  const Json* found = find(key);
  if (found == nullptr || found->is_null()) return std::optional<std::uint64_t>();
  if (found->is_number_unsigned()) return std::optional(found->get<std::uint64_t>());
  // A value set from a signed C++ integer is stored as signed even when it is not negative. -1 and
  // 3.0 both fall through to the error.
  if (found->is_number_integer() && found->get<std::int64_t>() >= 0)
    return std::optional(static_cast<std::uint64_t>(found->get<std::int64_t>()));
  return invalid(key, describe_invalid_type(*found, "a count (a whole number from 0)"));
}

Result<std::optional<bool>> Args::optional_flag(std::string_view key) const {
  const Json* found = find(key);
  if (found == nullptr || found->is_null()) return std::optional<bool>();
  auto decoded = decode_flag(*found);
  if (!decoded.ok()) return invalid(key, decoded.error());
  return std::optional<bool>(*decoded);
}

Result<std::vector<std::pair<std::string, std::string>>> Args::text_map(std::string_view key) const {
  using Map = std::vector<std::pair<std::string, std::string>>;
  return decode<Map>(key, [](const Json& value) -> Result<Map> {
    if (!value.is_object()) return make_error(describe_invalid_type(value, "a map"));
    Map map;
    // Pairs come out in the object's own order, and the first member that is not a string fails
    // the whole map. An empty object gives an empty map.
    for (const auto& [name, member] : value.items()) {
      if (!member.is_string()) return make_error(describe_invalid_type(member, "a string"));
      map.emplace_back(name, member.get<std::string>());
    }
    return map;
  });
}

}  // namespace tovalnex
