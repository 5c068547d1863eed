#pragma once

#include <string>
#include <string_view>

namespace tovalnex {

// The text of a note's markup as the page reads it (a template's innerHTML = html, then its
// content's textContent): tags, comments and doctypes removed, character references decoded, line
// ends as LF. Attributes are skipped with their quotes, so a '>' inside one ends nothing. What
// <script>, <style>, <textarea>, <title> and the like hold is text, not markup (references are
// decoded in the last two only); what a <template> of the markup holds is its own content, not
// text. Named references: every one a browser reads without ';' (amp, lt, nbsp, eacute, ...) and
// the common typographic ones (hellip, mdash, euro, ...); another name stays as written, save that
// a known name that begins it is read as a browser does ("&notit;" is "¬it;"). Bytes that are not
// UTF-8 pass through unchanged. Linear in the markup. Not modelled: text that a browser moves out
// of a <table>, and markup inside <svg> and <math>.
std::string text_of_markup(std::string_view html);

// The note list's preview of a note's text: runs of white space (what JavaScript's \s matches,
// no-break and other Unicode spaces included) as one space, none at either end, at most 160 code
// points. Only the first 640 code points are looked at. An ill-formed byte reads as U+FFFD.
std::string preview_of(std::string_view text);

}  // namespace tovalnex
