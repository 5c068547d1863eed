/*
 * Puts the cloud and AI requests and the cloud server settings at the page's disposal as commands.
 * Each handler decodes its arguments, takes addresses, time limits and services from the call's
 * environment, and answers with JSON or an error. Both server commands answer with the same state
 * object, so the page sees the settings in one form after reading or changing them.
 */
#include "core/commands/net/net_commands.hpp"

#include "core/bridge/command_table.hpp"
#include "core/commands/net/ai_relay.hpp"
#include "core/commands/net/cloud_api.hpp"
#include "core/commands/net/cloud_server.hpp"
#include "core/commands/net/secret_store.hpp"

namespace tovalnex {
namespace {

// The environment's token source may be unset; that counts as not signed in, the same as a source
// that yields no token.
std::optional<std::string> session_token_of(const Environment& env) {
  return env.session_token ? env.session_token() : std::nullopt;
}

HttpTimeouts cloud_timeouts(const Environment& env) { return {env.connect_timeout, env.stall_timeout}; }

// The cloud body is defined for objects; null stands for an empty one.
Result<Json> decode_cloud_body(const Json& value) {
  // Null is passed on as null here, not turned into an object.
  if (!value.is_object() && !value.is_null()) return make_error(describe_invalid_type(value, "a map"));
  return value;
}

CommandResult api_post_secure(CallContext& call) {
  TOVALNEX_TRY(auto endpoint, call.args.text("endpoint"));
  TOVALNEX_TRY(auto body, call.args.decode<Json>("body", decode_cloud_body));
  TOVALNEX_TRY(auto reply, post_to_cloud(cloud_api_base(call.env), endpoint, std::move(body),
                                         session_token_of(call.env), cloud_timeouts(call.env)));
  return CommandResult::json(reply);
}

// Unlike api_post_secure, this hands over no session token: the relay gets the page's own url,
// headers and body. It also has its own stall limit, ai_stall_timeout.
CommandResult ai_fetch_post(CallContext& call) {
  TOVALNEX_TRY(auto url, call.args.text("url"));
  TOVALNEX_TRY(auto headers, call.args.text_map("headers"));
  TOVALNEX_TRY(auto body, call.args.text("body"));
  TOVALNEX_TRY(auto reply, relay_ai_request(url, headers, body, {call.env.connect_timeout, call.env.ai_stall_timeout}));
  return CommandResult::json(Json(std::move(reply)));
}

Json cloud_server_state(const Environment& env) {
  Json state = Json::object();
  state["base"] = cloud_api_base(env);
  // Without a cloud_server object both flags are false, while the base address is still reported.
  state["custom"] = env.cloud_server && env.cloud_server->custom();
  state["fromEnvironment"] = env.cloud_server && env.cloud_server->from_environment();
  // Whether a token is held, never the token.
  state["signedIn"] = session_token_of(env).has_value();
  return state;
}

CommandResult get_cloud_server(CallContext& call) { return CommandResult::json(cloud_server_state(call.env)); }

// `token`: text to sign in with, the empty text to keep the current token, null to sign out.
Result<std::optional<std::string>> decode_token(const Json& value) {
  // An empty optional inside a successful result means sign out; it must stay distinct from the
  // empty text, which keeps the token.
  if (value.is_null()) return std::optional<std::string>();
  if (!value.is_string()) return make_error(describe_invalid_type(value, "a string or null"));
  return std::optional<std::string>(value.get<std::string>());
}

CommandResult set_cloud_server(CallContext& call) {
  TOVALNEX_TRY(auto base, call.args.text("base"));
  TOVALNEX_TRY(auto token, call.args.decode<std::optional<std::string>>("token", decode_token));
  if (!call.env.cloud_server) return CommandResult::error("Không thể đổi máy chủ cloud trong phiên này");
  // Checked before anything changes: a bad address leaves the sign-in as it was too.
  if (!base.empty()) {
    // Only the verdict is used; save() below receives the text as the page gave it. An empty base
    // skips this check and reaches save() too.
    if (auto address = normalize_server_address(base); !address) return CommandResult::error(address.error());
  }
  // Null gives true and leads to remove, "abc" gives true and leads to write, and "" gives false,
  // so a change of address alone needs no secret store.
  const bool change_token = !token || !token->empty();
  if (change_token) {
    if (!call.env.secrets) return CommandResult::error(kNoSecretService);
    Status changed =
        token ? call.env.secrets->write(kSessionTokenEntry, *token) : call.env.secrets->remove(kSessionTokenEntry);
    if (!changed) return CommandResult::error(changed.error());
  }
  if (Status saved = call.env.cloud_server->save(base); !saved) return CommandResult::error(saved.error());
  // Built anew after the save, so the reply is read from the environment and not echoed from the
  // arguments.
  return CommandResult::json(cloud_server_state(call.env));
}

}  // namespace

void register_net_commands(CommandTable& table) {
  // The two requests are registered with OnClose::abandon; the server commands below keep the
  // default of add().
  table.add("api_post_secure", Runs::worker, api_post_secure, OnClose::abandon);
  table.add("ai_fetch_post", Runs::worker, ai_fetch_post, OnClose::abandon);
  // On workers: both may wait on the credential store.
  table.add("get_cloud_server", Runs::worker, get_cloud_server);
  table.add("set_cloud_server", Runs::worker, set_cloud_server);
}

}  // namespace tovalnex
