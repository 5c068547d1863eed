#!/usr/bin/env bash
# Fails when a C++ file of the core, the sync server, their tests or the benchmarks differs from what
# clang-format makes of it with the repository's .clang-format. `--fix` rewrites them instead.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t files < <(git ls-files --cached --others --exclude-standard \
  'core/*.cpp' 'core/*.hpp' 'server/*.cpp' 'server/*.hpp' 'tests/unit/*.cpp' 'tests/unit/*.hpp' \
  'tests/windows/*.cpp' \
  'tests/server/*.cpp' 'tests/server/*.hpp' 'bench/store_bench.cpp' 'bench/server_bench.cpp' 'bench/text_bench.cpp' \
  'bench/transfer_bench.cpp')

if [[ ${1:-} == --fix ]]; then
  clang-format -i "${files[@]}"
else
  clang-format --dry-run -Werror "${files[@]}"
  echo "format: ${#files[@]} files as clang-format writes them"
fi
