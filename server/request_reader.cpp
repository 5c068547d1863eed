#include "server/request_reader.hpp"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <optional>
#include <utility>

#include "core/base/json.hpp"
#include "server/service.hpp"
#include "server/timestamps.hpp"

namespace tovalnex::server {
namespace {

using Sax = nlohmann::json_sax<Json>;

// The walk shared by every reader: syntax, depth and the top-level shape. A reader sees each
// value through `capture`, which names the slot that takes it (or nothing to skip it).
class Walk : public Sax {
 public:
  bool null() override {
    return scalar([](FieldValue& v) { v.kind = FieldValue::Kind::kNull; });
  }
  bool boolean(bool value) override {
    return scalar([value](FieldValue& v) {
      v.kind = FieldValue::Kind::kBoolean;
      v.integer = value ? 1 : 0;
    });
  }
  bool number_integer(number_integer_t value) override {
    return scalar([value](FieldValue& v) {
      v.kind = FieldValue::Kind::kInteger;
      v.integer = value;
    });
  }
  bool number_unsigned(number_unsigned_t value) override {
    return scalar([value](FieldValue& v) {
      v.kind = FieldValue::Kind::kInteger;
      v.out_of_range = value > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max());
      v.integer = v.out_of_range ? 0 : static_cast<std::int64_t>(value);
    });
  }
  bool number_float(number_float_t, const string_t&) override {
    return scalar([](FieldValue& v) { v.kind = FieldValue::Kind::kFloat; });
  }
  bool string(string_t& value) override {
    return scalar([&value](FieldValue& v) {
      v.kind = FieldValue::Kind::kString;
      v.text = std::move(value);
    });
  }
  bool binary(binary_t&) override { return fail(400, texts::kNotJson); }

  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    if (depth_ == 1) {
      top_key_ = std::move(name);
      on_top_key(top_key_);
    } else if (depth_ == 3) {
      on_entry_key(name);
    }
    return error_.message.empty();
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    if (error_.message.empty()) error_ = {400, texts::kNotJson};
    return false;
  }

  // Runs the walk; the first refusal, or nothing.
  std::optional<BodyError> run(std::string_view body) {
    // The parser takes U+0000 for the end of input, so text after one would go unseen.
    if (std::memchr(body.data(), '\0', body.size()) != nullptr) return BodyError{400, texts::kNotJson};
    bool parsed = Json::sax_parse(body.begin(), body.end(), this, nlohmann::json::input_format_t::json, true);
    if (!error_.message.empty()) return error_;
    if (!parsed) return BodyError{400, texts::kNotJson};
    return std::nullopt;
  }

  bool top_is_object() const { return top_is_object_; }

 protected:
  // Called for each member name at the top level and inside each entry of an array at the top
  // level (depth 3); `slot_` may then be pointed at where the value goes.
  virtual void on_top_key(const std::string&) {}
  virtual void on_entry_key(const std::string&) {}
  // A container opens at depth 2 (an element of a top-level array) or closes back to depth 2.
  virtual bool on_element_open(bool /*is_object*/) { return true; }
  virtual bool on_element_close() { return true; }
  // A top-level member's value that is an array: entered, then left.
  virtual bool on_top_array() { return true; }
  virtual void on_top_array_end() {}

  // Points the slot at the member of `members` named `name`, cleared (of repeated members the
  // last counts), for a value at `depth`; at nothing when none has that name.
  void aim(const std::string& name, std::initializer_list<std::pair<std::string_view, FieldValue*>> members,
           std::size_t depth) {
    slot_ = nullptr;
    slot_depth_ = depth;
    for (auto [member, value] : members) {
      if (name != member) continue;
      *value = FieldValue{};
      slot_ = value;
      return;
    }
  }

  bool fail(int status, std::string message) {
    if (error_.message.empty()) error_ = {status, std::move(message)};
    return false;
  }

  FieldValue* slot_ = nullptr;
  std::size_t slot_depth_ = 1;  // the depth at which a value for `slot_` is expected
  std::string top_key_;
  std::size_t depth_ = 0;

