#!/usr/bin/env python3
"""Runs the benchmarks of a release build and prints one line per figure:
kiv's median and minimum, the baseline's from the same run, the ratio of the
medians, and the goal.

Usage: bench/run_bench.py BUILD_DIR [--rounds N]

The start-up figures run the real program of a benchmark build (configured
with KIV_BENCH_BUILD=ON), which honours KIV_BENCH_EXIT, inside a private
D-Bus session with an unlocked keyring and a temporary HOME.
"""
import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

SERVERS = 5000
SMALL = 1000
SUBSCRIPTIONS = 5

ROWS = []


def row(figure, ours, base, goal, unit, note=""):
    """ours/base: lists of samples (base may be None)."""
    if not ours:
        ROWS.append((figure, "not measured", "", "", goal, note))
        return
    om, on = statistics.median(ours), min(ours)
    kiv = f"{om:.3f} / {on:.3f} {unit}"
    if base:
        bm, bn = statistics.median(base), min(base)
        bl = f"{bm:.3f} / {bn:.3f} {unit}"
        ratio = f"{om / bm:.2f}x" if bm > 0 else "-"
    else:
        bl, ratio = "-", "-"
    ROWS.append((figure, kiv, bl, ratio, goal, note))


def print_table():
    head = ("figure", "kiv median / min", "baseline median / min", "ratio", "goal")
    widths = [max(len(r[i]) for r in ROWS + [head + ("",)]) for i in range(5)]
    line = "  ".join(h.ljust(w) for h, w in zip(head, widths))
    print(line)
    print("-" * len(line))
    for r in ROWS:
        text = "  ".join(c.ljust(w) for c, w in zip(r[:5], widths))
        print(text + (f"  ({r[5]})" if r[5] else ""))


# ---------------------------------------------------------------- benchmarks

def run_gbench(exe, filt, reps):
    out = subprocess.run([exe, f"--benchmark_filter={filt}", "--benchmark_format=json",
                          f"--benchmark_repetitions={reps}"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True, text=True).stdout
    data = json.loads(out[out.index("{"):])
    runs = {}
    for b in data["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        if b.get("error_occurred"):
            raise SystemExit(f"{exe}: {b['name']}: {b.get('error_message')}")
        runs.setdefault(b["run_name"], []).append(b)
    return runs


def to_ms(b):
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
    return b["real_time"] * scale


def bench_figures(build, reps):
    bench = os.path.join(build, "bench")
    links = run_gbench(os.path.join(bench, "bench_share_links"), "Scheme", reps)
    schemes = [n.split("/", 1)[1] for n in links if n.startswith("BM_ParseScheme/")]
    for s in schemes:
        # The counter is in seconds per link.
        ours = [b["us_per_link"] * 1e6 for b in links[f"BM_ParseScheme/{s}"]]
        base = [b["us_per_link"] * 1e6 for b in links.get(f"BM_QUrlScheme/{s}", [])]
        row(f"share-link parse, {s} (vs QUrl)", ours, base, "<= 1.5x QUrl", "us/link")

    body = run_gbench(os.path.join(bench, "bench_subscription_body"), "BM_Mihomo", reps)
    ours = [to_ms(b) for b in body.get(f"BM_MihomoServers/{SERVERS}/iterations:3", [])]
    base = [to_ms(b) for b in body.get(f"BM_MihomoYamlLoad/{SERVERS}/iterations:3", [])]
    row(f"mihomo document ({SERVERS} proxies) -> servers (vs YAML::Load)", ours, base, "<= 1.2x YAML::Load", "ms")
    stall = run_gbench(os.path.join(bench, "bench_subscription_body"), "BM_MihomoUpdateStall", reps)
    ours = [b["stall_ms"] for b in stall.get(f"BM_MihomoUpdateStall/{SERVERS}/iterations:1", [])]
    row(f"loop stall: {SERVERS}-proxy mihomo document update", ours, None, "<= 16 ms", "ms",
        "longest gap of a 1 ms probe timer while the downloaded document becomes a subscription")

    refresh = run_gbench(os.path.join(bench, "bench_subscription_refresh"), "BM_Refresh", reps)
    runs = refresh.get("BM_Refresh200x25/iterations:1", [])
    row("refresh of 200 subscriptions x 25 servers (loopback), total", [to_ms(b) for b in runs], None,
        "-", "ms", "downloads, updates and the stored list written")
    row("loop stall: refresh of 200 subscriptions x 25 servers", [b["longest_stall_ms"] for b in runs], None,
        "<= 16 ms", "ms", "longest gap of a 1 ms probe timer during that refresh")

    cfg = run_gbench(os.path.join(bench, "bench_config_builder"), "BM_Build", reps)
    ours = [to_ms(b) * 1e3 for b in cfg.get("BM_BuildConfig", [])]
    row("core configuration build per server", ours, None, "<= 90 us", "us")

    exe = os.path.join(bench, "bench_server_list")
    if os.path.exists(exe):
        for name, samples in run_gbench(exe, ".", reps).items():
            row(f"server list: {name}", [to_ms(b) for b in samples], None, "<= 16 ms", "ms")


# ------------------------------------------------------------------ start-up

def spawn_wall(cmd, env, timeout=60):
    t = time.perf_counter()
    p = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=timeout, text=True)
    if p.returncode != 0:
        raise SystemExit(f"{cmd[0]} ended with {p.returncode}")
    return (time.perf_counter() - t) * 1e3, p.stdout


def spawn_marks(cmd, env, timeout=60):
    """The start-up steps the program printed ("mark <step>=<ns>", monotonic
    clock), as milliseconds since it was spawned."""
    t0 = time.monotonic_ns()
    p = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=timeout, text=True)
    if p.returncode != 0:
        raise SystemExit(f"{cmd[0]} ended with {p.returncode}")
    marks = {}
    for line in p.stdout.splitlines():
        if line.startswith("mark ") and "=" in line:
            name, ns = line[5:].split("=", 1)
            marks[name] = (int(ns) - t0) / 1e6
    return marks


