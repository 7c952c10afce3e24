#!/usr/bin/env bash
# Configures (once) and builds Folivo into build/ (or $FOLIVO_BUILD_DIR).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FOLIVO_BUILD_DIR:-$root/build}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${FOLIVO_BUILD_TYPE:-Release} "$@"
fi
cmake --build "$build" --parallel "$(nproc)"
