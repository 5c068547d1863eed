#include "core/bridge/command_table.hpp"

#include <stdexcept>

#include "core/app/app_commands.hpp"
#include "core/files/file_commands.hpp"
#include "core/net/net_commands.hpp"
#include "core/store/note_commands.hpp"

namespace tovalnex {

void CommandTable::add(std::string name, Runs runs, CommandHandler handler) {
  if (commands_.contains(name)) throw std::logic_error("command registered twice: " + name);
  auto key = name;
  commands_.emplace(std::move(key), Command{std::move(name), runs, std::move(handler)});
}

const Command* CommandTable::find(std::string_view name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

void register_all_commands(CommandTable& table) {
  register_note_commands(table);
  register_file_commands(table);
  register_app_commands(table);
  register_window_commands(table);
  register_net_commands(table);
}

}  // namespace tovalnex
