#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UBSan into
# build-fuzz/ (or $FOLIVO_FUZZ_BUILD_DIR) and runs one of them for the given
# minutes over a corpus seeded from the test fixtures. Findings (the inputs
# that crashed) land in build-fuzz/findings/TARGET/.
#
#   fuzz/run.sh TARGET MINUTES [LIBFUZZER OPTIONS...]
#                                  TARGET: epub docx text mobi markup sse json
#                                          sync_records file_lists download_tickets
#                                          upload_parts job_status trash_recovery
#                                          app_config share_replies
# e.g. "-fork=1 -ignore_crashes=1" to go on past a known finding.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
target=${1:?"usage: fuzz/run.sh TARGET MINUTES"}
minutes=${2:-5}
build=${FOLIVO_FUZZ_BUILD_DIR:-$root/build-fuzz}
jobs=${FOLIVO_JOBS:-4}
if [ ! -f "$build/build.ninja" ]; then
  flags="-O1 -g -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
  # clang 14 cannot emit UBSan's function-type check for coroutines.
  flags="$flags -fno-sanitize=function -fno-omit-frame-pointer"
  CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Fuzz \
    -DCMAKE_CXX_FLAGS_FUZZ="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS_FUZZ="-fsanitize=address,undefined" \
    -DFOLIVO_BUILD_TESTS=OFF -DFOLIVO_BUILD_BENCH=OFF -DFOLIVO_BUILD_FUZZ=ON
fi
cmake --build "$build" --parallel "$jobs" --target "fuzz_$target"
corpus=$build/corpus/$target
findings=$build/findings/$target
mkdir -p "$corpus" "$findings"
python3 "$root/fuzz/seeds.py" "$target" "$root/tests/fixtures" "$corpus"
# Leaks are not checked: Qt keeps process-lifetime allocations.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:detect_odr_violation=0:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen
exec "$build/fuzz/fuzz_$target" -max_total_time=$((minutes * 60)) -timeout=60 \
  -rss_limit_mb=4096 -max_len=1048576 -print_final_stats=1 \
  -artifact_prefix="$findings/" "${@:3}" "$corpus"
