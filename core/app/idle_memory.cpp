#include "core/app/idle_memory.hpp"

// Any C library header says which C library this is.
#include <cstdlib>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "core/app/environment.hpp"
#include "core/store/notes_file.hpp"

namespace tovalnex {

void return_free_memory_to_system() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

void release_idle_memory(Environment& env) {
  if (env.notes_scratch) env.notes_scratch->release();
  return_free_memory_to_system();
}

}  // namespace tovalnex
