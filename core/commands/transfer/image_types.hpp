#pragma once

#include <string>
#include <string_view>

namespace tovalnex {

// The image types notes bring in and take out, by file extension (lower case, no dot; "jpeg" is
// stored as "jpg") and MIME type. Empty text for anything else: SVG is left out, since it can
// carry scripts.
std::string image_extension_of_mime(std::string_view mime);
std::string image_mime_of_extension(std::string_view extension);
// The extension a stored image gets, or empty text for no image type.
std::string stored_image_extension(std::string_view extension);

}  // namespace tovalnex
