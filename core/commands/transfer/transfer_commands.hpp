#pragma once

namespace tovalnex {

class CommandTable;

// Moving notes in and out: `import_notes` (Markdown, Google Keep, Evernote, zip archives),
// `export_all_notes`, `export_note` (Markdown, HTML, PDF), `get_transfer_progress` and
// `pick_import_paths` (the system's file dialog).
void register_transfer_commands(CommandTable& table);

}  // namespace tovalnex
