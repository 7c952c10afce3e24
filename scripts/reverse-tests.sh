#!/usr/bin/env bash
# Runs every test program's functions in reverse order, to catch functions
# that pass only because an earlier one left something behind (a cache, a
# registered font, a post still in the event queue). Each program is asked for
# its functions (-functions) and run once with them reversed, with the command
# and environment CTest would use. Run it where ctest runs, e.g.
#   cd build && xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
#     ../scripts/with-keyring.sh ../scripts/reverse-tests.sh [-j N] [name regex]
# Prints one line per program and exits non-zero when any of them fails; the
# output of a failed program is kept in reverse-tests/<name>.log. Needs python3
# (in scripts/debian-packages.txt) to read the test list CTest gives.
set -euo pipefail

jobs=$(nproc)
if [ "${1:-}" = "-j" ]; then
  jobs=$2
  shift 2
fi
pattern=${1:-}

exec python3 - "$jobs" "$pattern" <<'EOF'
import json, os, re, subprocess, sys
from concurrent.futures import ThreadPoolExecutor

jobs, pattern = int(sys.argv[1]), sys.argv[2]
listing = json.loads(subprocess.run(["ctest", "--show-only=json-v1"], check=True,
                                    capture_output=True, text=True).stdout)
os.makedirs("reverse-tests", exist_ok=True)

def environment(test):
    env = dict(os.environ)
    for prop in test.get("properties", []):
        if prop["name"] == "ENVIRONMENT":
            for entry in prop["value"]:
                key, _, value = entry.partition("=")
                env[key] = value
    return env

def run(test):
    name, command, env = test["name"], test["command"], environment(test)
    cwd = next((p["value"] for p in test.get("properties", [])
                if p["name"] == "WORKING_DIRECTORY"), None)
    if not name.startswith("tst_"):
        # A check program with no test functions (e.g. the widget-free link).
        return name, True, "no test functions, skipped", ""
    listed = subprocess.run(command + ["-functions"], env=env, cwd=cwd, capture_output=True,
                            text=True, timeout=120)
    functions = [line.strip()[:-2] for line in listed.stdout.splitlines()
                 if line.strip().endswith("()")]
    if listed.returncode != 0 or not functions:
        return name, False, "could not list functions", listed.stdout + listed.stderr
    try:
        done = subprocess.run(command + functions[::-1], env=env, cwd=cwd,
                              capture_output=True, text=True, timeout=300)
        output, ok = done.stdout + done.stderr, done.returncode == 0
        summary = next((l for l in output.splitlines() if l.startswith("Totals:")), "")
    except subprocess.TimeoutExpired as e:
        output, ok, summary = str(e.stdout or "") + str(e.stderr or ""), False, "timed out"
    return name, ok, f"{len(functions)} functions reversed; {summary}", output

tests = [t for t in listing["tests"] if not pattern or re.search(pattern, t["name"])]
failed = []
with ThreadPoolExecutor(max_workers=jobs) as pool:
    for name, ok, summary, output in pool.map(run, tests):
        print(f"{'ok  ' if ok else 'FAIL'} {name}: {summary}", flush=True)
        if not ok:
            failed.append(name)
            with open(os.path.join("reverse-tests", name + ".log"), "w") as log:
                log.write(output)
print(f"{len(tests) - len(failed)} of {len(tests)} programs pass reversed")
if failed:
    print("failed: " + " ".join(failed))
sys.exit(1 if failed else 0)
EOF
