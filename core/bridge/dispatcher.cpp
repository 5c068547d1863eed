#include "core/bridge/dispatcher.hpp"

#include <exception>
#include <memory>

#include "core/base/byte_size.hpp"
#include "core/base/utf8.hpp"
#include "core/bridge/json_text.hpp"
#include "core/bridge/serial_queue.hpp"

namespace tovalnex {

CommandResult reject_unknown_command(std::string_view name) {
  // Shell services ("plugin:<name>|<operation>") exist but are not granted to the page.
  if (name.starts_with("plugin:")) return CommandResult::error("Command " + std::string(name) + " not allowed by ACL");
  return CommandResult::error("Command " + std::string(name) + " not found");
}

namespace {

CommandResult reject_nesting(const std::string& command, const NestingFault& fault) {
  if (fault.key.empty())
    return CommandResult::error("invalid args for command `" + command + "`: " + fault.description);
  return Args(command, Json()).invalid(fault.key, fault.description);
}

}  // namespace

Dispatcher::Dispatcher(const CommandTable& table, Environment& env, Post to_worker, Post to_ui)
    : table_(table), env_(env), to_worker_(std::move(to_worker)), to_ui_(std::move(to_ui)) {}

namespace {

CommandResult deliverable(CommandResult result, std::size_t max_answer_bytes) {
  // Error texts may quote what was sent; the page only takes valid UTF-8.
  if (!result.ok()) return is_valid_utf8(result.text()) ? result : CommandResult::error(to_valid_utf8(result.text()));
  if (result.text().size() <= max_answer_bytes) return result;
  return CommandResult::error("Answer too large to deliver to the page: " + describe_size(result.text().size()) +
                              " (the limit is " + describe_size(max_answer_bytes) + ")");
}

CommandResult run(const Command& command, Json args, Environment& env, std::size_t max_answer_bytes) {
  try {
    Args decoded(command.name, std::move(args));
    CallContext context{decoded, env};
    return deliverable(command.handler(context), max_answer_bytes);
  } catch (const std::exception& e) {
    return CommandResult::error(std::string("Internal error: ") + e.what());
  } catch (...) {
    return CommandResult::error("Internal error");
  }
}

CommandResult run(const Command& command, const std::string& args_json, Environment& env,
                  std::size_t max_answer_bytes) {
  Json args = Json::object();
  if (!args_json.empty()) {
    // Checked on the text, before anything that recurses (copying, writing) meets the value.
    if (auto fault = find_excess_nesting_in_text(args_json)) return reject_nesting(command.name, *fault);
    args = Json::parse(args_json, nullptr, false);
    if (args.is_discarded()) {
      // A page string that is not valid Unicode (a lone surrogate) reads as U+FFFD, as such text
      // does everywhere else. Only text that failed is looked at again, so valid calls cost nothing.
      args = Json::parse(repair_unicode(args_json), nullptr, false);
      if (args.is_discarded()) return CommandResult::error("invalid args for command `" + command.name + "`: not JSON");
    }
  }
  return run(command, std::move(args), env, max_answer_bytes);
}

}  // namespace

void Dispatcher::invoke(const std::string& name, std::string args_json, Reply reply) {
  const Command* command = table_.find(name);
  if (command == nullptr) {
    reply(reject_unknown_command(name));
    return;
  }
  if (command->runs == Runs::ui) {
    reply(run(*command, args_json, env_, max_answer_bytes_));
    return;
  }
  // The task owns copies of all it uses: at exit it may still be running when the dispatcher, the
  // table and the environment are gone. Commands off the UI thread never reach the window.
  Environment env = env_;
  env.window = nullptr;
  auto task = [command = *command, env = std::move(env), max = max_answer_bytes_, args = std::move(args_json),
               to_ui = to_ui_, reply = std::move(reply)]() mutable {
    auto result = std::make_shared<CommandResult>(run(command, args, env, max));
    to_ui([reply = std::move(reply), result]() { reply(*result); });
  };
  if (command->runs == Runs::store && env_.store_queue) {
    // Refused only once the app is closing, when no answer can reach the page any more.
    env_.store_queue->post(std::move(task));
    return;
  }
  to_worker_(std::move(task));
}

CommandResult Dispatcher::call(const std::string& name, const Json& args) {
  const Command* command = table_.find(name);
  if (command == nullptr) return reject_unknown_command(name);
  if (auto fault = find_excess_nesting_in_value(args)) return reject_nesting(command->name, *fault);
  return run(*command, args, env_, max_answer_bytes_);
}

}  // namespace tovalnex
