#include "core/app/idle_memory.hpp"

#include "core/base/memory.hpp"
#include "core/bridge/environment.hpp"
#include "core/commands/store/notes_file.hpp"

namespace tovalnex {

void release_idle_memory(Environment& env) {
  if (env.notes_scratch) env.notes_scratch->release();
  return_free_memory_to_system();
}

}  // namespace tovalnex
