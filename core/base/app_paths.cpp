#include "core/base/app_paths.hpp"

#include <cstdlib>

#if defined(_WIN32)
#include "core/base/os_file.hpp"
// After <windows.h>, which it needs.
#include <shlobj.h>
#endif

namespace tovalnex {
namespace fs = std::filesystem;

Result<fs::path> default_app_data_dir() {
#if defined(_WIN32)
  // The known folder, as Qt and the shell find it; %APPDATA% only when the shell has no answer.
  wchar_t* roaming = nullptr;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &roaming))) {
    fs::path folder(roaming);
    CoTaskMemFree(roaming);
    return folder / kAppIdentifier;
  }
  CoTaskMemFree(roaming);
  const wchar_t* appdata = _wgetenv(L"APPDATA");
  if (appdata == nullptr || *appdata == 0) return make_error("Failed to get app data dir");
  return fs::path(appdata) / kAppIdentifier;
#elif defined(__APPLE__)
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == 0) return make_error("Failed to get app data dir");
  return fs::path(home) / "Library" / "Application Support" / kAppIdentifier;
#else
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && *xdg == '/') return fs::path(xdg) / kAppIdentifier;
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == 0) return make_error("Failed to get app data dir");
  return fs::path(home) / ".local" / "share" / kAppIdentifier;
#endif
}

}  // namespace tovalnex
