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
exec "$binary" "$@"
