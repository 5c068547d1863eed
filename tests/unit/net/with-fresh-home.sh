#!/bin/sh
# Runs a command with HOME and XDG_CONFIG_HOME in a new empty folder, removed afterwards, so that
# whatever a credential store leaves there is looked for by this run only.
#
#   with-fresh-home.sh <command> [args...]
set -eu
home=$(mktemp -d "${TMPDIR:-/tmp}/tovalnex-home.XXXXXX")
trap 'rm -rf "$home"' EXIT
HOME="$home" XDG_CONFIG_HOME="$home/.config" "$@"
