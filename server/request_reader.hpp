#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "server/store.hpp"

namespace tovalnex::server {

// Request bodies are read event by event, never built into a JSON tree: a hostile body can cost
// no more than a pass over its bytes before its sender is known, and a known sender's message
// costs the notes it carries. Nesting is refused past kMaxBodyDepth (the protocol needs 3).
inline constexpr std::size_t kMaxBodyDepth = 32;

// Why a body is refused: the HTTP status and the text for the client.
struct BodyError {
  int status = 400;
  std::string message;
};

// One member's value as far as the protocol cares: its kind, and the value of a scalar.
struct FieldValue {
  enum class Kind { kAbsent, kNull, kString, kBoolean, kInteger, kFloat, kStructured };
  Kind kind = Kind::kAbsent;
  std::string text;
  std::int64_t integer = 0;   // kInteger; kBoolean as 0 or 1
  bool out_of_range = false;  // an unsigned integer past int64

  bool missing() const { return kind == Kind::kAbsent || kind == Kind::kNull; }
  bool is_string() const { return kind == Kind::kString; }
};

// The members every request carries, read from the top level of the body. The rest of the body
// is checked for syntax and nesting only.
struct Envelope {
  FieldValue product_code;
  FieldValue session_token;
  FieldValue action;
  FieldValue client_id;  // "clientId" of a delete
  // Elements of the top-level "local_notes" array, so that reading them reserves once.
  std::size_t note_count = 0;
};

std::variant<Envelope, BodyError> read_envelope(std::string_view body);

// A sync message, its entries checked and converted one by one as they are read.
struct SyncMessage {
  FieldValue last_sync_at;
  std::vector<StoredNote> notes;
};

std::variant<SyncMessage, BodyError> read_sync_message(std::string_view body, std::size_t note_count = 0);

// An upload: the image text is moved out of the parser, not copied.
struct UploadMessage {
  FieldValue image_base64;
  FieldValue filename;
};

std::variant<UploadMessage, BodyError> read_upload_message(std::string_view body);

// The longest client_id accepted, in bytes.
inline constexpr std::size_t kMaxClientIdBytes = 256;

// What a time field must be (parse_time), as the refusal says it.
inline constexpr const char* kTimeForm =
    "phải là thời gian dạng YYYY-MM-DD HH:MM:SS, từ 1970-01-01 00:00:00 đến 9999-12-31 23:59:59 UTC";

// "Trường NAME EXPECTED": the text of a refused field.
std::string field_text(const std::string& name, const char* expected);

}  // namespace tovalnex::server
