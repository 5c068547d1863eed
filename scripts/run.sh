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
# Chromium refuses to run its sandbox as root; for root only, the web engine runs without it.
if [[ $(id -u) -eq 0 && -z "${QTWEBENGINE_DISABLE_SANDBOX:-}" ]]; then
  echo "Running as root: the web engine's sandbox is turned off." >&2
  export QTWEBENGINE_DISABLE_SANDBOX=1
fi
exec build/release/tovalnex "$@"
