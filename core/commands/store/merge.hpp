#pragma once

#include <functional>
#include <span>
#include <vector>

#include "core/base/result.hpp"
#include "core/commands/store/note.hpp"
#include "core/commands/store/resident_notes.hpp"

namespace tovalnex {

// Weighs each server note, in order, against the first note of `notes` with its id (notes
// appended earlier in the same merge included). A newer server note, or an equally new one when
// `cloud_first`, replaces the local record whole in its place; an unknown one is appended.
// `updated_at` texts are compared byte by byte (a prefix sorts first) and never parsed, so
// differently written times still compare. Linear in the number of notes. The merged notes refer
// to the texts of `server_notes`, which must outlive them.
void merge_notes(std::vector<NoteRef>& notes, std::span<const Note> server_notes, bool cloud_first);

// Called with each visible note a merge is about to replace by different words or a tombstone.
using BeforeReplace = std::function<Status(const Note& local)>;

// The same merge on the store's notes. Answers the positions of the notes it replaced or added.
// `before_replace` is called before anything changes; its first error stops the merge, the set
// untouched.
Result<std::vector<std::size_t>> merge_into(NoteSet& set, std::span<const Note> server_notes, bool cloud_first,
                                            const BeforeReplace& before_replace = {});

// Whether two versions of a note differ in what the user reads: title, text, type or image.
bool words_differ(const NoteRef& a, const NoteRef& b);

}  // namespace tovalnex
