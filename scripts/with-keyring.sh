#!/usr/bin/env bash
# Runs a command with a throw-away GNOME Keyring serving the Secret Service on
# the current D-Bus session, for the keychain test that talks to a real
# credential store. Run it inside a private session:
#   dbus-run-session -- scripts/with-keyring.sh ctest ...
# The keyring lives in a temporary folder, is unlocked with a random password
# and is removed afterwards; the user's own keyrings are never touched. When no
# keyring can be started the command still runs and that test skips, saying why.
set -uo pipefail

note() { echo "with-keyring: $*" >&2; }
# shellcheck source=keyring.sh
. "$(dirname "$0")/keyring.sh"

if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  note "no D-Bus session (run under dbus-run-session); the Secret Service test will skip"
  exec "$@"
fi
if ! command -v gnome-keyring-daemon >/dev/null 2>&1; then
  note "gnome-keyring-daemon is not installed; the Secret Service test will skip"
  exec "$@"
fi

state=$(mktemp -d "${TMPDIR:-/tmp}/folivo-keyring.XXXXXX")
# A random password creates and unlocks the "login" keyring silently.
daemon=$(head -c 32 /dev/urandom | base64 | start_keyring "$state")
if [ -n "$daemon" ]; then
  note "Secret Service running (gnome-keyring-daemon, pid $daemon)"
else
  note "no Secret Service on the session bus; the Secret Service test will skip"
fi

"$@"
status=$?

if [ -n "$daemon" ] && [ "$(secrets_pid)" = "$daemon" ]; then
  kill "$daemon" 2>/dev/null
fi
rm -rf "$state"
exit $status
