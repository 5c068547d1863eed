#!/usr/bin/env bash
# Makes the menu icons of the package (packaging/linux/icons/SIZE.png) from resources/tovalnex.png.
# Run once when the icon changes and commit the result; builds do not need ImageMagick.
set -euo pipefail
cd "$(dirname "$0")/.."
# Debian's ImageMagick by its full path: another convert may come first on PATH.
for size in 16 32 48 64 128 256; do
  /usr/bin/convert resources/tovalnex.png -filter Lanczos -resize "${size}x${size}" -depth 8 -strip \
    "PNG32:packaging/linux/icons/$size.png"
done
