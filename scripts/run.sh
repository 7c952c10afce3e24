#!/usr/bin/env bash
# Installs what is missing, builds and starts Folivo.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
"$root/scripts/build.sh"
# WebEngine refuses its sandbox when run as root.
[ "$(id -u)" -ne 0 ] || export QTWEBENGINE_DISABLE_SANDBOX=1
exec "${FOLIVO_BUILD_DIR:-$root/build}/src/folivo" "$@"
