#pragma once

#include <filesystem>
#include <vector>

class QWidget;

namespace tovalnex::shell {

// The system's file dialog, over `parent`, for what to import: note files of the kinds the import
// reads, or one folder. Empty when cancelled. On the UI thread; it returns when the dialog closes.
std::vector<std::filesystem::path> pick_import_paths(QWidget* parent, bool folder);

}  // namespace tovalnex::shell
