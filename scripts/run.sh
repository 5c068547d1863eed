#!/usr/bin/env bash
# Installs what is missing, builds the app (optimised) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "Tovalnex needs a graphical session: no DISPLAY or WAYLAND_DISPLAY is set." >&2
  exit 1
fi
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target tovalnex
# Run as root, the app itself turns the web engine's sandbox off and says so.
exec build/release/tovalnex "$@"
