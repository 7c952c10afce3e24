#!/usr/bin/env bash
# Fails, naming each file, when one of our C++ files differs from .clang-format.
# clang-format 14 (Debian 12's) is the reference: other versions format a few
# constructs differently.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
format=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$format" ]; then
  echo "check-format: clang-format-14 is not installed (scripts/deps.sh installs it)" >&2
  exit 1
fi
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  list() { git ls-files -z -- '*.cpp' '*.h'; }
else
  list() { find src tests bench fuzz -type f \( -name '*.cpp' -o -name '*.h' \) -print0; }
fi
# One process per file: parallel runs' messages would interleave.
bad=$(list | xargs -0 -r -n 1 -P "$(nproc)" sh -c \
  '"$0" --dry-run -Werror "$1" >/dev/null 2>&1 || echo "$1"' "$format" | sort)
count=$(list | tr -cd '\0' | wc -c)
if [ "$count" -eq 0 ]; then
  echo "check-format: found no C++ files under $root" >&2
  exit 1
fi
if [ -n "$bad" ]; then
  echo "These files differ from .clang-format (run clang-format-14 -i on them):" >&2
  printf '  %s\n' $bad >&2
  exit 1
fi
echo "check-format: all $count files follow .clang-format"