 private:
  template <class Set>
  bool scalar(Set set) {
    if (depth_ == 0) return true;  // a bare scalar body: refused by the caller as not an object
    if (depth_ == 2 && in_top_array_) {
      if (!on_element_open(false)) return false;
    }
    if (slot_ != nullptr && slot_depth_ == depth_) {
      set(*slot_);
      slot_ = nullptr;
    }
    return true;
  }

  bool open(bool is_object) {
    if (depth_ >= kMaxBodyDepth) return fail(400, texts::kTooDeep);
    if (depth_ == 0) top_is_object_ = is_object;
    if (slot_ != nullptr && slot_depth_ == depth_) {
      slot_->kind = FieldValue::Kind::kStructured;
      slot_ = nullptr;
    }
    if (depth_ == 1 && !is_object && top_is_object_) {
      in_top_array_ = true;
      if (!on_top_array()) return false;
    } else if (depth_ == 2 && in_top_array_) {
      if (!on_element_open(is_object)) return false;
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    if (depth_ == 2 && in_top_array_) return on_element_close();
    if (depth_ == 1 && in_top_array_) {
      in_top_array_ = false;
      on_top_array_end();
    }
    return true;
  }

  bool top_is_object_ = false;
  bool in_top_array_ = false;
  BodyError error_;
};

class EnvelopeWalk final : public Walk {
 public:
  Envelope envelope;

 protected:
  bool on_top_array() override {
    if (top_key_ == "local_notes") {
      envelope.note_count = 0;
      counting_ = true;
    }
    return true;
  }
  void on_top_array_end() override { counting_ = false; }
  bool on_element_open(bool) override {
    if (counting_) ++envelope.note_count;
    return true;
  }

  void on_top_key(const std::string& name) override {
    aim(name,
        {{"product_code", &envelope.product_code},
         {"session_token", &envelope.session_token},
         {"action", &envelope.action},
         {"clientId", &envelope.client_id}},
        1);
  }

 private:
  bool counting_ = false;
};

// The members of one sync entry that the server keeps.
struct EntryFields {
  FieldValue client_id, title, content, note_type, image_url, updated_at, created_at, is_deleted;
};

// PostgreSQL text cannot hold U+0000; refused on every backend so that they store the same things.
bool has_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

std::optional<std::string> optional_text(FieldValue& value, const char* name, std::string& out) {
  if (value.missing()) {
    out.clear();
    return std::nullopt;
  }
  if (!value.is_string()) return field_text(name, "phải là chuỗi");
  if (has_nul(value.text)) return field_text(name, "chứa ký tự không hợp lệ");
  out = std::move(value.text);
  return std::nullopt;
}

// The entry as a note to store, or the text refusing it.
std::variant<StoredNote, std::string> to_note(EntryFields& in) {
  StoredNote note;
  if (in.client_id.missing()) return field_text("client_id", "bị thiếu");
  if (auto bad = optional_text(in.client_id, "client_id", note.client_id)) return *bad;
  if (note.client_id.empty() || note.client_id.size() > kMaxClientIdBytes) {
    return field_text("client_id", "không hợp lệ");
  }
  if (auto bad = optional_text(in.title, "title", note.title)) return *bad;
  if (auto bad = optional_text(in.content, "content", note.content)) return *bad;
  if (auto bad = optional_text(in.note_type, "note_type", note.note_type)) return *bad;
  if (note.note_type.empty()) note.note_type = "text";
  if (!in.image_url.missing()) {
    if (!in.image_url.is_string()) return field_text("image_url", "phải là chuỗi hoặc null");
    if (has_nul(in.image_url.text)) return field_text("image_url", "chứa ký tự không hợp lệ");
    if (!in.image_url.text.empty()) note.image_url = std::move(in.image_url.text);
  }
  if (!in.updated_at.is_string()) return field_text("updated_at", "phải là chuỗi thời gian");
  auto time = parse_time(in.updated_at.text);
  if (!time) return field_text("updated_at", kTimeForm);
  note.updated_at = *time;
  // Optional (devices before it did not send it): when the note was made on its device.
  note.created_at = kCreatedAtNotSent;
  if (!in.created_at.missing()) {
    if (!in.created_at.is_string()) return field_text("created_at", "phải là chuỗi thời gian");
    auto created = parse_time(in.created_at.text);
    if (!created) return field_text("created_at", kTimeForm);
    note.created_at = *created;
  }
  if (!in.is_deleted.missing()) {
    const FieldValue& flag = in.is_deleted;
    const bool flag_value =
        flag.kind == FieldValue::Kind::kBoolean ||
        (flag.kind == FieldValue::Kind::kInteger && !flag.out_of_range && (flag.integer == 0 || flag.integer == 1));
    if (!flag_value) return field_text("is_deleted", "phải là 0 hoặc 1");
    note.is_deleted = flag.integer == 1;
  }
  return note;
}

class SyncWalk final : public Walk {
 public:
  SyncMessage message;

