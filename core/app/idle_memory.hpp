#pragma once

namespace tovalnex {

struct Environment;

// Hands the memory the allocator keeps free back to the system. glibc keeps freed blocks of its
// heaps (and, once a large block was freed, serves blocks of that size from the heap too), so a
// process that once read a large notes file would otherwise keep its size for good.
void return_free_memory_to_system();

// Frees what commands keep between calls for speed (the note commands' buffers, about four times
// the notes file's size) and returns free memory to the system. For the host to call once the app
// has been idle for a while; the next command allocates again.
void release_idle_memory(Environment& env);

}  // namespace tovalnex
