#pragma once

#include <functional>

#include "core/base/result.hpp"
#include "core/bridge/environment.hpp"
#include "core/commands/store/resident_notes.hpp"

namespace tovalnex {

// Runs `work` on the store's thread with the active user's notes and answers its outcome, or why
// the notes could not be had.
Status with_store_notes(const Environment& env, const std::function<Status(NoteSet&, ResidentNotes&)>& work);

}  // namespace tovalnex
