/*
 * Creates the app data directory on demand, and sends store work to the queue or runs it on the
 * caller's thread when none is set.
 */
#include "core/bridge/environment.hpp"

#include <system_error>

#include "core/bridge/serial_queue.hpp"

namespace tovalnex {
namespace fs = std::filesystem;

Result<fs::path> resolve_app_data_dir(const Environment& env) {
  if (env.app_data_dir.empty()) return make_error("Failed to get app data dir");
  std::error_code ec;
  fs::create_directories(env.app_data_dir, ec);
  // An existing directory leaves ec clear, so repeated calls succeed.
  if (ec || !fs::is_directory(env.app_data_dir)) return make_error("Failed to create app data dir");
  return env.app_data_dir;
}

bool run_in_store(const Environment& env, const std::function<void()>& task) {
  if (!env.store_queue) {
    task();
    return true;
  }
  return env.store_queue->run_and_wait(task);
}

}  // namespace tovalnex
