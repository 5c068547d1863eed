#!/usr/bin/env bash
# Installs what is missing, builds the optimised app and makes its Debian package(s); prints the
# path of each package made.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
log=$(mktemp)
trap 'rm -f "$log"' EXIT
cmake --workflow --preset package | tee "$log"
# CPack names each package it made: "CPack: - package: /path/x.deb generated."
sed -n 's/^CPack: - package: \(.*\) generated\.$/\1/p' "$log"
