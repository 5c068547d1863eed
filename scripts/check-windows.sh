#!/usr/bin/env bash
# The core on Windows, checked from Linux with Debian's mingw-w64 and Wine:
#  1. every Qt-free source file of the core compiled for Windows (-fsyntax-only, warnings as
#     errors), found by itself, so that a new file is checked without being listed here;
#  2. the file-safety tests (tests/windows) built for Windows and run under Wine in a fresh,
#     throwaway Wine prefix. Without Wine they are skipped and say so, unless
#     TOVALNEX_REQUIRE_WINE=1 (scripts/test.sh), which makes that a failure.
set -euo pipefail
cd "$(dirname "$0")/.."

cxx=x86_64-w64-mingw32-g++-posix
command -v "$cxx" >/dev/null || { echo "check-windows: $cxx is missing (scripts/install-deps.sh)" >&2; exit 1; }

# Files that need Qt or QtKeychain, whose Windows headers are not on this machine, each with why.
declare -A needs_qt=(
  [core/app/single_instance.cpp]="QLockFile and QLocalServer (a named pipe on Windows)"
  [core/commands/net/api_base.cpp]="reads the environment through qEnvironmentVariable (UTF-16 on Windows)"
  [core/commands/net/session_token.cpp]="reads the environment through qEnvironmentVariable (UTF-16 on Windows)"
  [core/commands/net/secret_store.cpp]="QtKeychain (Windows Credential Manager)"
  [core/commands/transfer/enex_notes.cpp]="QXmlStreamReader and QCryptographicHash (QtCore) read Evernote files"
)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The headers of the libraries the core uses, alone: adding /usr/include itself would bring in
# glibc's headers ahead of MinGW's.
mkdir "$work/include"
ln -s /usr/include/nlohmann /usr/include/simdjson.h /usr/include/unicode "$work/include/"
ln -s "/usr/include/$(gcc -print-multiarch)/curl" "$work/include/"
# Import and export: gumbo, cmark-gfm with its extensions, libzip; encryption: libsodium.
ln -s /usr/include/gumbo.h /usr/include/tag_enum.h /usr/include/cmark-gfm*.h /usr/include/zip.h /usr/include/zipconf.h \
  /usr/include/sodium.h /usr/include/sodium "$work/include/"

status=0
version=$(sed -n 's/^project(tovalnex VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
flags=(-std=c++20 -fsyntax-only -Wall -Wextra -Werror -I. -idirafter "$work/include" "-DTOVALNEX_VERSION=\"$version\"")

# The list stays true: a file that no longer needs Qt is checked like the others.
for listed in "${!needs_qt[@]}"; do
  if [[ ! -f $listed ]]; then
    echo "check-windows: $listed is listed as needing Qt but is gone" >&2
    status=1
  elif ! grep -Eq '^#include <(Q|qt6keychain/)' "$listed"; then
    echo "check-windows: $listed is listed as needing Qt but includes none of it: take it off the list" >&2
    status=1
  fi
done

files=()
while IFS= read -r file; do
  [[ -n ${needs_qt[$file]+x} ]] || files+=("$file")
done < <(find core/base core/bridge core/commands core/app -name '*.cpp' -o -name '*.hpp' | sort)

# The compiler and its flags, then the file.
check_file() {
  local file=${!#}
  set -- "${@:1:$#-1}"
  if [[ $file == *.hpp ]]; then
    # A header compiled on its own, so that it must include what it uses.
    printf '#include "%s"\n' "$file" | "$@" -x c++ - 2>&1 | sed "s|^<stdin>|$file|"
    return "${PIPESTATUS[1]}"
  fi
  "$@" "$file" 2>&1
}
export -f check_file

echo "check-windows: compiling ${#files[@]} files of the core for Windows ($cxx -fsyntax-only)"
if ! printf '%s\0' "${files[@]}" |
  xargs -0 -n 1 -P "$(nproc)" bash -c 'check_file "$@" || { echo "check-windows: FAILED ${!#}"; exit 1; }' _ "$cxx" "${flags[@]}"; then
  status=1
fi

# The tests under Wine.
wine=$(command -v wine || true)
if [[ -z $wine ]]; then
  if [[ ${TOVALNEX_REQUIRE_WINE:-} == 1 ]]; then
    echo "check-windows: wine is missing and TOVALNEX_REQUIRE_WINE=1" >&2
    exit 1
  fi
  echo "check-windows: wine is not installed: the Windows file tests are skipped"
  exit $status
fi

cmake -S tests/windows -B build/windows-wine -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/tests/windows/mingw-w64.cmake" >"$work/configure.log" ||
  { cat "$work/configure.log"; exit 1; }
cmake --build build/windows-wine

# A prefix of its own, without a display, without the Mono and Gecko installers.
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
# The server lives for the whole check, started without the file size limit below.
mkdir "$WINEPREFIX"
wineserver -p
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
"$wine" wineboot --init >"$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log"; exit 1; }
tests=build/windows-wine/windows_file_tests.exe
full_disk=WindowsFileTest.AFailedWriteLeavesTheOldFileAndNoFragment
"$wine" "$tests" --gtest_filter="-$full_disk" || status=1
# A failed write, as a full disk makes one: the size limit (in KiB) turns writes past it into
# errors; its signal is ignored so that the write answers instead of ending the process.
limit_kib=4096
full_disk_log=$(
  trap '' XFSZ
  ulimit -f $limit_kib
  TOVALNEX_TEST_FILE_SIZE_LIMIT=$((limit_kib * 1024)) "$wine" "$tests" --gtest_filter="$full_disk"
) || status=1
echo "$full_disk_log"
grep -q '^\[  PASSED  \] 1 test' <<<"$full_disk_log" || { echo "check-windows: $full_disk did not run" >&2; status=1; }
exit $status
