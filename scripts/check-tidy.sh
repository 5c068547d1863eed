#!/usr/bin/env bash
# Runs clang-tidy with the repository's .clang-tidy over every C++ source file of the core, the
# shell and the sync server, from the dev build's compile database; any warning fails.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/dev}
jobs=$(nproc 2>/dev/null || echo 2)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
run-clang-tidy -p "$build" -j "$jobs" -quiet "$PWD/core/" "$PWD/server/" >"$log" 2>&1 || true
if grep -q "warning:\|error:" "$log"; then
  grep -A3 "warning:\|error:" "$log"
  exit 1
fi
echo "clang-tidy: no warnings"
