#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/bridge/command_result.hpp"
#include "core/bridge/command_table.hpp"
#include "core/bridge/environment.hpp"

namespace tovalnex {

// Routes one page call to its handler and answers exactly once, whatever happens.
class Dispatcher {
 public:
  using Task = std::function<void()>;
  using Post = std::function<void(Task)>;
  using Reply = std::function<void(const CommandResult&)>;

  // `to_worker` runs a task on a background worker; `to_ui` runs it on the UI thread. Worker tasks
  // own copies of what they use (the command, the environment, `to_ui`, the reply), so one that
  // ends after the dispatcher is gone touches nothing destroyed; `to_ui` must then drop the task.
  Dispatcher(const CommandTable& table, Environment& env, Post to_worker, Post to_ui);

  // `args_json` is the JSON text of the argument object ("" or "null" when none was sent).
  // UI commands answer before this returns; worker commands answer later, on the UI thread.
  void invoke(const std::string& command, std::string args_json, Reply reply);

  // Runs a call to completion on the calling thread (worker commands included) and answers it.
  CommandResult call(const std::string& command, const Json& args = Json::object());

  // Answers longer than this are replaced by an error that says so: the page could not take them
  // in one string.
  static constexpr std::size_t kMaxAnswerBytes = std::size_t{256} * 1024 * 1024;
  void set_max_answer_bytes(std::size_t bytes) { max_answer_bytes_ = bytes; }

 private:
  const CommandTable& table_;
  Environment& env_;
  Post to_worker_;
  Post to_ui_;
  std::size_t max_answer_bytes_ = kMaxAnswerBytes;
};

// The rejection for a name that is not in the table, or a shell service the page may not use.
CommandResult reject_unknown_command(std::string_view name);

}  // namespace tovalnex
