#!/usr/bin/env bash
# Runs the whole CI (.ci/run) several times in a row on fresh clones of a commit, to show that the
# suite gives the same answer whatever the machine's speed and load. Stops at the first red run.
#
#   scripts/ci-repeat.sh [--runs N] [--pin CPUS] [--load N] [--commit REV]
#
#   --runs N     how many runs (default 3)
#   --pin CPUS   run each pinned to these CPUs (a taskset list, e.g. 0,1), as on a two-core machine
#   --load N     beside each run, N busy workers (stress-ng, not pinned: the kernel spreads them
#                over every CPU, the run's own among them)
#   --commit REV what to clone (default HEAD of this repository)
#
# Each run's log goes to ci-repeat-<stamp>/run-<k>.log under ${TMPDIR:-/tmp}; one line per run says
# how it ended and how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=3 pin= load=0 commit=HEAD
while (($#)); do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --pin) pin=$2; shift 2 ;;
    --load) load=$2; shift 2 ;;
    --commit) commit=$2; shift 2 ;;
    *) echo "ci-repeat: unknown option $1" >&2; exit 2 ;;
  esac
done
[[ $runs =~ ^[1-9][0-9]*$ && $load =~ ^[0-9]+$ ]] || { echo "ci-repeat: --runs and --load take whole numbers" >&2; exit 2; }
if ((load)) && ! command -v stress-ng >/dev/null; then
  echo "ci-repeat: --load needs stress-ng (apt-get install stress-ng)" >&2
  exit 2
fi

rev=$(git rev-parse --verify "$commit^{commit}")
out=$(mktemp -d "${TMPDIR:-/tmp}/ci-repeat-$(date -u +%Y%m%dT%H%M%S).XXXX")
echo "ci-repeat: $runs run(s) of $rev${pin:+, pinned to CPUs $pin}$( ((load)) && echo ", $load busy worker(s) beside"); logs in $out"

stress_pid=
cleanup() { [[ -z $stress_pid ]] || kill "$stress_pid" 2>/dev/null || true; }
trap cleanup EXIT

for ((k = 1; k <= runs; k++)); do
  clone="$out/clone-$k"
  git clone -q --no-local "$PWD" "$clone"
  git -C "$clone" checkout -q "$rev"
  if ((load)); then
    stress-ng --cpu "$load" --timeout 0 --quiet &
    stress_pid=$!
  fi
  start=$SECONDS
  status=0
  if [[ -n $pin ]]; then
    taskset -c "$pin" bash "$clone/.ci/run" >"$out/run-$k.log" 2>&1 || status=$?
  else
    bash "$clone/.ci/run" >"$out/run-$k.log" 2>&1 || status=$?
  fi
  cleanup
  stress_pid=
  summary=$(grep -E '^# (pass|fail|skipped) |tests passed, [0-9]+ tests failed' "$out/run-$k.log" | tr '\n' ' ' || true)
  echo "run $k: exit $status after $((SECONDS - start)) s; $summary"
  ((status == 0)) || { echo "ci-repeat: run $k failed, see $out/run-$k.log" >&2; exit 1; }
  rm -rf "$clone"
done
echo "ci-repeat: all $runs run(s) green"
