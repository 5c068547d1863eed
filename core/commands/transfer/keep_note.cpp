/*
 * Turns the JSON of one exported note into a KeepNote. Text that does not parse is an error, while
 * valid JSON of another shape returns a KeepNote as constructed, and a trashed note carries only
 * its kind. Otherwise the HTML is built in order: text, list items, images. The title comes after
 * them, since it may fall back on the text or a list item.
 */
#include "core/commands/transfer/keep_note.hpp"

#include <chrono>

#include "core/base/json.hpp"
#include "core/base/unicode_text.hpp"
#include "core/commands/store/stamp.hpp"
#include "core/commands/transfer/html_tree.hpp"

namespace tovalnex {
namespace {

// A missing key and a value of the wrong type both give empty text, so get never meets a type it
// would throw on.
std::string text_of(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool flag_of(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_boolean() && found->get<bool>();
}

std::optional<std::string> time_of(const Json& object, const char* key) {
  const auto found = object.find(key);
  // A time written as a string or a fraction counts as missing.
  if (found == object.end() || !found->is_number_integer()) return std::nullopt;
  const std::int64_t micros = found->get<std::int64_t>();
  // Years 1970 to 9999.
  if (micros <= 0 || micros > 253'402'300'799'000'000LL) return std::nullopt;
  return format_timestamp(NanoTime(std::chrono::microseconds(micros)));
}

}  // namespace

Result<KeepNote> read_keep_note(std::string_view json) {
  // The false turns exceptions off: bad input comes back as a discarded value, tested next.
  const Json root = Json::parse(json, nullptr, false);
  if (root.is_discarded()) return make_error("JSON không hợp lệ");
  KeepNote keep;
  const bool shaped = root.is_object() && (root.contains("textContent") || root.contains("listContent")) &&
                      (root.contains("userEditedTimestampUsec") || root.contains("isTrashed"));
  if (!shaped) return keep;
  if (flag_of(root, "isTrashed")) {
    keep.kind = KeepNote::Kind::trashed;
    return keep;
  }
  keep.kind = KeepNote::Kind::note;
  ImportedNote& note = keep.note;
  const std::string text = text_of(root, "textContent");
  // Without this test a note holding only a list would begin with an empty paragraph, as
  // text_to_html makes one even for empty text.
  if (!text.empty()) note.html = text_to_html(text);
  std::string list_text;
  if (const auto list = root.find("listContent"); list != root.end() && list->is_array()) {
    for (const Json& item : *list) {
      if (!item.is_object()) continue;
      const std::string line = text_of(item, "text");
      note.html += "<p>";
      append_escaped_text(note.html, (flag_of(item, "isChecked") ? "☑ " : "☐ ") + line);
      note.html += "</p>";
      // Keeps the first item that has text, for the title: items "" and "Milk" leave "Milk".
      if (list_text.empty()) list_text = line;
    }
  }
  if (const auto attachments = root.find("attachments"); attachments != root.end() && attachments->is_array()) {
    for (const Json& attachment : *attachments) {
      if (!attachment.is_object() || !text_of(attachment, "mimetype").starts_with("image/")) continue;
      note.html += "<p><img src=\"";
      // Escaped as an attribute, so a quote in the path cannot end src early.
      append_escaped_attribute(note.html, text_of(attachment, "filePath"));
      note.html += "\"></p>";
    }
  }
  note.title = std::string(trim_white_space(text_of(root, "title")));
  if (note.title.empty()) note.title = title_from_text(text.empty() ? list_text : text);
  note.pinned = flag_of(root, "isPinned");
  // Takeout's only dependable time: both dates are the last edit.
  note.updated_at = time_of(root, "userEditedTimestampUsec");
  note.created_at = note.updated_at;
  return keep;
}

}  // namespace tovalnex
