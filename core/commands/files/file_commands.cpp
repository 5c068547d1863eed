/*
 * Connects the image and text export functions to named commands in the command table. Each
 * handler reads its arguments, calls one function with the call's environment and turns the result
 * into JSON; a step that fails ends the command with its error.
 */
#include "core/commands/files/file_commands.hpp"

#include "core/base/utf8.hpp"
#include "core/bridge/command_table.hpp"
#include "core/commands/files/image_files.hpp"
#include "core/commands/files/text_export.hpp"

namespace tovalnex {

void register_file_commands(CommandTable& table) {
  table.add("save_image_file", Runs::store, [](CallContext& call) -> CommandResult {
    TOVALNEX_TRY(const auto data, call.args.text("base64Data"));
    // May be absent; save_image_file then uses "png".
    TOVALNEX_TRY(const auto extension, call.args.optional_text("extension"));
    TOVALNEX_TRY(const auto path, save_image_file(call.env, data, extension));
    return CommandResult::json(path_to_text(path));
  });
  table.add("read_image_as_base64", Runs::store, [](CallContext& call) -> CommandResult {
    TOVALNEX_TRY(const auto path, call.args.text("path"));
    // The path must resolve to somewhere inside the images folder, so this command cannot read
    // other files.
    TOVALNEX_TRY(auto encoded, read_image_as_base64(call.env, path));
    // Base64 text needs no escaping: quoted as it is, without another pass over up to 85 MB.
    encoded.insert(encoded.begin(), '"');
    encoded.push_back('"');
    return CommandResult::raw_json(std::move(encoded));
  });
  table.add("export_note_to_txt", Runs::store, [](CallContext& call) -> CommandResult {
    TOVALNEX_TRY(const auto title, call.args.text("title"));
    TOVALNEX_TRY(const auto content, call.args.text("content"));
    TOVALNEX_TRY(const auto path, export_note_to_txt(call.env, title, content));
    // The caller gets the path of the written file, as text.
    return CommandResult::json(path_to_text(path));
  });
}

}  // namespace tovalnex
