#!/usr/bin/env bash
# Installs what this project needs on Debian 12, skipping what is already there.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config
  # core and shell
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev qt6-webengine-dev-tools qt6-webchannel-dev
  libqt6webenginecore6-bin qtkeychain-qt6-dev libcurl4-openssl-dev libicu-dev nlohmann-json3-dev
  libsimdjson-dev fonts-dejavu-core fonts-noto-color-emoji
  # import and export: Markdown, HTML, zip archives
  libcmark-gfm-dev libcmark-gfm-extensions-dev libgumbo-dev libzip-dev
  # sync server (tovalnex-server), and PostgreSQL and nginx (the reverse proxy of docs/deploy.md)
  # for its tests
  libsqlite3-dev libpq-dev libssl-dev postgresql openssl iproute2 curl nginx-light
  # end-to-end encryption of an account's notes
  libsodium-dev
  # format and static checks
  clang-format clang-tidy
  # unit tests and benchmarks
  libgtest-dev libcpp-httplib-dev libbenchmark-dev
  gnome-keyring dbus dbus-x11 libsecret-tools
  # the core compiled for Windows, and its file tests under Wine (scripts/check-windows.sh)
  g++-mingw-w64-x86-64-posix googletest wine wine64
  # printed PDFs read back (pdftotext), exported archives opened by the end-to-end tests
  poppler-utils zip unzip
  # end-to-end tests (Node.js and npm are added below when missing)
  xvfb xauth openbox xdotool x11-utils wmctrl imagemagick
  # the Debian package: dpkg-shlibdeps, and the checks of its menu entry and AppStream file
  dpkg-dev desktop-file-utils appstream
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# Node.js may come from another source than Debian's archive (whose npm conflicts with it):
# install Debian's only when the commands are missing.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
