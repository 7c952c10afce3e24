#!/usr/bin/env bash
# Installs what is missing, builds and starts Folivo.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
"$root/scripts/build.sh"
binary="${FOLIVO_BUILD_DIR:-$root/build}/src/folivo"
# Books and folivo:// links opened from the desktop reach this build
# (FOLIVO_NO_DESKTOP_ENTRY=1 leaves the desktop alone).
[ -n "${FOLIVO_NO_DESKTOP_ENTRY:-}" ] || "$root/scripts/install-desktop-entry.sh" "$binary"
# WebEngine refuses its sandbox when run as root.
[ "$(id -u)" -ne 0 ] || export QTWEBENGINE_DISABLE_SANDBOX=1

# Without FOLIVO_API_BASE_URL the application talks to a local stand-in for
# the Folivo service (the test double, on a free loopback port), which signs
# in any address with the code 000000 and keeps its accounts under the run's
# home; with it, that service is used and no stand-in starts.
if [ -z "${FOLIVO_API_BASE_URL:-}" ]; then
  double="${FOLIVO_BUILD_DIR:-$root/build}/tests/support/folivo-service-double"
  if [ -n "${FOLIVO_HOME:-}" ]; then
    data="$FOLIVO_HOME/data"
  else
    data="${XDG_DATA_HOME:-$HOME/.local/share}/folivo"
  fi
  mkdir -p "$data/service-double"
  log="$data/service-double/double.log"
  "$double" --port 0 --quiet --fixed-code 000000 --state "$data/service-double/accounts.json" \
    >"$log" 2>&1 &
  double_pid=$!
  keyring_pid=""
  trap 'kill "$double_pid" $keyring_pid 2>/dev/null || true' EXIT
  # The application keeps its sign-in only in a Secret Service. Where the
  # session offers none (a bare X session, a container), a keyring of this
  # run's own serves the stand-in's sign-in: its collection lives under the
  # run's home, unlocked with a password kept beside it (it guards nothing but
  # the stand-in's tokens), so a relaunch stays signed in.
  # shellcheck source=keyring.sh
  . "$root/scripts/keyring.sh"
  # (A service only activatable on demand would start with its collection
  # locked and ask for a password through a prompter the session may lack.)
  if [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] && command -v gnome-keyring-daemon >/dev/null 2>&1 &&
    [ -z "$(secrets_pid)" ]; then
    keyring="$data/service-double/keyring"
    mkdir -p -m 700 "$keyring"
    [ -s "$keyring/password" ] || (umask 077 && head -c 32 /dev/urandom | base64 >"$keyring/password")
    keyring_pid=$(start_keyring "$keyring" <"$keyring/password" 2>/dev/null)
    if [ -n "$keyring_pid" ]; then
      echo "folivo: no Secret Service in this session; a keyring of the run's own keeps the sign-in ($keyring)"
    fi
  fi
  address=""
  for _ in $(seq 1 100); do
    address=$(sed -n 's/.*listening on \(http:[^ ]*\).*/\1/p' "$log" | head -n 1)
    [ -n "$address" ] && break
    sleep 0.1
  done
  if [ -z "$address" ]; then
    echo "folivo: the local service stand-in did not start (see $log)" >&2
    exit 1
  fi
  export FOLIVO_API_BASE_URL="$address"
  echo "folivo: using a local stand-in for the Folivo service at $address (answers come from it, not the real service); sign in with any address and the code 000000"
  "$binary" "$@"
  exit $?
fi
exec "$binary" "$@"
