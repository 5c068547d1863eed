#!/usr/bin/env bash
# What the largest requests cost tovalnex-server in memory: the server runs on a throwaway SQLite
# database with its default limits (64 MiB bodies); each request is sent with curl, and the
# server's peak resident memory during it (VmHWM, reset before each request through clear_refs)
# and its resident memory afterwards (VmRSS) are read from /proc.
#   bench/server_memory.sh [path/to/tovalnex-server]
set -euo pipefail
server=${1:-build/dev/server/tovalnex-server}
dir=$(mktemp -d)
trap 'kill $pid 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$dir"' EXIT

token=$("$server" user add bench --database "$dir/db")
"$server" serve --listen 127.0.0.1:0 --database "$dir/db" 2>"$dir/log" &
pid=$!
for _ in $(seq 100); do grep -q listening "$dir/log" && break; sleep 0.1; done
port=$(sed -n 's/.*listening on http:\/\/127\.0\.0\.1:\([0-9]*\).*/\1/p' "$dir/log" | head -1)

max=$((64 * 1024 * 1024))
kib() { awk -v k="$1" '$1 == k":" {print $2}' /proc/$pid/status; }

# A body of exactly 64 MiB: PREFIX, then UNIT repeated, padded with spaces, then SUFFIX.
make_body() {
  local prefix=$1 unit=$2 suffix=$3 out=$4
  local room=$((max - ${#prefix} - ${#suffix}))
  local count=$((room / ${#unit}))
  {
    printf '%s' "$prefix"
    { yes "$unit" || true; } | head -n "$count" | tr -d "\n" | sed "s/,$//"
    printf '%*s' $((room - count * ${#unit} + 1)) ''
    printf '%s' "$suffix"
  } >"$out"
  truncate -s "$max" "$out"
}

stamp='"updated_at":"2026-12-14 10:00:00"'
make_body '{"x":[' '{},' ']}' "$dir/empty-objects.json"
make_body "{\"product_code\":\"TOVALNEX\",\"session_token\":\"$token\",\"action\":\"sync\",\"local_notes\":[" \
  "{\"client_id\":\"n\",$stamp}," ']}' "$dir/minimal-notes.json"
# One note whose content fills the body.
{
  printf '{"product_code":"TOVALNEX","session_token":"%s","action":"sync","local_notes":[{"client_id":"big",%s,"content":"' "$token" "$stamp"
  { head -c $((max - 400)) /dev/zero || true; } | tr '\0' 'a'
  printf '"}]}'
} >"$dir/one-note.json"
make_body '{"x":' '[' '' "$dir/deep.json"

printf '| request (64 MiB body) | answer | peak RSS during | RSS after |\n|---|---|---|---|\n'
printf '| (idle server) | | | %s MiB |\n' $(($(kib VmRSS) / 1024))
for name in empty-objects deep minimal-notes one-note; do
  echo 5 >/proc/$pid/clear_refs
  status=$(curl -s -o /dev/null -w '%{http_code}' -H 'Content-Type: application/json' \
    --data-binary "@$dir/$name.json" "http://127.0.0.1:$port/api/v1/notes")
  printf '| %s | %s | %s MiB | %s MiB |\n' "$name" "$status" $(($(kib VmHWM) / 1024)) $(($(kib VmRSS) / 1024))
done
