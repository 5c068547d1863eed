#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "core/bridge/environment.hpp"
#include "core/bridge/args.hpp"
#include "core/bridge/command_result.hpp"

namespace tovalnex {

// Where a command runs: at once on the UI thread, or as a task on a background worker.
enum class Runs { ui, worker };

struct CallContext {
  const Args& args;
  Environment& env;
};

using CommandHandler = std::function<CommandResult(CallContext&)>;

struct Command {
  std::string name;
  Runs runs;
  CommandHandler handler;
};

class CommandTable {
 public:
  // Registering a name twice is a programming error and throws std::logic_error.
  void add(std::string name, Runs runs, CommandHandler handler);
  const Command* find(std::string_view name) const;
  template <class F>
  void for_each(F&& f) const {
    for (const auto& [name, command] : commands_) f(command);
  }

 private:
  std::map<std::string, Command, std::less<>> commands_;
};

}  // namespace tovalnex
