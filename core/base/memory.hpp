#pragma once

namespace tovalnex {

// Hands the memory the allocator keeps free back to the system. glibc keeps freed blocks of its
// heaps (and, once a large block was freed, serves blocks of that size from the heap too), so a
// process that once read a large notes file would otherwise keep its size for good. On Windows it
// compacts the C runtime's heap.
void return_free_memory_to_system();

}  // namespace tovalnex
