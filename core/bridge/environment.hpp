#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.hpp"

namespace tovalnex {

// Window operations the shell provides; the core only forwards the page's requests.
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  virtual void minimize() = 0;
  virtual void toggle_maximize() = 0;
  virtual void start_drag() = 0;
  // Closes the window; closing the only window ends the application.
  virtual void close_window() = 0;
  // Ends the application with exit code 0.
  virtual void exit_app() = 0;
};

class SecretStore;
class ResidentNotes;
class SerialQueue;
class CloudServer;
class UnlockedKeys;

// Everything a command needs from the host process. The shell fills it from the platform;
// tests fill it with temporary folders and loopback addresses.
struct Environment {
  // The app data directory (it may not exist yet; commands create it when they resolve it).
  std::filesystem::path app_data_dir;
  // The user's Documents folder, looked up at every call; empty when there is none.
  std::function<std::optional<std::filesystem::path>()> documents_dir;
  // Null when no window exists (tests): window commands then do nothing.
  WindowControl* window = nullptr;
  // Cloud API base address, without a trailing slash, whose path is /api.
  std::string api_base;
  // The address chosen at run time (get_cloud_server, set_cloud_server); when set, requests use
  // its base() instead of api_base.
  std::shared_ptr<CloudServer> cloud_server;
  // The session token for cloud requests; empty optional when none is held. Called from workers.
  std::function<std::optional<std::string>()> session_token;
  // Network time limits. A connection that cannot be made within `connect_timeout`, or on which no
  // byte arrives for `stall_timeout`, is given up; an answer that keeps arriving may take as long
  // as it needs. AI providers may think for minutes before the first byte of a reply.
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds stall_timeout{std::chrono::seconds(60)};
  std::chrono::milliseconds ai_stall_timeout{std::chrono::minutes(10)};
  // The OS credential store; null when the host offers none.
  std::shared_ptr<SecretStore> secrets;
  // The data keys of end-to-end encrypted accounts unlocked in this session; null: the process's.
  std::shared_ptr<UnlockedKeys> unlocked_keys;
  // The active user's notes, kept between commands; null: each command reads the notes file anew.
  std::shared_ptr<ResidentNotes> notes;
  // Where store commands run; null: on a worker (tests call them on their own thread).
  std::shared_ptr<SerialQueue> store_queue;
  // Shows a folder in the system's file manager; false when it could not. Null: no file manager.
  std::function<bool(const std::filesystem::path&)> open_folder;
  // This machine's name, recorded with each earlier version of a note the history keeps.
  std::string device_name;
  // The system's file dialog for an import: files, or one folder when `folder` is true; an empty
  // list when cancelled. Called on the UI thread. Null: no dialog (the command answers an error).
  std::function<std::vector<std::filesystem::path>(bool folder)> pick_import_paths;
  // Renders a self-contained HTML document (no scripts, no remote loads) to a PDF file and returns
  // once the file is written. Called from a worker. Null: no PDF printing.
  std::function<Result<void>(const std::string& html_document, const std::filesystem::path& pdf_path)> print_pdf;
};

// Runs `task` on the store's thread and waits for it (at once when there is no store queue, or on
// that thread already). False, the task not run, once the store has closed.
bool run_in_store(const Environment& env, const std::function<void()>& task);

// The app data directory, created with any missing parents.
Result<std::filesystem::path> resolve_app_data_dir(const Environment& env);

}  // namespace tovalnex
