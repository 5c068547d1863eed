/*
 * Keeps commands in a std::map keyed by name, whose nodes never move, so pointers from find stay
 * valid while add registers more.
 */
#include "core/bridge/command_table.hpp"

#include <stdexcept>

namespace tovalnex {

void CommandTable::add(std::string name, Runs runs, CommandHandler handler, OnClose on_close) {
  if (commands_.contains(name)) throw std::logic_error("command registered twice: " + name);
  // A separate copy, since name itself moves into the Command.
  auto key = name;
  commands_.emplace(std::move(key), Command{std::move(name), runs, std::move(handler), on_close});
}

const Command* CommandTable::find(std::string_view name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

}  // namespace tovalnex
