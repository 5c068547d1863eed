#include "core/app/idle_memory.hpp"

#include "core/base/memory.hpp"
#include "core/bridge/environment.hpp"
#include "core/bridge/serial_queue.hpp"
#include "core/commands/store/resident_notes.hpp"

namespace tovalnex {

void release_idle_memory(Environment& env) {
  auto release = [notes = env.notes] {
    if (notes) notes->release_buffers();
    return_free_memory_to_system();
  };
  // On the store's thread, after whatever it is doing: the caller (the window's thread) never
  // waits for a long merge to let go of the notes.
  if (!env.store_queue || !env.store_queue->post(release)) release();
}

}  // namespace tovalnex