 protected:
  void on_top_key(const std::string& name) override {
    notes_member_ = name == "local_notes";
    // The last of repeated members counts, the notes' as any other.
    if (notes_member_) message.notes.clear();
    aim(name, {{"last_sync_at", &message.last_sync_at}, {"local_notes", &notes_kind_}}, 1);
  }

  bool on_top_array() override {
    if (!notes_member_) return true;
    notes_kind_.kind = FieldValue::Kind::kAbsent;  // an array: entered, not a refusal
    slot_ = nullptr;
    in_notes_ = true;
    return true;
  }

  void on_top_array_end() override { in_notes_ = false; }

  bool on_element_open(bool is_object) override {
    if (!in_notes_) return true;
    if (!is_object) return fail(400, field_text("local_notes", "phải là mảng các đối tượng"));
    entry_ = EntryFields{};
    return true;
  }

  void on_entry_key(const std::string& name) override {
    if (!in_notes_) {
      slot_ = nullptr;
      return;
    }
    aim(name,
        {{"client_id", &entry_.client_id},
         {"title", &entry_.title},
         {"content", &entry_.content},
         {"note_type", &entry_.note_type},
         {"image_url", &entry_.image_url},
         {"updated_at", &entry_.updated_at},
         {"created_at", &entry_.created_at},
         {"is_deleted", &entry_.is_deleted}},
        3);
  }

  bool on_element_close() override {
    if (!in_notes_) return true;
    auto note = to_note(entry_);
    entry_ = EntryFields{};
    if (auto* bad = std::get_if<std::string>(&note)) return fail(400, std::move(*bad));
    message.notes.push_back(std::move(std::get<StoredNote>(note)));
    return true;
  }

 public:
  // After the walk: a local_notes member that was neither an array nor null.
  bool notes_not_an_array() const {
    return notes_kind_.kind != FieldValue::Kind::kAbsent && notes_kind_.kind != FieldValue::Kind::kNull;
  }

 private:
  bool notes_member_ = false;
  bool in_notes_ = false;
  FieldValue notes_kind_;
  EntryFields entry_;
};

class UploadWalk final : public Walk {
 public:
  UploadMessage message;

 protected:
  void on_top_key(const std::string& name) override {
    aim(name, {{"image_base64", &message.image_base64}, {"filename", &message.filename}}, 1);
  }
};

}  // namespace

std::string field_text(const std::string& name, const char* expected) { return "Trường " + name + " " + expected; }

std::variant<Envelope, BodyError> read_envelope(std::string_view body) {
  EnvelopeWalk walk;
  if (auto refused = walk.run(body)) return std::move(*refused);
  if (!walk.top_is_object()) return BodyError{400, texts::kNotObject};
  return std::move(walk.envelope);
}

std::variant<SyncMessage, BodyError> read_sync_message(std::string_view body, std::size_t note_count) {
  SyncWalk walk;
  // Each entry takes at least 30 bytes of the body: a count beyond that is not believed.
  walk.message.notes.reserve(std::min(note_count, body.size() / 30));
  if (auto refused = walk.run(body)) return std::move(*refused);
  if (walk.notes_not_an_array()) return BodyError{400, field_text("local_notes", "phải là một mảng")};
  return std::move(walk.message);
}

std::variant<UploadMessage, BodyError> read_upload_message(std::string_view body) {
  UploadWalk walk;
  if (auto refused = walk.run(body)) return std::move(*refused);
  return std::move(walk.message);
}

}  // namespace tovalnex::server
