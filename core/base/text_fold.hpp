#pragma once

#include <string>
#include <string_view>

namespace tovalnex {

// Both functions turn each ill-formed UTF-8 sequence (each maximal invalid subpart) into one
// U+FFFD, as to_valid_utf8 does, so that their result is always valid UTF-8.

// `utf8` as JavaScript's toLowerCase() gives it: the full lower-case mapping of the root locale,
// final sigma included ("ĐÀ NẴNG" -> "đà nẵng", "İ" -> "i̇", "ΟΔΟΣ" -> "οδος").
std::string lower_case(std::string_view utf8);

// The form in which search compares text: lower case, canonical decomposition, non-spacing marks
// (Mn) removed, đ as d ("Đà Nẵng" -> "da nang"). Every code point folds on its own, without
// context, so that a folded query found in a folded text is found wherever it stands; for the same
// reason Σ, σ and ς all fold to σ.
std::string fold_for_search(std::string_view utf8);

}  // namespace tovalnex
