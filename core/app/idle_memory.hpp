#pragma once

namespace tovalnex {

struct Environment;

// Frees what commands keep between calls for speed (the note commands' buffers, about four times
// the notes file's size) and returns free memory to the system. For the host to call once the app
// has been idle for a while; the next command allocates again.
void release_idle_memory(Environment& env);

}  // namespace tovalnex
