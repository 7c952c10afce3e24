#!/usr/bin/env bash
# Installs what is missing, builds and runs every test. GUI tests share one
# virtual X display; a private D-Bus session with a throw-away keyring
# (scripts/with-keyring.sh) carries the Secret Service test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
"$root/scripts/build.sh"
build=${FOLIVO_BUILD_DIR:-$root/build}
cd "$build"
exec xvfb-run -a -s "-screen 0 1600x1000x24" \
  dbus-run-session -- "$root/scripts/with-keyring.sh" ctest --output-on-failure --timeout 300 -j "$(nproc)" "$@"
