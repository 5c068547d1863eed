#!/usr/bin/env bash
# Validates what the package gives the desktop: the menu entry and the AppStream description
# (the configured one from the build tree: it carries the version). Usage: check-desktop-files.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:?usage: $0 BUILD_DIR}
status=0
desktop-file-validate packaging/linux/com.kestrav.tovalnex.desktop || status=1
appstreamcli validate --no-net --pedantic "$build_dir/packaging/com.kestrav.tovalnex.metainfo.xml" || status=1
exit $status
