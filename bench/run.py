#!/usr/bin/env python3
"""The benchmark runner behind `make bench`.

Runs the Google Benchmark cases (orvessa-bench), counts their instructions under callgrind, runs the
programs that measure across processes (orvessa-notify-latency, orvessa-snapshot-memory) and the
simulator on a generated 1,000-step scenario, then writes every figure with its floor and ratio to
OUT/results.json and prints a short table.

usage: bench/run.py --build DIR [--out DIR] [--quick] [--no-callgrind]
"""
import argparse
import json
import os
import platform
import re
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

APP_COUNTS = [10, 1000, 10000]
KEY_COUNTS = [10, 1000, 10000]
HOOK_PATHS = ["lockscreen", "banner", "call"]
HOOK_CASES = ["pass-through", "held-back"]
MB = 1_000_000


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, text=True, capture_output=True, **kw)


# --- Google Benchmark ---------------------------------------------------------------------------

def google_benchmark(build, out, flt, repetitions, min_time, name):
    path = os.path.join(out, f"{name}.json")
    run([os.path.join(build, "orvessa-bench"), f"--benchmark_filter={flt}",
         f"--benchmark_repetitions={repetitions}", "--benchmark_report_aggregates_only=true",
         f"--benchmark_min_time={min_time}", f"--benchmark_out={path}", "--benchmark_out_format=json"])
    with open(path) as f:
        data = json.load(f)
    medians = {}
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}
    for b in data["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        unit = scale[b.get("time_unit", "ns")]
        name = re.sub(r"/(manual_time|real_time)$", "", b["run_name"])
        figures = {"cpu_ns": b["cpu_time"] * unit, "wall_ns": b["real_time"] * unit}
        for counter in ("subject_ns", "floor_ns", "ratio"):
            if counter in b:
                figures[counter] = b[counter]
        medians[name] = figures
    return medians, data.get("context", {})


# --- Instruction counts -------------------------------------------------------------------------

def instruction_counts(build, out, groups):
    """groups: [(regex, iterations)]. Returns {case: instructions per iteration}."""
    folder = os.path.join(out, "callgrind")
    os.makedirs(folder, exist_ok=True)
    counts = {}
    for index, (regex, iterations) in enumerate(groups):
        prefix = os.path.join(folder, f"count{index}")
        for old in os.listdir(folder):
            if old.startswith(f"count{index}."):
                os.remove(os.path.join(folder, old))
        run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={prefix}.%p",
             os.path.join(build, "orvessa-bench"), "--count", str(iterations), regex])
        for file in os.listdir(folder):
            if not file.startswith(f"count{index}."):
                continue
            name, total = None, None
            with open(os.path.join(folder, file)) as f:
                for line in f:
                    if line.startswith("desc: Trigger: Client Request: "):
                        name = line.split("Client Request: ", 1)[1].strip()
                    elif line.startswith("summary: "):
                        total = int(line.split()[1])
                    if name and total is not None:
                        break
            if name and total is not None:
                counts[name] = total / iterations
    return counts


# --- The simulator ------------------------------------------------------------------------------

def scenario(steps):
    """A scenario of exactly `steps` steps: quiet mode with markers, then a round of the phone's
    inputs, repeated: bulletins held back and passed, banners, the notification centre, calls,
    the ringer, playback, apps to the front, expectations, a settings-pane change now and then."""
    head = [
        "settings isOrvessaActive=true hideLS=true inNoti=true noNotiNC=true noIcon=true iconNoti=true "
        "checkApp=false inCall=true enableInApp=true positionType=0 Silenced:com.example.chat=true "
        "Silenced:com.example.news=false Silenced:com.example.mail=false inAppVesk:com.example.game=true",
        "start",
    ]
    cycle = [
        "lockscreen bulletin com.example.chat",
        "lockscreen bulletin com.example.mail",
        "banner com.example.chat",
        "banner com.example.news",
        "bulletin-banner com.example.mail",
        "centre bulletin com.example.chat",
        "expect screen lockscreen lacks com.example.chat",
        "centre open",
        "call",
        "app com.example.game",
        "app com.example.mail",
        "home",
        "ringer mute",
        "ringer unmute",
        "playback start",
        "playback stop",
        "expect icon image Orvessa visible right",
        "advance 1m",
        "lockscreen asks",
    ]
    # Every hundredth line is a pane change, inserted between the cycle's steps: it never takes a
    # step's place, or a banner held back would keep its marker and the icon rightly say so.
    lines = list(head)
    i = 0
    while len(lines) < steps:
        if len(lines) % 100 == 99:
            lines.append("pane set Silenced:com.example.news false")
        lines.append(cycle[i % len(cycle)])
        i += 1
    return "# Generated by bench/run.py: a long run of the phone's inputs.\n" + "\n".join(lines[:steps]) + "\n"