def fake_core_dir():
    """A core folder with the tests' stand-in cores: every probe starts and
    answers through its local inbound."""
    here = os.path.dirname(os.path.abspath(__file__))
    script = os.path.join(here, "..", "tests", "support", "fake_core.py")
    folder = tempfile.mkdtemp(prefix="kiv-bench-core-")
    for name in ("xray", "mihomo"):
        shutil.copy(script, os.path.join(folder, name))
        os.chmod(os.path.join(folder, name), 0o700)
    with open(os.path.join(folder, "fake.json"), "w") as f:
        json.dump({"xray": {"inboundStatus": 204, "noMetrics": True}}, f)
    return folder


def end_cores_in(folder):
    """Probe cores the program left running when it ended."""
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")
        except OSError:
            continue
        if any(a.startswith(folder.encode()) for a in argv):
            try:
                os.kill(int(pid), signal.SIGKILL)
            except OSError:
                pass


def rss_after(cmd, env, seconds=2.0):
    p = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(seconds)
    kib = None
    try:
        with open(f"/proc/{p.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    kib = int(line.split()[1])
    finally:
        p.send_signal(signal.SIGKILL)
        p.wait()
    return kib / 1024.0


def env_for(home, platform, instance):
    env = dict(os.environ)
    env.update({
        "HOME": home,
        "XDG_DATA_HOME": os.path.join(home, "data"),
        "XDG_CONFIG_HOME": os.path.join(home, "config"),
        "XDG_CACHE_HOME": os.path.join(home, "cache"),
        "QT_QPA_PLATFORM": platform,
        "KIV_INSTANCE_KEY": f"kiv-bench-{os.getpid()}-{instance}",
    })
    return env


def startup_inner(build, rounds):
    kiv = os.path.join(build, "src", "runner", "kiv")
    bare = os.path.join(build, "bench", "bare_window")
    maker = os.path.join(build, "bench", "make_store")
    empty = tempfile.mkdtemp(prefix="kiv-bench-empty-")
    full = tempfile.mkdtemp(prefix="kiv-bench-store-")
    small = tempfile.mkdtemp(prefix="kiv-bench-small-")
    quiet = tempfile.mkdtemp(prefix="kiv-bench-quiet-")
    cores = fake_core_dir()
    xvfb = None
    try:
        for home, count, extra in ((full, SERVERS, []), (small, SMALL, []), (quiet, SERVERS, ["quiet"])):
            subprocess.run([maker, str(count), str(SUBSCRIPTIONS)] + extra, env=env_for(home, "offscreen", "make"),
                           check=True, stdout=subprocess.DEVNULL)
        # The keyring writes its files out after the stores' keys are saved:
        # measured at once, the first runs would share the machine with it.
        time.sleep(2.0)

        def pair(figure, ours_env, goal, mode, kiv_home, note=""):
            ours, base = [], []
            for i in range(rounds):
                e = env_for(kiv_home, ours_env, f"{figure}-{i}")
                e["KIV_BENCH_EXIT"] = mode
                ours.append(spawn_wall([kiv], e)[0])
                e = env_for(empty, ours_env, "bare")
                e["KIV_BENCH_EXIT"] = "first-frame"
                base.append(spawn_wall([bare], e)[0])
            row(figure, ours, base, goal, "ms", note)

        pair("start -> first frame, no data (offscreen)", "offscreen", "<= 1.2x bare", "first-frame", empty)
        if shutil.which("Xvfb"):
            display = f":{200 + os.getpid() % 500}"
            xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(1.0)
            os.environ["DISPLAY"] = display
            pair("start -> first frame, no data (mapped, Xvfb)", "xcb", "<= 1.2x bare", "first-frame", empty)

        # Ready, and the steps on the way to it and after it, from one run
        # that goes on until the list has painted.
        steps = ("first-frame", "key-answered", "list-parsed", "ready", "list-shown")
        marks, base = {s: [] for s in steps}, []
        for i in range(rounds):
            e = env_for(full, "offscreen", f"ready-{i}")
            e["KIV_BENCH_EXIT"] = "list-shown"
            got = spawn_marks([kiv], e)
            for s in steps:
                if s in got:
                    marks[s].append(got[s])
            e = env_for(empty, "offscreen", "bare")
            e["KIV_BENCH_EXIT"] = "first-frame"
            base.append(spawn_wall([bare], e)[0])
        row(f"start -> ready, {SERVERS} stored servers (offscreen)", marks["ready"], base, "<= 2.0x bare", "ms")
        for s, note in (("first-frame", "the window's first paint, the keychain asked"),
                        ("key-answered", "the keychain's answer is back"),
                        ("list-parsed", "the stored list read, decrypted and parsed"),
                        ("list-shown", "the server list has painted")):
            row(f"  ... {s}", marks[s], None, "-", "ms", note + "; since spawn")

        ours0, ours1, ours, base = [], [], [], []
        for i in range(max(3, rounds // 2)):
            base.append(rss_after([bare], env_for(empty, "offscreen", "bare")))
            ours0.append(rss_after([kiv], env_for(empty, "offscreen", f"rss0-{i}")))
            ours1.append(rss_after([kiv], env_for(small, "offscreen", f"rss1-{i}")))
            ours.append(rss_after([kiv], env_for(full, "offscreen", f"rss2-{i}")))
        row("resident memory 2 s after start, no data", ours0, base, "<= 1.35x bare", "MiB")
        # The slope between two store sizes: what one more server costs, apart
        # from the fixed cost of showing a list at all.
        per = [(b - a) * 1024.0 / (SERVERS - SMALL) for a, b in zip(ours1, ours)]
        row(f"resident memory per stored server ({SMALL} -> {SERVERS})", per, None, "<= 1.5 KiB", "KiB")
        whole = [(b - a) * 1024.0 / SERVERS for a, b in zip(ours0, ours)]
        row(f"resident memory, {SERVERS} servers over none, per server", whole, None, "-", "KiB",
            "includes the code and widgets any list brings in")

        def stalls(home, label, core_dir=None):
            out_ms = []
            for i in range(max(3, rounds // 2)):
                e = env_for(home, "offscreen", f"{label}-{i}")
                e["KIV_BENCH_STALL_MS"] = "3000"
                if core_dir:
                    e["KIV_CORE_DIR"] = core_dir
                try:
                    out = spawn_wall([kiv], e)[1]
                finally:
                    if core_dir:
                        end_cores_in(core_dir)
                for line in out.splitlines():
                    if line.startswith("stall_ms="):
                        out_ms.append(float(line.split("=", 1)[1]))
            return out_ms

        row(f"loop stall: the stored list loads ({SERVERS} servers)", stalls(quiet, "stall"), None, "<= 16 ms",
            "ms", "longest gap of a 2 ms probe timer over the 3 s after the first frame; no ping, no update on start")
        row("loop stall: all servers pinged, updates on start", stalls(full, "ping"), None, "<= 16 ms", "ms",
            "ping and update on start, as stored by default; without a core every probe fails at its launch")
        with_core = stalls(full, "ping-core", cores)
        row("loop stall: all servers pinged, updates on start, core present", with_core, None, "<= 16 ms", "ms",
            "the tests' stand-in core: every probe starts a core and fetches through it")
    finally:
        if xvfb:
            xvfb.terminate()
            xvfb.wait()
        for home in (empty, full, small, quiet, cores):
            shutil.rmtree(home, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--rounds", type=int, default=int(os.environ.get("KIV_BENCH_ROUNDS", "7")))
    ap.add_argument("--startup-inner", action="store_true", help=argparse.SUPPRESS)
    args = ap.parse_args()
    build = os.path.abspath(args.build)

    if args.startup_inner:
        startup_inner(build, args.rounds)
        print(json.dumps(ROWS))
        return

    reps = max(3, args.rounds)
    # The start-up figures first: after the benchmarks below have taken and
    # given back gigabytes, the system tidies its memory for a while, and a
    # program that maps and touches more pages than the bare window pays
    # more for that. The protected store needs a keyring: they run in a
    # private D-Bus session with one unlocked.
    inner = subprocess.run(
        ["dbus-run-session", "--", "sh", "-c",
         "echo '' | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec \"$0\" \"$@\"",
         sys.executable, os.path.abspath(__file__), build, "--rounds", str(args.rounds), "--startup-inner"],
        stdout=subprocess.PIPE, text=True)
    if inner.returncode == 0:
        ROWS[:0] = [tuple(r) for r in json.loads(inner.stdout.strip().splitlines()[-1])]
    else:
        ROWS.insert(0, ("start-up figures", "failed", "", "", "", f"exit {inner.returncode}"))
    bench_figures(build, reps)
    print_table()


if __name__ == "__main__":
    main()
