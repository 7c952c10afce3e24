#!/usr/bin/env bash
# Two computers of one person, on one screen: starts an X server of its own,
# one local stand-in for the Folivo service, and two instances of the
# application side by side (A on the left, B on the right), each with its own
# home, D-Bus session and keyring, as two machines would have. Sign both in
# with the same address and the code 000000, then try sync by hand (or drive
# them with xdotool on the printed display).
#   scripts/try-two-windows.sh [FOLDER]   (default: a new folder under /tmp)
# FOLIVO_DOUBLE_ARGS adds options to the stand-in (e.g. "--bare-401").
# Books open in a running instance with
#   FOLIVO_HOME=FOLDER/a DISPLAY=:N build/src/folivo book.epub
# Ctrl-C ends everything it started; the folder stays for a look.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${FOLIVO_BUILD_DIR:-$root/build}"
dir=${1:-$(mktemp -d "${TMPDIR:-/tmp}/folivo-two.XXXXXX")}
mkdir -p "$dir/a" "$dir/b" "$dir/double"
for tool in Xvfb xdotool dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "try-two-windows: $tool is not installed" >&2; exit 1; }
done

pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT
trap 'exit 130' INT TERM

fifo="$dir/display.fifo"
rm -f "$fifo" && mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 3>"$fifo" >"$dir/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 30 number <"$fifo" || { echo "try-two-windows: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$number"

# shellcheck disable=SC2086
"$build/tests/support/folivo-service-double" --port 0 --fixed-code 000000 ${FOLIVO_DOUBLE_ARGS:-} \
  --state "$dir/double/accounts.json" >"$dir/double/double.log" 2>&1 &
pids+=($!)
address=""
for _ in $(seq 1 100); do
  address=$(sed -n 's/.*listening on \(http:[^ ]*\).*/\1/p' "$dir/double/double.log" | head -n 1)
  [ -n "$address" ] && break
  sleep 0.1
done
[ -n "$address" ] || { echo "try-two-windows: the stand-in did not start" >&2; exit 1; }

# WebEngine refuses its sandbox when run as root.
[ "$(id -u)" -ne 0 ] || export QTWEBENGINE_DISABLE_SANDBOX=1
export FOLIVO_API_BASE_URL="$address" FOLIVO_NO_DESKTOP_ENTRY=1
# Each instance's window is the one that appears after it starts.
windows() { { xdotool search --onlyvisible --name '^Folivo$' 2>/dev/null || true; } | sort; }
x=0
for name in a b; do
  before=$(windows)
  FOLIVO_HOME="$dir/$name" dbus-run-session -- "$root/scripts/with-keyring.sh" \
    "$build/src/folivo" >"$dir/$name.log" 2>&1 &
  pids+=($!)
  window=""
  for _ in $(seq 1 150); do
    window=$(comm -13 <(echo "$before") <(windows) | head -n 1 || true)
    [ -n "$window" ] && break
    sleep 0.2
  done
  if [ -n "$window" ]; then
    xdotool windowsize "$window" 800 1000 windowmove "$window" "$x" 0
  else
    echo "try-two-windows: instance $name showed no window (see $dir/$name.log)" >&2
  fi
  x=800
done
echo "display $DISPLAY, service $address, homes $dir/a and $dir/b"
echo "screenshot: DISPLAY=$DISPLAY import -window root shot.png; Ctrl-C ends it"
wait
