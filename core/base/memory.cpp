#include "core/base/memory.hpp"

// Any C library header says which C library this is.
#include <cstdlib>
#if defined(__GLIBC__) || defined(_WIN32)
#include <malloc.h>
#endif

namespace tovalnex {

void return_free_memory_to_system() {
#if defined(__GLIBC__)
  malloc_trim(0);
#elif defined(_WIN32)
  // The C runtime's heap gives back large blocks by itself; this coalesces the small free ones
  // and decommits what they leave empty.
  _heapmin();
#endif
}

}  // namespace tovalnex
