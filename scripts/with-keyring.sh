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

if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  note "no D-Bus session (run under dbus-run-session); the Secret Service test will skip"
  exec "$@"
fi
if ! command -v gnome-keyring-daemon >/dev/null 2>&1; then
  note "gnome-keyring-daemon is not installed; the Secret Service test will skip"
  exec "$@"
fi

state=$(mktemp -d "${TMPDIR:-/tmp}/folivo-keyring.XXXXXX")
mkdir -m 700 "$state/data" "$state/runtime"

secrets_pid() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null |
    awk '/uint32/ { print $2 }'
}

# An empty password would make the daemon ask for one through a prompter
# window; a random one creates and unlocks the "login" keyring silently.
if ! out=$(head -c 32 /dev/urandom | base64 |
  XDG_DATA_HOME="$state/data" XDG_RUNTIME_DIR="$state/runtime" \
    gnome-keyring-daemon --unlock --components=secrets 2>&1); then
  note "gnome-keyring-daemon did not start: $out"
fi
# The daemon claims its bus name shortly after it forks; wait up to 10 s.
daemon=""
for _ in $(seq 100); do
  daemon=$(secrets_pid)
  [ -n "$daemon" ] && break
  sleep 0.1
done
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
