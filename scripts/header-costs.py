#!/usr/bin/env python3
"""Estimates what touching each header costs: the objects of a target that
depend on it (ninja's own dependency records) and their compile times (the
build's .ninja_log), divided by the jobs that share the work, plus the links
of the libraries those objects belong to.

Run it after a build of the target with ccache off (cache hits log no real
compile time), e.g. after scripts/rebuild-timings.sh:

  scripts/header-costs.py build-timing-dev            # src/platform, worst first
  scripts/header-costs.py build-timing-dev --jobs 3 --prefix src/ --top 20
  scripts/header-costs.py build-timing-dev --who src/platform/Json.h

An object counts when its recorded dependencies name the header. A header
that a moc'd header includes also reruns that target's moc step and
recompiles its mocs_compilation object, which the dependencies show too.
The estimate assumes the jobs stay busy; a few long objects at the end of a
rebuild make the real figure a little higher.
"""
import argparse
import os
import re
import subprocess
import sys
from collections import defaultdict


def ninja(build, *args):
    return subprocess.run(["ninja", "-C", build, *args], check=True, capture_output=True,
                          text=True).stdout


def target_steps(build, target):
    """The outputs ninja runs to build `target`: object files and links."""
    objects, links = set(), {}
    for line in ninja(build, "-t", "commands", target).splitlines():
        match = re.search(r"\s-o\s+(\S+)", line)
        if not match:
            continue
        out = match.group(1)
        if out.endswith(".o"):
            objects.add(out)
        elif " -shared " in line or out.endswith(".so") or not os.path.splitext(out)[1]:
            links[out] = line
    # A static library is archived by ar, whose command has no -o.
    for line in ninja(build, "-t", "commands", target).splitlines():
        match = re.search(r"\bar\b.*?\s(\S+\.a)\s", line)
        if match:
            links[match.group(1)] = line
    return objects, links


def compile_times(build):
    """Seconds per output, from the last entry of each in .ninja_log."""
    times = {}
    with open(os.path.join(build, ".ninja_log")) as log:
        for line in log:
            if line.startswith("#"):
                continue
            fields = line.split("\t")
            if len(fields) < 4:
                continue
            start, end, output = int(fields[0]), int(fields[1]), fields[3]
            times[output] = (end - start) / 1000.0
    return times


def dependencies(build, objects):
    """Headers of each object, as absolute paths."""
    deps = defaultdict(set)
    current = None
    for line in ninja(build, "-t", "deps").splitlines():
        if not line.strip():
            current = None
            continue
        if not line.startswith(" "):
            name = line.split(":", 1)[0]
            current = name if name in objects else None
            continue
        if current:
            path = line.strip()
            if not os.path.isabs(path):
                path = os.path.normpath(os.path.join(build, path))
            deps[current].add(os.path.realpath(path))
    return deps


def library_of(obj):
    """The target an object belongs to: CMake puts it under <target>.dir/."""
    match = re.search(r"CMakeFiles/([^/]+)\.dir/", obj)
    return match.group(1) if match else "?"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build", help="a build folder (Ninja) built with ccache off")
    parser.add_argument("--target", default="folivo")
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--prefix", default="src/platform/",
                        help="headers of the source tree to rank (path under its root)")
    parser.add_argument("--top", type=int, default=0, help="print only the worst N")
    parser.add_argument("--who", help="list the objects that depend on this header")
    args = parser.parse_args()

    root = os.path.realpath(os.path.join(os.path.dirname(__file__), ".."))
    objects, links = target_steps(args.build, args.target)
    times = compile_times(args.build)
    deps = dependencies(args.build, objects)
    missing = [o for o in objects if o not in times]
    if missing:
        print(f"warning: {len(missing)} objects have no time in .ninja_log (not built?)",
              file=sys.stderr)

    link_of = {}
    for out in links:
        base = os.path.basename(out)
        for name in (base, re.sub(r"^lib|\.(so|a)$", "", base)):
            link_of[name] = out

    def cost(header_path):
        users = sorted((o for o in objects if header_path in deps.get(o, ())),
                       key=lambda o: -times.get(o, 0))
        compile_sum = sum(times.get(o, 0) for o in users)
        relinked = {link_of[t] for t in {library_of(o) for o in users} if t in link_of}
        if users and args.target in link_of:
            # A shared library whose interface changed still relinks the program
            # when one of its own objects changed; the program's link is cheap.
            relinked.add(link_of[args.target])
        # moc reruns first, alone, for a header that a moc'd header includes:
        # the target's mocs_compilation object depends on it then.
        for target in {library_of(o) for o in users if "_autogen/mocs_compilation" in o}:
            folder = os.path.dirname(link_of.get(target, ""))
            relinked.add(os.path.join(folder, f"{target}_autogen", "timestamp"))
        link_sum = sum(times.get(out, 0) for out in relinked)
        return users, compile_sum, link_sum

    if args.who:
        users, compile_sum, link_sum = cost(os.path.realpath(os.path.join(root, args.who)))
        for obj in users:
            print(f"{times.get(obj, 0):7.1f} s  {obj}")
        print(f"{len(users)} objects, {compile_sum:.1f} s of compiles, "
              f"{compile_sum / args.jobs + link_sum:.1f} s on {args.jobs} jobs with the links")
        return

    headers = []
    base = os.path.join(root, args.prefix)
    for dirpath, _, files in os.walk(base):
        for name in files:
            if name.endswith(".h"):
                headers.append(os.path.realpath(os.path.join(dirpath, name)))

    rows = []
    for header in headers:
        users, compile_sum, link_sum = cost(header)
        rows.append((compile_sum / args.jobs + link_sum, len(users), compile_sum,
                     os.path.relpath(header, root)))
    rows.sort(reverse=True)
    if args.top:
        rows = rows[:args.top]
    print(f"{len(objects)} objects in {args.target}; estimate = compiles / {args.jobs} jobs + links")
    print(f"{'estimate':>9} {'objects':>7} {'compiles':>9}  header")
    for estimate, count, compile_sum, name in rows:
        print(f"{estimate:8.1f}s {count:7d} {compile_sum:8.1f}s  {name}")


if __name__ == "__main__":
    main()
