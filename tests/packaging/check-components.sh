#!/usr/bin/env bash
# Each install component becomes the package of its name, and only those: without a server
# component the app's package alone, with one a second package holding just the server's files.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

arch=$(dpkg --print-architecture)
status=0
check() {
  local with_server=$1 expected=$2
  local build="$work/server-$with_server"
  cmake -S "$source_dir/tests/packaging/components" -B "$build" -DWITH_SERVER="$with_server" \
    -DTOVALNEX_SOURCE_DIR="$source_dir" >/dev/null
  cpack --config "$build/CPackConfig.cmake" -B "$build/out" >/dev/null
  local found=""
  for deb in $(printf '%s\n' "$build"/out/*.deb | sort); do
    local name files
    name=$(dpkg-deb -f "$deb" Package)
    files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | tr '\n' ' ')
    found+="$name: $(basename "$deb"): $files"$'\n'
  done
  if [[ $found != "$expected" ]]; then
    printf 'WITH_SERVER=%s\nexpected:\n%sfound:\n%s' "$with_server" "$expected" "$found"
    status=1
  fi
}

app="tovalnex: tovalnex_1.0.5_$arch.deb: ./usr/share/doc/tovalnex/copyright "$'\n'
server="tovalnex-server: tovalnex-server_1.0.5_$arch.deb: ./usr/share/doc/tovalnex-server/copyright "$'\n'
check OFF "$app"
check ON "$server$app"
exit $status
