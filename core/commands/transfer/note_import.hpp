#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/json.hpp"
#include "core/bridge/environment.hpp"
#include "core/commands/transfer/transfer_progress.hpp"

namespace tovalnex {

struct ImportFailure {
  std::string path;
  std::string error;
};

struct ImportReport {
  std::size_t imported = 0;
  // Notes found again (same title, text and creation time as one the user has) and Keep notes in
  // the bin.
  std::size_t skipped = 0;
  std::vector<ImportFailure> failed;
  std::vector<std::string> ids;
};

// Imports files and folders: Markdown (.md .markdown .txt), Google Keep notes (.json), Evernote
// exports (.enex), and zip archives holding any of them, walked like a folder. Each note gets a
// new id, keeps its dates, has its HTML cleaned and its images stored as pasted images are. Notes
// are written through the store's thread, many in one write. Other files of a folder are passed
// over; each file that fails is named with the reason.
ImportReport import_notes(const Environment& env, const std::vector<std::filesystem::path>& paths,
                          TransferProgress& progress);

// {imported, skipped, failed: [{path, error}], ids}
Json report_json(const ImportReport& report);

}  // namespace tovalnex
