#include "core/commands/sync/pulled_note.hpp"

#include <charconv>
#include <cstdlib>
#include <string>

#include "core/base/unicode_text.hpp"
#include "core/commands/store/stamp.hpp"

namespace tovalnex {
namespace {

// JavaScript's String(number): the shortest digits that read back as the same double, written
// plainly from 1e-7 up to 1e21 and with an exponent outside.
std::string js_number_text(double value) {
  if (value == 0) return "0";  // -0 too
  char buffer[32];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view scientific(buffer, static_cast<std::size_t>(written.ptr - buffer));  // "-d.ddde+XX"
  std::string out;
  if (scientific.front() == '-') {
    out += '-';
    scientific.remove_prefix(1);
  }
  const std::size_t e = scientific.find('e');
  std::string digits(1, scientific.front());
  if (e > 1) digits.append(scientific.substr(2, e - 2));
  const int exponent = std::atoi(std::string(scientific.substr(e + 1)).c_str());
  const auto count = static_cast<int>(digits.size());
  const int point = exponent + 1;  // where the decimal point falls among the digits
  if (count <= point && point <= 21) {
    out += digits;
    out.append(static_cast<std::size_t>(point - count), '0');
  } else if (point > 0 && point <= 21) {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  } else if (point > -6 && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out += digits.front();
    if (count > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += exponent < 0 ? "e-" : "e+";
    out += std::to_string(std::abs(exponent));
  }
  return out;
}

// String(value) for a text, number or flag; nothing for null, objects and arrays.
std::optional<std::string> js_text_of(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_number()) return js_number_text(value.get<double>());
  return std::nullopt;
}

// The key's value as text; nothing when it is missing, has no text or is "".
std::optional<std::string> text_field(const Json& pulled, const char* key) {
  const auto found = pulled.find(key);
  if (found == pulled.end()) return std::nullopt;
  auto text = js_text_of(*found);
  if (!text || text->empty()) return std::nullopt;
  return text;
}

// parseInt(text, 10) === 1: white space, an optional '+', zeros, then a single 1 ending the digits.
bool parses_as_one(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t next = i;
    if (!is_js_white_space(detail::next_code_point(text, next))) break;
    i = next;
  }
  if (i < text.size() && text[i] == '+') ++i;  // after '-' nothing can read as 1
  while (i < text.size() && text[i] == '0') ++i;
  if (i >= text.size() || text[i] != '1') return false;
  ++i;
  return i == text.size() || text[i] < '0' || text[i] > '9';
}

bool is_pulled_deletion(const Json& value) {
  if (value.is_string()) return parses_as_one(value.get_ref<const std::string&>());
  if (value.is_number()) return parses_as_one(js_number_text(value.get<double>()));
  return false;
}

std::string stamp_field(const Json& pulled, const char* key, std::string_view now_stamp) {
  auto text = text_field(pulled, key);
  if (!text) return std::string(now_stamp);
  auto stamp = app_timestamp_of(*text);
  return stamp ? std::move(*stamp) : std::move(*text);
}

}  // namespace

std::optional<Note> note_from_pulled(const Json& pulled, std::string_view now_stamp) {
  if (!pulled.is_object()) return std::nullopt;
  const auto id = pulled.find("client_id");
  if (id == pulled.end() || !(id->is_string() || id->is_number())) return std::nullopt;
  Note note;
  note.id = *js_text_of(*id);
  if (note.id.empty()) return std::nullopt;
  note.title = text_field(pulled, "title").value_or("");
  note.content = text_field(pulled, "content").value_or("");
  note.note_type = text_field(pulled, "note_type").value_or("text");
  note.image_url = text_field(pulled, "image_url");
  note.image_local_path = std::nullopt;
  const auto deleted = pulled.find("is_deleted");
  note.is_deleted = deleted != pulled.end() && is_pulled_deletion(*deleted);
  note.created_at = stamp_field(pulled, "created_at", now_stamp);
  note.updated_at = stamp_field(pulled, "updated_at", now_stamp);
  return note;
}

}  // namespace tovalnex
