#!/usr/bin/env bash
# Runs a command on an X server of its own. GUI tests run in parallel, and on
# a shared display one test's popups, pointer warps and window activations
# reach the others (a popup closes, a focus check fails). Xvfb picks a free
# display number itself (-displayfd), so parallel starts never collide.
set -uo pipefail

if ! command -v Xvfb >/dev/null 2>&1; then
  echo "own-display: Xvfb is not installed; using DISPLAY=${DISPLAY:-unset}" >&2
  exec "$@"
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/folivo-display.XXXXXX")
fifo="$dir/display"
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 3>"$fifo" >"$dir/log" 2>&1 &
server=$!
number=""
if ! read -r -t 30 number <"$fifo" || [ -z "$number" ]; then
  echo "own-display: Xvfb did not start:" >&2
  cat "$dir/log" >&2
  kill "$server" 2>/dev/null
  rm -rf "$dir"
  exit 1
fi

cleanup() {
  kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

DISPLAY=":$number" "$@"
