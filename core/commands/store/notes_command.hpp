#pragma once

#include "core/bridge/command_table.hpp"
#include "core/commands/store/resident_notes.hpp"
#include "core/commands/store/revision_keeper.hpp"

namespace tovalnex {

// The rejection of a command naming a note the user does not have.
inline Error not_found(std::string_view id) { return make_error("Note with id " + std::string(id) + " not found"); }

// The notes a command works with, held for the whole command.
struct Notes {
  explicit Notes(const Environment& env) : access(env) {}
  NotesAccess access;
  NoteSet* set = nullptr;
};

// The sequence of every changing note command: take the notes, let `change` work on them (with
// what keeps the versions it replaces), write them. The answer is `change`'s; a failed change
// writes nothing.
template <class Change>
CommandResult change_notes(CallContext& call, Change&& change) {
  Notes notes(call.env);
  TOVALNEX_TRY(notes.set, notes.access.resident().current(call.env));
  RevisionKeeper keeper(notes.access.resident().history(), call.env.device_name);
  CommandResult answer = change(*notes.set, keeper);
  if (!answer.ok()) return answer;
  Status saved = notes.access.resident().save();
  if (!saved.ok()) return CommandResult::error(saved.error());
  return answer;
}

}  // namespace tovalnex
