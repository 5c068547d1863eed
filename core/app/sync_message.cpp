#include "core/app/sync_message.hpp"

#include <chrono>

#include "core/bridge/command_table.hpp"
#include "core/commands/net/cloud_api.hpp"
#include "core/commands/net/cloud_server.hpp"
#include "core/commands/store/note_codec.hpp"
#include "core/commands/store/notes_file.hpp"
#include "core/commands/store/stamp.hpp"

namespace tovalnex {
namespace {

// The sync message carries every note: with thousands of notes that is tens of megabytes, which
// the page would otherwise have to hand over on every run. It is written here, once, straight
// from the notes file, with the same content the page's list holds (the list mirrors the file).
CommandResult post_sync_message(CallContext& call) {
  TOVALNEX_TRY(auto last_sync_at, call.args.text("lastSyncAt"));
  TOVALNEX_TRY(const auto path, resolve_notes_file(call.env));
  const std::string now =
      format_cloud_datetime(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
  std::string body;
  {
    // Its own buffers: the note commands' kept buffers belong to the UI thread.
    const LoadedNotes loaded = load_notes(path);
    body.append("{\"action\":\"sync\",\"local_notes\":");
    append_local_note_entries(body, loaded.notes, now);
  }
  body.append(",\"last_sync_at\":");
  append_json_string(body, last_sync_at);
  body.append(",\"product_code\":");
  append_json_string(body, kProductCode);
  if (auto token = call.env.session_token ? call.env.session_token() : std::nullopt) {
    body.append(",\"session_token\":");
    append_json_string(body, *token);
  }
  body.push_back('}');
  TOVALNEX_TRY(auto reply, post_text_to_cloud(cloud_api_base(call.env), "v1/notes", std::move(body),
                                              {call.env.connect_timeout, call.env.stall_timeout}));
  return CommandResult::json(reply);
}

}  // namespace

void register_sync_commands(CommandTable& table) {
  table.add("post_sync_message", Runs::worker, post_sync_message, OnClose::abandon);
}

}  // namespace tovalnex
