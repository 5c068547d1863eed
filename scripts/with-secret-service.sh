#!/bin/sh
# Runs a command inside a private D-Bus session whose Secret Service is a throwaway GNOME keyring,
# unlocked with a throwaway password, in a temporary HOME. Nothing touches the user's own session
# or keyring, and the keyring is deleted afterwards.
#
#   scripts/with-secret-service.sh <command> [args...]
set -eu

if [ "$#" -eq 0 ]; then
  echo "usage: $0 command [args...]" >&2
  exit 2
fi

# First pass: start the private bus and come back in it.
if [ -z "${TOVALNEX_PRIVATE_SESSION:-}" ]; then
  TOVALNEX_PRIVATE_SESSION=1 exec dbus-run-session -- "$0" "$@"
fi
unset TOVALNEX_PRIVATE_SESSION

root=$(mktemp -d "${TMPDIR:-/tmp}/tovalnex-keyring.XXXXXX")
keyring_pid=
cleanup() {
  if [ -n "$keyring_pid" ]; then
    kill "$keyring_pid" 2>/dev/null || true
    wait "$keyring_pid" 2>/dev/null || true
  fi
  rm -rf "$root"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

export HOME="$root/home"
export XDG_DATA_HOME="$root/data"
export XDG_CONFIG_HOME="$root/config"
export XDG_CACHE_HOME="$root/cache"
export XDG_RUNTIME_DIR="$root/runtime"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# No display: a keyring that wanted to prompt would fail instead of waiting for a click.
unset DISPLAY WAYLAND_DISPLAY

# --unlock reads the password from stdin and creates the login keyring (the default collection).
printf '%s' "throwaway-$$" | gnome-keyring-daemon --foreground --unlock --components=secrets >"$root/keyring.log" 2>&1 &
keyring_pid=$!

owner_of_secrets() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'
}
# For a minute at most: a loaded machine may take several seconds to start it.
tries=0
until owner_of_secrets; do
  tries=$((tries + 1))
  if [ "$tries" -gt 600 ] || ! kill -0 "$keyring_pid" 2>/dev/null; then
    echo "with-secret-service: gnome-keyring-daemon did not come up" >&2
    cat "$root/keyring.log" >&2
    exit 1
  fi
  sleep 0.1
done

status=0
"$@" || status=$?
exit "$status"
