#!/usr/bin/env bash
# Fails when a folder of the core includes a folder above it. The layers, from the bottom: base,
# bridge, commands (each group in a folder of its own, including no other group), commands/sync and
# commands/transfer, app, shell.
set -euo pipefail
cd "$(dirname "$0")/.."

rank() {
  case "$1" in
    base) echo 0 ;;
    bridge) echo 1 ;;
    # Sync joins the note store and the cloud client, transfer the store and the files: above the
    # groups, below their composition.
    commands/sync | commands/transfer) echo 3 ;;
    commands/*) echo 2 ;;
    app) echo 4 ;;
    shell) echo 5 ;;
    *) echo unknown ;;
  esac
}

# "core/commands/store/notes_file.hpp" -> "commands/store"; "core/bridge/args.hpp" -> "bridge"
layer_of() {
  local rest=${1#core/}
  local top=${rest%%/*}
  if [[ $top == commands ]]; then
    rest=${rest#commands/}
    echo "commands/${rest%%/*}"
  else
    echo "$top"
  fi
}

status=0
while IFS= read -r line; do
  file=${line%%:*}
  target=${line#*\"}
  target=${target%%\"*}
  from=$(layer_of "$file")
  to=$(layer_of "$target")
  from_rank=$(rank "$from")
  to_rank=$(rank "$to")
  if [[ $from_rank == unknown || $to_rank == unknown ]]; then
    echo "$file: unknown layer in \"$target\" (add the folder to scripts/check-layers.sh)"
    status=1
  elif ((to_rank > from_rank)) || [[ $from_rank == 2 && $to_rank == 2 && $from != "$to" ]]; then
    echo "$file: $from includes $to (\"$target\")"
    status=1
  fi
done < <(grep -rn --include='*.hpp' --include='*.cpp' '^#include "core/' core)

if ((status == 0)); then echo "core layers: no folder includes one above it"; fi
exit $status
