#!/usr/bin/env bash
# Prints how long the edit-compile loop takes: a touched platform header, a
# touched leaf source of the library store, and the test programs' relink
# after that edit. It builds into a folder of its own with ccache off, so
# the figures are compiles, not cache hits. Pin the cores it may use with
# taskset; it runs as many jobs as it is given cores.
#
#   taskset -c 0-2 scripts/rebuild-timings.sh [cmake options...]
#   taskset -c 0-2 scripts/rebuild-timings.sh -DFOLIVO_DEV_BUILD=ON
#
# The second form measures the development build (docs/architecture.md,
# "Building"); give it a folder of its own. FOLIVO_TIMING_DIR chooses the
# folder (default build-timing); a second run over the same folder skips the
# first full build's cost. The build type is Release (FOLIVO_TIMING_BUILD_TYPE):
# with debug information the test programs alone take about 45 GB.
# FOLIVO_TIMING_HEADERS lists the headers to touch (default: CancellationToken.h
# and Json.h of src/platform); "platform" touches every header of src/platform
# in turn and names the slowest; "worst:N" touches the N worst headers of
# src/platform by scripts/header-costs.py's estimate (read from this build's
# own logs, so the first run of a folder needs its full build first) and
# prints the estimate of the rest, said as such.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FOLIVO_TIMING_DIR:-$root/build-timing}
jobs=$(nproc)
export CCACHE_DISABLE=1

if [ -z "${CXX:-}" ] && command -v clang++-14 >/dev/null; then
  export CC=clang-14 CXX=clang++-14
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${FOLIVO_TIMING_BUILD_TYPE:-Release}" "$@" >/dev/null

seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  echo "$start $end" | awk '{ printf "%.1f", $2 - $1 }'
}

kind=default
case " $* " in
  *" -DFOLIVO_DEV_BUILD=ON "* | *" -DFOLIVO_DEV_BUILD:BOOL=ON "*) kind=development ;;
esac

full=$(seconds cmake --build "$build" --parallel "$jobs")
echo "build: $kind ($build)"
echo "jobs: $jobs"
echo "full build (or what was left of it): ${full} s"

headers=${FOLIVO_TIMING_HEADERS:-"src/platform/CancellationToken.h src/platform/Json.h"}
if [ "$headers" = platform ]; then
  headers=$(cd "$root" && ls src/platform/*.h)
elif [ "${headers#worst:}" != "$headers" ]; then
  count=${headers#worst:}
  estimates=$("$root/scripts/header-costs.py" "$build" --jobs "$jobs" | tail -n +3)
  headers=$(echo "$estimates" | head -n "$count" | awk '{ print $4 }')
  echo "$estimates" | tail -n +"$((count + 1))" | while read -r estimate objects _ header; do
    echo "estimate (not timed): touch $header, rebuild folivo: ${estimate%s} s ($objects objects)"
  done
fi
worst=0 worst_header=
for header in $headers; do
  touch "$root/$header"
  took=$(seconds cmake --build "$build" --parallel "$jobs" --target folivo)
  echo "touch $header, rebuild folivo: $took s"
  if awk -v a="$took" -v b="$worst" 'BEGIN { exit !(a > b) }'; then
    worst=$took worst_header=$header
  fi
  # Bring the rest of the tree up to date before the next figure.
  cmake --build "$build" --parallel "$jobs" >/dev/null
done
echo "slowest header touch: $worst_header, $worst s"

leaf=${FOLIVO_TIMING_LEAF:-src/library/store/BookCollection.cpp}
touch "$root/$leaf"
echo "touch $leaf, rebuild folivo: $(seconds cmake --build "$build" --parallel "$jobs" --target folivo) s"
echo "then everything else (the test programs relink): $(seconds cmake --build "$build" --parallel "$jobs") s"
