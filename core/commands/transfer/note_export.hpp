#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/bridge/environment.hpp"
#include "core/commands/store/note.hpp"
#include "core/commands/transfer/html_to_markdown.hpp"
#include "core/commands/transfer/transfer_progress.hpp"

namespace tovalnex {

// The Markdown file of one note: YAML front matter (title, id, created, updated, pinned), an
// empty line, the body.
Result<std::string> note_markdown(const Note& note, const MarkdownImageLink& image_link);

// The note as one self-contained HTML document: its cleaned content (no scripts, handlers, remote
// loads or unsafe links), local images embedded as data: URLs, the app's note styles, and a
// policy that lets it load nothing.
Result<std::string> note_html_document(const Environment& env, const Note& note);

// Writes `bytes` as a new file "<base><extension>" in `folder`, or "<base> (2)<extension>" and so
// on when the name is taken: an existing file is never replaced.
Result<std::filesystem::path> write_new_file(const std::filesystem::path& folder, std::string_view base,
                                             std::string_view extension, std::string_view bytes);

// Every note as Markdown in one archive "Tovalnex-YYYY-MM-DD.zip" in Documents, the images it
// shows in "images/" inside it; answers the archive's path.
Result<std::filesystem::path> export_all_markdown(const Environment& env, TransferProgress& progress);

// One note as "markdown" (images as data: URLs), "html" or "pdf" (through the shell's printer),
// in Documents; answers the file's path.
Result<std::filesystem::path> export_note(const Environment& env, std::string_view id, std::string_view format);

}  // namespace tovalnex
