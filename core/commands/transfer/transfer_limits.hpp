#pragma once

#include <cstddef>
#include <cstdint>

namespace tovalnex {

// Bounds on everything an import reads: files, archives and the markup inside them come from
// elsewhere and may be built to exhaust memory, stack or time.
inline constexpr std::uint64_t kMaxNoteFileBytes = 16ull * 1024 * 1024;   // .md .txt .json
inline constexpr std::uint64_t kMaxEnexFileBytes = 512ull * 1024 * 1024;  // an Evernote export
inline constexpr std::uint64_t kMaxArchiveEntries = 50'000;
inline constexpr std::uint64_t kMaxArchiveBytes = 2ull * 1024 * 1024 * 1024;  // all entries, uncompressed
inline constexpr std::uint64_t kMaxSources = 50'000;                          // note files in one import
inline constexpr int kMaxFolderDepth = 32;
// Images one imported note brings, held in memory until the note is stored.
inline constexpr std::size_t kMaxNoteImages = 1000;
inline constexpr std::uint64_t kMaxNoteImageBytes = 512ull * 1024 * 1024;
// Element nesting of a note's HTML and of the HTML a Markdown file becomes. The editor's notes
// nest a handful deep; the tree walkers recurse, so the bound also bounds their stack.
inline constexpr int kMaxHtmlNesting = 200;
inline constexpr int kMaxXmlEntityExpansion = 4096;

}  // namespace tovalnex
