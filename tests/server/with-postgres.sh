#!/usr/bin/env bash
# Runs a command beside a throwaway PostgreSQL server in a temporary folder (Debian's postgresql
# package), reachable only through a Unix socket in that folder, and removes it afterwards. The
# command finds it through TOVALNEX_TEST_PG_HOST, TOVALNEX_TEST_PG_PORT and TOVALNEX_TEST_PG_USER;
# a test that restarts it runs TOVALNEX_TEST_PG_CTL on TOVALNEX_TEST_PG_DATA (logging to
# TOVALNEX_TEST_PG_LOG), prefixed by the words of TOVALNEX_TEST_PG_AS (empty unless root).
# PostgreSQL refuses to run as root: as root the server runs as the user nobody.
# Without PostgreSQL the command runs without those variables: its PostgreSQL tests then skip, or
# fail when TOVALNEX_REQUIRE_POSTGRES=1.
set -euo pipefail

bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1 || true)
if [[ -z $bin || ! -x $bin/initdb || ! -x $bin/pg_ctl ]]; then
  echo "with-postgres: no PostgreSQL server installed (Debian package postgresql)" >&2
  "$@"
  exit $?
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/tovalnex-pg.XXXXXX")
as=()
if [[ $(id -u) -eq 0 ]]; then
  chown nobody: "$dir"
  as=(runuser -u nobody --)
fi
cleanup() {
  (cd "$dir" && "${as[@]}" "$bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1) || true
  rm -rf "$dir"
}
trap cleanup EXIT

(
  cd "$dir"
  "${as[@]}" "$bin/initdb" -D "$dir/data" -U tovalnex --auth=trust -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 ||
    { cat "$dir/initdb.log" >&2; exit 1; }
  "${as[@]}" "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
    -o "-c listen_addresses='' -c unix_socket_directories='$dir' -c max_connections=200" start >/dev/null ||
    { cat "$dir/server.log" >&2; exit 1; }
)

export TOVALNEX_TEST_PG_HOST="$dir" TOVALNEX_TEST_PG_PORT=5432 TOVALNEX_TEST_PG_USER=tovalnex
export TOVALNEX_TEST_PG_CTL="$bin/pg_ctl" TOVALNEX_TEST_PG_DATA="$dir/data" TOVALNEX_TEST_PG_LOG="$dir/server.log"
export TOVALNEX_TEST_PG_AS="${as[*]}"
status=0
"$@" || status=$?
exit $status
