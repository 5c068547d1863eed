#pragma once

#include <functional>
#include <string_view>

#include "core/base/result.hpp"
#include "core/commands/transfer/imported_note.hpp"

namespace tovalnex {

// Reads an Evernote export (.enex) and hands over each note as it is read: title, created and
// updated (20240101T120000Z), the ENML content as HTML, and its image resources keyed
// "enex-media:<md5 of the bytes>" as <en-media hash="..."> refers to them. Entities are not
// expanded beyond a small bound and no external definition is loaded. Fails for XML that is not
// well formed, naming the line; the notes read before it have been handed over.
Status read_enex_notes(std::string_view xml, const std::function<void(ImportedNote&&)>& each);

}  // namespace tovalnex
