#!/usr/bin/env bash
# Configures (once) and builds Folivo into build/ (or $FOLIVO_BUILD_DIR).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FOLIVO_BUILD_DIR:-$root/build}
if [ ! -f "$build/build.ninja" ]; then
  # clang builds the tree in about two thirds of GCC 12's time and has no
  # double destruction of co_await temporaries; CXX=g++ still works.
  if [ -z "${CXX:-}" ] && command -v clang++-14 >/dev/null; then
    export CC=clang-14 CXX=clang++-14
  fi
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${FOLIVO_BUILD_TYPE:-Release} \
    ${FOLIVO_WERROR:+"-DFOLIVO_WERROR=$FOLIVO_WERROR"} "$@"
elif [ -n "${FOLIVO_WERROR:-}" ]; then
  # FOLIVO_WERROR=ON|OFF reaches a folder configured before, too.
  cmake "$build" -DFOLIVO_WERROR="$FOLIVO_WERROR" >/dev/null
fi
cmake --build "$build" --parallel "$(nproc)"
