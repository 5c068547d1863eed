/*
 * Hands a caller's work to the store's thread and brings its Status back through a captured local,
 * which counts only if run_in_store returned true.
 */
#include "core/commands/transfer/store_access.hpp"

namespace tovalnex {

Status with_store_notes(const Environment& env, const std::function<Status(NoteSet&, ResidentNotes&)>& work) {
  Status outcome = Status::success();
  const bool ran = run_in_store(env, [&] {
    NotesAccess access(env);
    auto set = access.resident().current(env);
    outcome = set.ok() ? work(**set, access.resident()) : Status(make_error(set.error()));
  });
  if (!ran) return make_error("Ứng dụng đang đóng");
  return outcome;
}

}  // namespace tovalnex
