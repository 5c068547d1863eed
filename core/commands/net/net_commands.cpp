#include "core/commands/net/net_commands.hpp"

#include "core/bridge/command_table.hpp"
#include "core/commands/net/ai_relay.hpp"
#include "core/commands/net/cloud_api.hpp"

namespace tovalnex {
namespace {

std::optional<std::string> session_token_of(const Environment& env) {
  return env.session_token ? env.session_token() : std::nullopt;
}

HttpTimeouts cloud_timeouts(const Environment& env) { return {env.connect_timeout, env.stall_timeout}; }

// The cloud body is defined for objects; null stands for an empty one.
Result<Json> decode_cloud_body(const Json& value) {
  if (!value.is_object() && !value.is_null()) return make_error(describe_invalid_type(value, "a map"));
  return value;
}

CommandResult api_post_secure(CallContext& call) {
  TOVALNEX_TRY(auto endpoint, call.args.text("endpoint"));
  TOVALNEX_TRY(auto body, call.args.decode<Json>("body", decode_cloud_body));
  TOVALNEX_TRY(auto reply, post_to_cloud(call.env.api_base, endpoint, std::move(body), session_token_of(call.env),
                                         cloud_timeouts(call.env)));
  return CommandResult::json(reply);
}

CommandResult upload_image(CallContext& call) {
  TOVALNEX_TRY(auto image, call.args.text("imageBase64"));
  TOVALNEX_TRY(auto filename, call.args.text("filename"));
  TOVALNEX_TRY(auto reply, upload_image_to_cloud(call.env.api_base, image, filename, session_token_of(call.env),
                                                 cloud_timeouts(call.env)));
  return CommandResult::json(reply);
}

CommandResult ai_fetch_post(CallContext& call) {
  TOVALNEX_TRY(auto url, call.args.text("url"));
  TOVALNEX_TRY(auto headers, call.args.text_map("headers"));
  TOVALNEX_TRY(auto body, call.args.text("body"));
  TOVALNEX_TRY(auto reply, relay_ai_request(url, headers, body, {call.env.connect_timeout, call.env.ai_stall_timeout}));
  return CommandResult::json(Json(std::move(reply)));
}

}  // namespace

void register_net_commands(CommandTable& table) {
  table.add("api_post_secure", Runs::worker, api_post_secure, OnClose::abandon);
  table.add("upload_image", Runs::worker, upload_image, OnClose::abandon);
  table.add("ai_fetch_post", Runs::worker, ai_fetch_post, OnClose::abandon);
}

}  // namespace tovalnex