def fsync_calls(sim, path, device_args):
    """fsync and fdatasync calls of one run, its child processes included (strace -f -c)."""
    if not shutil.which("strace"):
        return None
    with tempfile.TemporaryDirectory() as folder:
        table = os.path.join(folder, "calls.txt")
        run(["strace", "-f", "-c", "-o", table, sim, *device_args, "--quiet", "run", path])
        return sum(row["calls"] for row in syscall_rows(table, 1000) if row["syscall"] in ("fsync", "fdatasync"))


def simulator(build, out, steps, runs, with_callgrind):
    path = os.path.join(out, f"scenario-{steps}.scn")
    with open(path, "w") as f:
        f.write(scenario(steps))
    sim = os.path.join(build, "orvessa-sim")
    walls, cpus = [], []
    for _ in range(runs):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.perf_counter()
        result = subprocess.run([sim, "--quiet", "run", path], text=True, capture_output=True)
        walls.append(time.perf_counter() - start)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpus.append((after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime))
        if result.returncode != 0:
            raise SystemExit(f"the generated scenario failed:\n{result.stdout}{result.stderr}")
    wall = statistics.median(walls)
    # The same run showing every step's report, as a user watching it sees (the output discarded).
    shown = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run([sim, "--no-colour", "run", path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shown.append(time.perf_counter() - start)
    figures = {
        "steps": steps,
        "runs": runs,
        "wall_s_median": wall,
        "cpu_s_median": statistics.median(cpus),
        "steps_per_s": steps / wall,
        "us_per_step": wall / steps * 1e6,
        "steps_per_s_with_reports": steps / statistics.median(shown),
        "scenario": os.path.relpath(path),
    }
    if steps > 1000:
        return figures  # the long run is timed only: its profile is the short one's, ten times over
    # Flushes per step: none on a temporary device; a kept device (and --durable) flushes as before.
    with tempfile.TemporaryDirectory() as folder:
        kept = fsync_calls(sim, path, ["--device", os.path.join(folder, "kept")])
    temporary = fsync_calls(sim, path, [])
    if temporary is not None:
        figures["fsync_per_step"] = {"temporary": temporary / steps, "kept": kept / steps,
                                     "temporary_durable": fsync_calls(sim, path, ["--durable"]) / steps}
    if shutil.which("strace"):
        # Where the wall time goes that a CPU profile cannot see: the system calls, fsync above all.
        table = os.path.join(out, "simulator-syscalls.txt")
        run(["strace", "-f", "-c", "-w", "-o", table, sim, "--quiet", "run", path])
        figures["system_calls"] = syscall_rows(table, 8)
    if with_callgrind:
        profile = os.path.join(out, "simulator.callgrind")
        run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={profile}", sim, "--quiet", "run", path])
        inclusive = run(["callgrind_annotate", "--inclusive=yes", "--threshold=99", profile]).stdout
        exclusive = run(["callgrind_annotate", "--inclusive=no", "--threshold=99", profile]).stdout
        summary = os.path.join(out, "simulator-profile.txt")
        with open(summary, "w") as f:
            f.write("== inclusive ==\n" + inclusive + "\n== self ==\n" + exclusive)
        figures["callgrind"] = {
            "instructions": profile_total(inclusive),
            "instructions_per_step": (profile_total(inclusive) or 0) / steps,
            "top_inclusive": profile_rows(inclusive, 25),
            "top_self": profile_rows(exclusive, 15),
            "summary_file": os.path.relpath(summary),
        }
    return figures


def syscall_rows(path, limit):
    rows = []
    with open(path) as f:
        for line in f:
            m = re.match(r"^\s*([\d.]+)\s+([\d.]+)\s+(\d+)\s+(\d+)\s+(?:(\d+)\s+)?(\w+)\s*$", line)
            if m:
                rows.append({"syscall": m.group(6), "percent": float(m.group(1)), "seconds": float(m.group(2)),
                             "calls": int(m.group(4))})
    return rows[:limit]


def profile_total(text):
    m = re.search(r"^([\d,]+) \(100\.0%\)\s+PROGRAM TOTALS", text, re.M)
    return int(m.group(1).replace(",", "")) if m else None


def profile_rows(text, limit):
    rows = []
    for line in text.splitlines():
        m = re.match(r"^\s*([\d,]+) \(\s*([\d.]+)%\)\s+(.*?)(?: \[(.*)\])?$", line)
        if not m or "PROGRAM TOTALS" in line:
            continue
        function = m.group(3)
        if function.startswith("???:"):
            function = function[4:]
        elif ":" in function:
            function = function.split(":", 1)[1]
        rows.append({"percent": float(m.group(2)), "function": function[:160],
                     "object": os.path.basename(m.group(4) or "")})
        if len(rows) >= limit:
            break
    return rows


# --- Judging ------------------------------------------------------------------------------------

def ratio(a, b):
    return a / b if b else None


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True)
    parser.add_argument("--out", default=None)
    parser.add_argument("--quick", action="store_true", help="fewer repetitions, for trying the runner")
    parser.add_argument("--no-callgrind", action="store_true", help="skip the instruction counts and the profile")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    out = os.path.abspath(args.out or os.path.join(os.path.dirname(build), "bench"))
    os.makedirs(out, exist_ok=True)
    callgrind = not args.no_callgrind and shutil.which("valgrind") is not None
    reps = 3 if args.quick else 5
    started = time.time()
    load_before = os.getloadavg()

    def step(text):
        print(f"[{time.time() - started:6.0f} s] {text}", file=sys.stderr, flush=True)

    results = {
        "command": "make bench",
        "machine": {
            "system": " ".join(platform.uname()),
            "cpus": os.cpu_count(),
            "load_average_at_start": load_before,
        },
        "timing": "each subject is timed in pairs with its floor (batches of calls back to back, alternating which "
                  "goes first), so both meet the same load and the same disk; figures are medians over the pairs, "
                  "then medians over Google Benchmark's repetitions; instruction counts come from callgrind",
    }

    step("hook overhead and settings load (Google Benchmark)")
    timed, context = google_benchmark(build, out, "^(hook|settings)/", reps, 0.2 if args.quick else 0.3, "gbench-cpu")
    results["machine"]["google_benchmark_context"] = {k: context.get(k) for k in
                                                      ("num_cpus", "mhz_per_cpu", "library_build_type")}
    step("marker writes and the front-app pass (Google Benchmark)")
    disk, _ = google_benchmark(build, out, "^(marker|front-app|front-app-unavoidable|outside-write)/", 3 if args.quick else 5, 0.5 if args.quick else 2.0,
                               "gbench-disk")
    counts = {}
    if callgrind:
        step("instruction counts under callgrind")
        counts = instruction_counts(build, out, [
            ("^hook/", 2000 if args.quick else 5000),
            ("^settings/load/10/", 200 if args.quick else 500),
            ("^settings/load/1000/", 10 if args.quick else 20),
            ("^settings/load/10000/", 2 if args.quick else 4),
        ])

    def paired(name):
        return timed.get(name) or disk.get(name)

    # 1. Hook overhead.
    hooks = []
    for path in HOOK_PATHS:
        for case in HOOK_CASES:
            for apps in APP_COUNTS:
                name = f"hook/{path}/{case}/{apps}"
                p = paired(name)
                if p is None:
                    continue
                replaced, floor = p["subject_ns"], p["floor_ns"]
                limit = 1.2 * floor + 30
                row = {"path": path, "case": case, "apps": apps, "replaced_ns": replaced, "floor_ns": floor,
                       "limit_ns": limit, "ratio": p["ratio"], "met": replaced <= limit}
                ri, fi = counts.get(f"{name}/subject"), counts.get(f"{name}/floor")
                if ri and fi:
                    row.update({"replaced_instructions": ri, "floor_instructions": fi,
                                "instruction_ratio": ratio(ri, fi)})
                hooks.append(row)
    results["hook"] = hooks
    # The same paths with five named modes defined, one on: the same limit as without modes.
    with_modes = []
    for path, case, variant in (("lockscreen", "pass-through", "five-modes"), ("lockscreen", "held-back", "five-modes"),
                                ("banner", "held-back", "five-modes"), ("call", "held-back", "five-modes"),
                                ("lockscreen", "held-back", "five-modes-letting-through"),
                                ("banner", "held-back", "five-modes-letting-through")):
        for apps in (10, 1000):
            p = paired(f"hook/{path}/{case}/{variant}/{apps}")
            if p is None:
                continue
            limit = 1.2 * p["floor_ns"] + 30
            with_modes.append({"path": path, "case": case, "variant": variant, "apps": apps, "replaced_ns": p["subject_ns"],
                               "floor_ns": p["floor_ns"], "limit_ns": limit, "ratio": p["ratio"],
                               "met": p["subject_ns"] <= limit})
    results["hook_with_five_modes"] = with_modes
    flat = []
    for path in HOOK_PATHS:
        for case in HOOK_CASES:
            rows = [r for r in hooks if r["path"] == path and r["case"] == case]
            if len(rows) != len(APP_COUNTS):
                continue
            entry = {"path": path, "case": case,
                     "ratio_at_10_1000_10000": [r["ratio"] for r in rows],
                     "time_10000_over_10": ratio(rows[-1]["replaced_ns"], rows[0]["replaced_ns"])}
            if "replaced_instructions" in rows[0] and "replaced_instructions" in rows[-1]:
                entry["instructions_10000_over_10"] = ratio(rows[-1]["replaced_instructions"],
                                                            rows[0]["replaced_instructions"])
            flat.append(entry)
    results["hook_flatness"] = flat
    sound = paired("hook/lockscreen/host-sound-request/10")
    if sound is not None:
        # The host's sound method in units of the lock-screen floor, measured in pairs with it.
        results["hook_host_sound_request"] = {"ns": sound["subject_ns"], "of_floor": sound["ratio"]}
        own = []
        for row in hooks:
            if row["path"] == "lockscreen" and row["case"] == "pass-through":
                without = row["replaced_ns"] - sound["ratio"] * row["floor_ns"]
                own.append({"apps": row["apps"], "replaced_without_host_sound_ns": without,
                            "limit_ns": row["limit_ns"], "met": without <= row["limit_ns"]})
        results["hook_lockscreen_without_host_sound"] = own

    # The tweak's own work per call, apart from the host's: the floor's host implementation (when
    # the call goes through), the sound request the lock-screen replacement must make on a passing
    # bulletin, the host's answers it must ask for to know the app, and the message itself. The floor's record-keeping is reported on its own.
    record = {}
    for path in HOOK_PATHS:
        rk = paired(f"hook/{path}/record-keeping/10")
        if rk is None:
            continue
        entry = {"host_implementation_ns": rk["subject_ns"], "empty_implementation_ns": rk["floor_ns"],
                 "record_keeping_ns": rk["subject_ns"] - rk["floor_ns"]}
        hi, ei = counts.get(f"hook/{path}/record-keeping/10/subject"), counts.get(f"hook/{path}/record-keeping/10/floor")
        if hi and ei:
            entry.update({"host_implementation_instructions": hi, "empty_implementation_instructions": ei,
                          "record_keeping_instructions": hi - ei})
        record[path] = entry
    results["hook_record_keeping"] = record
    sound_ns = sound["subject_ns"] if sound else None
    sound_instructions = counts.get("hook/lockscreen/host-sound-request/10/subject")
    # The passing lock-screen bulletin's host work measured as the replacement makes it (the sound
    # request, then the list's method): the allocator does not charge the pair the sum of each alone.
    sound_then_list = paired("hook/lockscreen/host-sound-then-list/10")
    sound_then_list_i = counts.get("hook/lockscreen/host-sound-then-list/10/subject")
    own_rows = []
    for row in hooks:
        rk = record.get(row["path"])
        if rk is None or sound_ns is None:
            continue
        passes = row["case"] == "pass-through"
        host_ns = row["floor_ns"] if passes else rk["empty_implementation_ns"]
        if passes and row["path"] == "lockscreen":
            # In the pair's own units: the host's pair of calls over the floor, times this row's floor.
            host_ns = (row["floor_ns"] * sound_then_list["ratio"]) if sound_then_list else host_ns + sound_ns
        reads = paired(f"hook/{row['path']}/host-reads/10")
        reads_i = counts.get(f"hook/{row['path']}/host-reads/10/subject", 0)
        if reads:
            host_ns += reads["subject_ns"]
        own = {"path": row["path"], "case": row["case"], "apps": row["apps"], "own_ns": row["replaced_ns"] - host_ns}
        if "replaced_instructions" in row and "empty_implementation_instructions" in rk and sound_instructions:
            host_i = row["floor_instructions"] if passes else rk["empty_implementation_instructions"]
            if passes and row["path"] == "lockscreen":
                host_i = sound_then_list_i if sound_then_list_i else host_i + sound_instructions
            host_i += reads_i
            own["own_instructions"] = row["replaced_instructions"] - host_i
        own["met"] = own["own_ns"] <= 30 and own.get("own_instructions", 0) <= 300
        own_rows.append(own)
    results["hook_own_work"] = own_rows

    markers = []
    for path in ["lockscreen", "banner"]:
        for apps in APP_COUNTS:
            m = paired(f"marker/{path}/{apps}")
            if m is None:
                continue
            # The same limit as the front-app pass: a write's cost beyond its bare writes.
            markers.append({"path": path, "apps": apps, "replaced_ns": m["subject_ns"], "floor_ns": m["floor_ns"],
                            "floor_writes": 1, "ratio": m["ratio"],
                            "limit_ratio": 1.5, "met": m["ratio"] <= 1.5})
    results["marker_writes"] = markers

    # 2. Settings load.
    settings = []
    for keys in KEY_COUNTS:
        p = paired(f"settings/load/{keys}")
        if p is None:
            continue
        row = {"keys": keys, "load_ns": p["subject_ns"], "floor_ns": p["floor_ns"], "ratio": p["ratio"],
               "met": p["ratio"] <= 1.3}
        for part in ("read-dictionary", "parse-in-memory", "serialize"):
            q = paired(f"settings/{part}/{keys}")
            if q:
                row[part.replace("-", "_") + "_of_floor"] = q["ratio"]
        li, fi = counts.get(f"settings/load/{keys}/subject"), counts.get(f"settings/load/{keys}/floor")
        if li and fi:
            row.update({"load_instructions": li, "floor_instructions": fi, "instruction_ratio": ratio(li, fi)})
        settings.append(row)
    results["settings_load"] = settings
    settings_modes = []
    for keys in (1000, 10000):
        p = paired(f"settings/load/five-modes/{keys}")
        if p:
            settings_modes.append({"keys": keys, "modes": 5, "load_ns": p["subject_ns"], "floor_ns": p["floor_ns"],
                                   "ratio": p["ratio"], "met": p["ratio"] <= 1.3})
    results["settings_load_with_five_modes"] = settings_modes

    # 3. The front-app pass.
    front = []
    for name, m in sorted(disk.items()):
        if not name.startswith("front-app/"):
            continue
        case, apps = name.split("/")[1], int(name.split("/")[2])
        front.append({"case": case, "apps": apps, "pass_ns": m["subject_ns"], "floor_ns": m["floor_ns"],
                      "ratio": m["ratio"], "met": m["ratio"] <= 1.5})
    front.sort(key=lambda f: (f["case"], f["apps"]))
    # What a pass without the kept dictionary and bytes does beyond its writes (two reads of the file into a dictionary, two XML
    # serialisations), timed in pairs with the same floor.
    for f in front:
        u = paired(f"front-app-unavoidable/reads-and-serialisations/{f['apps']}")
        if u:
            f["unavoidable_of_floor"] = 1 + u["ratio"]
    results["front_app"] = front
    # The pass after another writer replaced the files: a whole read and a whole write. No limit.
    results["front_app_after_outside_write"] = [
        {"apps": apps, "pass_ns": m["subject_ns"], "floor_ns": m["floor_ns"], "ratio": m["ratio"]}
        for apps in APP_COUNTS if (m := paired(f"outside-write/front-app/{apps}"))]
    results["front_app_per_pass"] = json.loads(run([os.path.join(build, "orvessa-bench"), "--report",
                                                    "front-app-counts"]).stdout or "null")

    # 4. Notifications between two processes.
    # Twice: as the machine is, and with one core kept busy by a spinning process of ours.
    step("a change notification between two processes against a bare datagram, then with one core busy")
    results["notification"] = {}
    for load in ("as-is", "one-core-busy"):
        spinner = None
        if load == "one-core-busy":
            spinner = subprocess.Popen([sys.executable, "-c", "while True: pass"])
        try:
            notify = json.loads(run([os.path.join(build, "orvessa-notify-latency"), "300" if args.quick else "500",
                                     "6" if args.quick else "20"]).stdout)
        finally:
            if spinner:
                spinner.kill()
                spinner.wait()
        n, d = notify["notification"], notify["datagram"]
        notify["p50_ratio"] = ratio(n["p50_us"], d["p50_us"])
        notify["met"] = {"p50_at_most_2x": notify["p50_ratio"] <= 2, "p99_at_most_100us": n["p99_us"] <= 100}
        results["notification"][load] = notify

    # 5. Memory.
    step("the tweak's heap: steady and peak, for a settings load and a front-app pass")
    memory = json.loads(run([os.path.join(build, "orvessa-snapshot-memory")]).stdout)
    for figures in memory.values():
        # Steady heap of the tweak (snapshot and kept dictionary): 4 MB at 10,000 apps, 0.5 MB at
        # 1,000. Peaks are reported, not limited.
        limit = {10000: 4 * MB, 1000: MB // 2}.get(figures["apps"])
        if limit is not None:
            figures["limit_bytes"] = limit
            figures["met"] = figures["steady_bytes"] <= limit
    results["memory"] = memory

    # 6. The simulator.
    step("the simulator on generated 1,000- and 10,000-step scenarios")
    results["simulator"] = simulator(build, out, 1000, 3 if args.quick else 5, callgrind)
    results["simulator_long"] = simulator(build, out, 10000, 1 if args.quick else 3, False)

    results["machine"]["load_average_at_end"] = os.getloadavg()
    results["seconds"] = time.time() - started
    with open(os.path.join(out, "results.json"), "w") as f:
        json.dump(results, f, indent=2)
    print_table(results, out)


def print_table(r, out):
    def us(ns):
        return f"{ns / 1000:.2f} µs" if ns >= 1000 else f"{ns:.1f} ns"

    def mark(ok):
        return "met" if ok else "MISSED"

    print("\nOrvessa benchmarks: each figure against its floor, measured in the same run.")
    print(f"machine: {r['machine']['cpus']} CPUs, load average {r['machine']['load_average_at_start'][0]:.1f} at start"
          f" and {r['machine']['load_average_at_end'][0]:.1f} at end\n")
    print("1. hook overhead (batches of 256 calls paired with the floor's; limit 1.2 x floor + 30 ns)")
    for h in r["hook"]:
        extra = f"  instr {h['instruction_ratio']:.2f}x" if "instruction_ratio" in h else ""
        print(f"   {h['path']:<10} {h['case']:<12} {h['apps']:>6} apps  {us(h['replaced_ns']):>10} vs "
              f"{us(h['floor_ns']):>10}  limit {us(h['limit_ns']):>10}  {h['ratio']:.2f}x{extra}  {mark(h['met'])}")
    for f in r["hook_flatness"]:
        extra = f", instructions {f['instructions_10000_over_10']:.3f}x" if "instructions_10000_over_10" in f else ""
        ratios = ", ".join(f"{x:.2f}" for x in f["ratio_at_10_1000_10000"])
        print(f"   flat: {f['path']} {f['case']}: ratio at 10/1,000/10,000 apps {ratios}; 10,000 apps over 10:"
              f" time {f['time_10000_over_10']:.2f}x{extra}")
    if r.get("hook_own_work"):
        print("   the tweak's own work per call, the host's work taken away (limit 30 ns and 300 instructions):")
        for o in r["hook_own_work"]:
            instructions = f", {o['own_instructions']:.0f} instructions" if "own_instructions" in o else ""
            print(f"     {o['path']:<10} {o['case']:<12} {o['apps']:>6} apps  {o['own_ns']:6.1f} ns{instructions}  "
                  f"{mark(o['met'])}")
        for path, rk in r["hook_record_keeping"].items():
            instructions = (f", {rk['record_keeping_instructions']:.0f} instructions"
                            if "record_keeping_instructions" in rk else "")
            print(f"   the floor's record-keeping in the simulated host, {path}: {rk['record_keeping_ns']:.1f} ns"
                  f"{instructions} (a phone has none)")
    if "hook_host_sound_request" in r:
        sound = r["hook_host_sound_request"]
        print(f"   the host's own sound method, which the lock-screen replacement asks for on a passing bulletin: "
              f"{us(sound['ns'])} = {sound['of_floor']:.2f} x the floor; without it:")
        for o in r["hook_lockscreen_without_host_sound"]:
            print(f"   lockscreen pass-through {o['apps']:>6} apps  {us(o['replaced_without_host_sound_ns']):>10}"
                  f"  limit {us(o['limit_ns']):>10}  {mark(o['met'])}")
    print("   marker writes (each paired with its floor) against the bare atomic writes they make (limit 1.5x):")
    for m in r["marker_writes"]:
        print(f"   {m['path']:<10} {m['apps']:>6} apps  {us(m['replaced_ns']):>10} vs {us(m['floor_ns']):>10}"
              f" ({m['floor_writes']} write{'s' if m['floor_writes'] > 1 else ''})  {m['ratio']:.2f}x  {mark(m['met'])}")
    print("2. settings load against a bare libplist parse of the same file: read with open, fstat, read, close, then "
          "plist_from_memory + plist_free (paired; limit 1.3x)")
    for s in r["settings_load"]:
        extra = f"  instr {s['instruction_ratio']:.2f}x" if "instruction_ratio" in s else ""
        parts = ""
        if "parse_in_memory_of_floor" in s:
            parts = (f"  (the platform's read into a dictionary {s['read_dictionary_of_floor']:.2f}x, the parse "
                     f"of the bytes in memory alone {s['parse_in_memory_of_floor']:.2f}x; a writer's XML "
                     f"serialisation {s['serialize_of_floor']:.2f}x)")
        print(f"   {s['keys']:>6} keys  {us(s['load_ns']):>10} vs {us(s['floor_ns']):>10}  {s['ratio']:.2f}x{extra}"
              f"  {mark(s['met'])}{parts}")
    print("3. front-app pass, home screen with quiet mode, inCall and enableInApp on, with the settings loads its "
          "posts cause, against the bare atomic writes it makes (each pass paired with its floor; limit 1.5x)")
    for f in r["front_app"]:
        reads = (f"  (the floor plus the two reads and two serialisations of a pass without the kept bytes: "
                 f"{f['unavoidable_of_floor']:.2f}x)") if "unavoidable_of_floor" in f else ""
        print(f"   {f['apps']:>6} apps  {us(f['pass_ns']):>10} vs {us(f['floor_ns']):>10}  {f['ratio']:.2f}x  "
              f"{mark(f['met'])}{reads}")
    for f in r.get("front_app_after_outside_write") or []:
        print(f"   after another writer replaced the files, {f['apps']:>6} apps  {us(f['pass_ns']):>10} vs "
              f"{us(f['floor_ns']):>10}  {f['ratio']:.2f}x (the whole file read and written; no limit)")
    for p in r.get("front_app_per_pass") or []:
        print(f"   per pass, {p['apps']} apps: {p['settings_file_writes']} settings-file writes, "
              f"{p['current_host_store_writes']} current-host store writes, {p['settings_loads']} settings load(s), "
              f"{p['change_notifications']} change notifications")
    print("4. change notification between two processes, post to observer run, against a bare datagram")
    for load, n in r["notification"].items():
        print(f"   {load:<14} p50 {n['notification']['p50_us']:.1f} µs vs {n['datagram']['p50_us']:.1f} µs = "
              f"{n['p50_ratio']:.2f}x (limit 2x) {mark(n['met']['p50_at_most_2x'])};  p99 "
              f"{n['notification']['p99_us']:.1f} µs (limit 100 µs) {mark(n['met']['p99_at_most_100us'])};  "
              f"datagram p99 {n['datagram']['p99_us']:.1f} µs;  {n['samples']} samples each")
    print("5. the tweak's heap: steady (snapshot and kept dictionary) and peaks above the heap before")
    for name, m in r["memory"].items():
        limit = f"(limit {m['limit_bytes'] / MB:.1f} MB) {mark(m['met'])}" if "limit_bytes" in m else ""
        passes = (f";  pass peak {m['pass_peak_bytes'] / MB:.2f} MB, after the pass {m['pass_steady_bytes'] / MB:.2f} MB"
                  if m["pass_peak_bytes"] >= 0 else "")
        print(f"   {name:<30} steady {m['steady_bytes'] / MB:.2f} MB {limit};  load peak {m['load_peak_bytes'] / MB:.2f} MB"
              f"{passes}")
    s = r["simulator"]
    for figures in (s, r["simulator_long"]):
        print(f"6. simulator, {figures['steps']}-step scenario: {figures['steps_per_s']:.0f} steps/s quiet "
              f"({figures['wall_s_median']:.2f} s wall, {figures['us_per_step']:.0f} µs a step, "
              f"{figures['cpu_s_median']:.2f} s CPU, median of {figures['runs']}); "
              f"{figures['steps_per_s_with_reports']:.0f} steps/s with every step's report")
    print(f"   time a step, 10,000 steps over 1,000: {r['simulator_long']['us_per_step'] / s['us_per_step']:.2f} x (limit 1.2)")
    if "fsync_per_step" in s:
        f = s["fsync_per_step"]
        print(f"   fsync calls a step: temporary device {f['temporary']:.2f}, with --durable {f['temporary_durable']:.2f}, "
              f"kept device {f['kept']:.2f}")
    if "system_calls" in s:
        print("   system calls by wall time (strace -c -w, which slows them; one run):")
        for row in s["system_calls"][:5]:
            print(f"     {row['percent']:5.1f}%  {row['syscall']:<12} {row['calls']:>6} calls  {row['seconds']:.3f} s")
    if "callgrind" in s:
        print(f"   instructions a step (the run's whole process, start-up included): "
              f"{s['callgrind']['instructions_per_step']:,.0f}")
        print("   where the CPU time goes (callgrind, inclusive):")
        for row in s["callgrind"]["top_inclusive"][5:15]:
            print(f"     {row['percent']:5.1f}%  {row['function'][:100]}")
    print(f"\nresults: {os.path.join(out, 'results.json')}")


if __name__ == "__main__":
    main()
