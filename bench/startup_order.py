#!/usr/bin/env python3
"""Writes the start-up order of the program's functions for the linker.

Usage: bench/startup_order.py BUILD_DIR [OUTPUT]

BUILD_DIR is a benchmark build (make bench). The program runs under
callgrind from its start until it has settled, once with no data and once
with a generated store of servers; every function of the program's own that
ran is listed by its symbol. The linker places them together, so starting
touches a few contiguous pages of code rather than a page here and there
across the whole program. A function missing from the list still works; it
only lands with the rest.
"""
import os
import re
import subprocess
import sys
import tempfile

from run_bench import env_for

SERVERS = 5000
SUBSCRIPTIONS = 5
# Under callgrind the program runs some fifty times slower than alone.
SETTLE_MS = 20000


def functions_run(kiv, home, out):
    """Mangled names of the program's functions that ran, in first-seen order."""
    cmd = ["valgrind", "--tool=callgrind", "--demangle=no", f"--callgrind-out-file={out}", kiv]
    env = env_for(home, "offscreen", f"order-{os.getpid()}-{os.path.basename(home)}")
    # The benchmark build's probe ends the program after this long; the
    # profile is written as it ends.
    env["KIV_BENCH_STALL_MS"] = str(SETTLE_MS)
    if os.path.exists(out):
        os.remove(out)
    subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True,
                   timeout=10 * SETTLE_MS / 1000)
    objects, functions = {}, {}
    ours = False
    order = []

    def named(table, line, key):
        # Names are given once, "(id) name"; later lines give the id alone.
        m = re.match(key + r"=\((\d+)\)(?: (.*))?", line.strip())
        if not m:
            return ""
        if m.group(2):
            table[m.group(1)] = m.group(2)
        return table.get(m.group(1), "")

    with open(out) as f:
        for line in f:
            if line.startswith("ob="):
                obj = named(objects, line, "ob")
                ours = bool(obj) and os.path.realpath(obj) == os.path.realpath(kiv)
            elif line.startswith("cob="):
                named(objects, line, "cob")
            elif line.startswith("cfn="):
                named(functions, line, "cfn")
            elif line.startswith("fn="):
                name = named(functions, line, "fn")
                if ours and name:
                    order.append(name)
    return order


def main():
    if not os.environ.get("KIV_ORDER_INNER"):
        # The stored servers need a keyring: a private D-Bus session with one unlocked.
        env = dict(os.environ, KIV_ORDER_INNER="1")
        sys.exit(subprocess.run(
            ["dbus-run-session", "--", "sh", "-c",
             "echo '' | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec \"$0\" \"$@\"",
             sys.executable, os.path.abspath(__file__)] + sys.argv[1:], env=env).returncode)
    build = sys.argv[1]
    output = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(__file__), "..", "src", "runner",
                                                                 "startup.order")
    kiv = os.path.join(build, "src", "runner", "kiv")
    maker = os.path.join(build, "bench", "make_store")
    seen, order = set(), []
    with tempfile.TemporaryDirectory(prefix="kiv-order-") as tmp:
        empty = os.path.join(tmp, "empty")
        full = os.path.join(tmp, "full")
        os.makedirs(empty)
        os.makedirs(full)
        subprocess.run([maker, str(SERVERS), str(SUBSCRIPTIONS)], env=env_for(full, "offscreen", "order-make"),
                       check=True, stdout=subprocess.DEVNULL)
        # What a start without data runs comes first, so such a start touches
        # only the front of the group; what the stored servers add follows.
        # Each part is sorted: the set is what counts, and a sorted list
        # changes only where the set does.
        for home in (empty, full):
            part = set()
            for name in functions_run(kiv, home, os.path.join(tmp, "callgrind.out")):
                # Only names a section can carry; the loader's and the
                # compiler's own pieces have none of their own.
                if name not in seen and re.fullmatch(r"[A-Za-z0-9_.$]+", name):
                    part.add(name)
            seen |= part
            order += sorted(part)
    with open(output, "w") as f:
        # One symbol a line, for the linker's --symbol-ordering-file; it
        # passes over names it does not know, these lines among them.
        f.write("# Made by bench/startup_order.py: the program's code that runs from its\n"
                "# start until it settles, placed together by the linker.\n")
        # Static constructors all run at start: they go first.
        for name in sorted(n for n in order if n.startswith("_GLOBAL__sub_I_")):
            f.write(f"{name}\n")
        for name in order:
            # The benchmark build's own probes are not the program's.
            if name.startswith("_GLOBAL__sub_I_") or "6runner5bench" in name:
                continue
            f.write(f"{name}\n")
    print(f"{len(order)} functions written to {output}")


if __name__ == "__main__":
    main()
