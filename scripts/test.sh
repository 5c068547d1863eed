#!/usr/bin/env bash
# Installs what is missing, builds, and runs every check: C++ formatting and clang-tidy, the core's
# unit tests (with a private Secret Service for the credential store), the sync server's tests (on
# SQLite and a throwaway PostgreSQL), the page's tests, the package's desktop files, and the
# end-to-end tests against the real app and its Debian package.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

cmake --preset dev
cmake --build --preset dev

# Tests talk to servers on loopback only: never through a proxy.
export no_proxy="127.0.0.1,localhost${no_proxy:+,$no_proxy}" NO_PROXY="127.0.0.1,localhost${NO_PROXY:+,$NO_PROXY}"

status=0
scripts/check-format.sh || status=1
scripts/check-tidy.sh || status=1
# The core compiled for Windows, and its file-safety tests under Wine, never skipped here.
TOVALNEX_REQUIRE_WINE=1 scripts/check-windows.sh || status=1
# The sync server's PostgreSQL tests must run here, never skip.
TOVALNEX_REQUIRE_SECRET_SERVICE=1 TOVALNEX_REQUIRE_POSTGRES=1 scripts/with-secret-service.sh ctest --preset dev || status=1

node --test tests/page/ || status=1
scripts/check-desktop-files.sh build/dev || status=1

# The package from the tree just built (not an optimised second build, which would double the
# compile time); the end-to-end tests install it when they may.
cpack_log=$(cpack --preset dev) || status=1
echo "$cpack_log"
deb=$(sed -n 's/^CPack: - package: \(.*\/tovalnex_[^/]*\.deb\) generated\.$/\1/p' <<<"$cpack_log")
[[ -n $deb ]] || { echo "cpack made no tovalnex package" >&2; status=1; }

(cd tests/e2e && npm ci --no-audit --no-fund)
# The scale-out test starts its own throwaway PostgreSQL (tests/server/with-postgres.sh): never skipped here.
TOVALNEX_BIN="$PWD/build/dev/tovalnex" TOVALNEX_DEB="$deb" TOVALNEX_TEST_SECRET_SERVICE=1 TOVALNEX_REQUIRE_POSTGRES=1 scripts/with-secret-service.sh node --test --test-concurrency=1 --test-timeout=600000 tests/e2e/tests/ || status=1

exit $status
