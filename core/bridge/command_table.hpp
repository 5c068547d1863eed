#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "core/bridge/args.hpp"
#include "core/bridge/command_result.hpp"
#include "core/bridge/environment.hpp"

namespace tovalnex {

// Where a command runs: at once on the UI thread; as a task on a background worker; or on the
// store's own thread, in order with every other store command (the notes, their images and
// exports), so that a long merge never freezes the window and two saves never overtake each other.
enum class Runs { ui, worker, store };

// Whether closing the window waits for a call still running: it does for everything that keeps the
// user's data; a network request may take as long as the network does and is abandoned.
enum class OnClose { wait, abandon };

struct CallContext {
  const Args& args;
  Environment& env;
};

using CommandHandler = std::function<CommandResult(CallContext&)>;

struct Command {
  std::string name;
  Runs runs;
  CommandHandler handler;
  OnClose on_close = OnClose::wait;
};

class CommandTable {
 public:
  // Registering a name twice is a programming error and throws std::logic_error.
  void add(std::string name, Runs runs, CommandHandler handler, OnClose on_close = OnClose::wait);
  const Command* find(std::string_view name) const;
  template <class F>
  void for_each(F&& f) const {
    for (const auto& [name, command] : commands_) f(command);
  }

 private:
  std::map<std::string, Command, std::less<>> commands_;
};

}  // namespace tovalnex
