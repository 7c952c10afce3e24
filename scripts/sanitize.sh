#!/usr/bin/env bash
# Builds Folivo with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-asan/ (or $FOLIVO_ASAN_BUILD_DIR) and runs the tests that need no
# display (ctest -LE gui). Run it before landing a change that touches
# coroutines: a temporary destroyed twice shows up here as a double free.
# Extra arguments go to ctest (e.g. -R tst_apiclient).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FOLIVO_ASAN_BUILD_DIR:-$root/build-asan}
jobs=${FOLIVO_JOBS:-$(nproc)}
"$root/scripts/deps.sh"
if [ ! -f "$build/build.ninja" ]; then
  # The same compiler as scripts/build.sh.
  if [ -z "${CXX:-}" ] && command -v clang++-14 >/dev/null; then
    export CC=clang-14 CXX=clang++-14
  fi
  # -O1 keeps the instrumented build and its tests reasonably fast while the
  # reports still point at the right lines.
  flags="-O1 -g -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
  # clang 14 cannot emit UBSan's function-type check for coroutines ("Cannot
  # represent a difference across sections"); the other checks stay.
  case "${CXX:-}" in *clang*) flags="$flags -fno-sanitize=function" ;; esac
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Sanitize \
    -DCMAKE_CXX_FLAGS_SANITIZE="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS_SANITIZE="-fsanitize=address,undefined" \
    -DFOLIVO_BUILD_BENCH=OFF
fi
cmake --build "$build" --parallel "$jobs"
# Leaks are not checked: Qt and the system libraries keep process-lifetime
# allocations that would drown our own. ODR reports are off because the test
# support and the libraries both carry Qt's inline statics.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:detect_odr_violation=0:abort_on_error=1:detect_stack_use_after_return=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"
exec dbus-run-session -- "$root/scripts/with-keyring.sh" \
  ctest -LE gui --output-on-failure --timeout 600 -j "$jobs" "$@"
