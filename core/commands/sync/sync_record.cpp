#include "core/commands/sync/sync_record.hpp"

#include <system_error>

#include "core/base/durable_file.hpp"
#include "core/base/json.hpp"
#include "core/base/utf8.hpp"
#include "core/commands/store/note_codec.hpp"
#include "core/commands/store/user_key.hpp"

namespace tovalnex {
namespace fs = std::filesystem;
namespace {

// Far above what a million notes need; a larger file is not ours to parse.
constexpr std::uint64_t kMaxRecordBytes = std::uint64_t{256} * 1024 * 1024;

}  // namespace

fs::path sync_record_path(const fs::path& app_data_dir, std::string_view user) {
  return app_data_dir / path_from_text("sync_" + user_key(user) + ".json");
}

std::optional<SyncRecord> read_sync_record(const fs::path& path) {
  auto bytes = read_file_bytes(path, kMaxRecordBytes);
  if (!bytes.ok()) return std::nullopt;
  // A plain (unordered) JSON object: the app's ordered one finds keys by a linear search, which
  // makes a record of thousands of notes quadratic to read.
  const nlohmann::json json = nlohmann::json::parse(*bytes, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  const auto server = json.find("server");
  const auto partial = json.find("partial");
  const auto versions = json.find("versions");
  if (server == json.end() || !server->is_string() || partial == json.end() || !partial->is_boolean() ||
      versions == json.end() || !versions->is_object())
    return std::nullopt;
  SyncRecord record;
  record.server = server->get<std::string>();
  record.partial = partial->get<bool>();
  record.versions.reserve(versions->size());
  for (const auto& [id, version] : versions->items()) {
    if (!version.is_string()) return std::nullopt;
    record.versions.emplace(id, version.get<std::string>());
  }
  return record;
}

Status write_sync_record(const fs::path& path, const SyncRecord& record) {
  std::string text = "{\"server\":";
  append_json_string(text, record.server);
  text.append(record.partial ? ",\"partial\":true" : ",\"partial\":false");
  text.append(",\"versions\":{");
  bool first = true;
  for (const auto& [id, version] : record.versions) {
    if (!first) text.push_back(',');
    first = false;
    append_json_string(text, id);
    text.push_back(':');
    append_json_string(text, version);
  }
  text.append("}}");
  return replace_file_durably(path, text);
}

void forget_sync_record(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

}  // namespace tovalnex
