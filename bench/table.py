#!/usr/bin/env python3
"""Runs bench_readers once per benchmark, each in a process of its own pinned
to one core (our import on all cores once more: a process given several cores
and as many threads), the repetitions of all benchmarks interleaved in a new
random order each round, and prints the tables: the median time of every
reader and writer with its page faults per load, the ratios of ours to the
peers and to the floors (all from this one run), the targets met or missed
(MESH_TARGETS for the mesh formats), our import's scaling from one thread to
all, the time per MB across sizes, and peak memory against file size."""
import argparse
import json
import os
import random
import shutil
import statistics
import subprocess
import sys

OURS = {"import": "ours: to model", "import_all": "ours: to model, all cores",
        "mex_load": "ours: loader call vistrel(filename)",
        "mex_save": "ours: save call serialize(obj, filename)", "serialize": "ours: model to .vsl image"}
# The stand-in runtime's own share of a loader call, said apart from ours.
HOST = {"mex_host": "stand-in: the loaded object's tree made, filled, freed (mxDuplicateArray)"}
PEERS = ["lib3ds", "tinyobj", "assimp"]
FLOORS = {"floor": "copy of the file's bytes into memory written before",
          "floor_fresh": "the model's size written into fresh memory"}
# The mesh formats' targets: a binary format within a time of the floor's,
# the text formats a speed over each peer's.
MESH_TARGETS = {
    "stl": {"floor": 2}, "ply": {"floor": 2}, "glb": {"floor": 2},
    "obj": {"tinyobj": 5, "assimp": 10},
    "stl_text": {"assimp": 10}, "ply_ascii": {"assimp": 10}, "off": {"assimp": 10},
}
ENTRIES = {"file": "from the file (page cache) through the public entry", "memory": "from the bytes in memory"}


def common(args, sizes=None, kinds=None):
    return [args.bin, "--data", args.data, "--sizes", sizes or args.sizes] + (
        ["--kinds", kinds or args.kinds] if (kinds or args.kinds) else [])


def list_inputs(args, sizes=None, checked=True):
    out = subprocess.run(common(args, sizes=sizes) + ["--list-inputs"] + ([] if checked else ["--no-check"]),
                         check=True, capture_output=True, text=True).stdout
    inputs = {}
    for line in out.splitlines():
        kind, tag, path, model = line.split()
        inputs[(kind, tag)] = (path, int(model))
    return inputs


def list_benchmarks(args, sizes=None):
    out = subprocess.run(common(args, sizes=sizes) + ["--no-check", "--benchmark_list_tests=true"], check=True,
                         capture_output=True, text=True).stdout
    return [line.strip().removesuffix("/real_time") for line in out.splitlines() if line.strip()]


def pinned(args, cmd, cpus=None):
    if shutil.which("taskset"):
        return ["taskset", "-c", cpus or str(args.cpu)] + cmd
    return cmd


def cpu_list(cpus):
    """The CPUs of a taskset list such as 0-3,8."""
    out = []
    for part in cpus.split(","):
        lo, _, hi = part.partition("-")
        out += range(int(lo), int(hi or lo) + 1)
    return out


def compact(cpus):
    """A taskset list of CPU numbers."""
    cpus, runs = sorted(cpus), []
    for c in cpus:
        if runs and c == runs[-1][1] + 1:
            runs[-1][1] = c
        else:
            runs.append([c, c])
    return ",".join(f"{a}" if a == b else f"{a}-{b}" for a, b in runs)


def run_one(args, name, threads=None):
    """One benchmark in a fresh process: its mean time per load (ms) and its
    minor page faults per load. Our all-cores import runs on the all-cores
    CPUs, on `threads` threads (by default as many as those CPUs)."""
    kind, entry, reader, tag = name.split("/")
    extra, cpus = [], None
    if reader == "import_all":
        extra, cpus = ["--threads", str(threads or args.all_threads)], args.all_cpus
    cmd = pinned(args, common(args, sizes=tag.removesuffix("MB"), kinds=kind) + extra + [
        "--no-check", f"--benchmark_filter=^{name}/", f"--benchmark_min_time={args.min_time}",
        "--benchmark_format=json"], cpus)
    r = subprocess.run(cmd, capture_output=True, text=True)
    if r.returncode != 0:
        sys.stderr.write(r.stderr)
        return None
    for b in json.loads(r.stdout)["benchmarks"]:
        if b.get("error_occurred"):
            sys.stderr.write(f"{name}: {b.get('error_message')}\n")
            return None
        return b["real_time"], b.get("faults", 0.0)
    return None


def run_all(args, jobs):
    """Every job, (benchmark name, threads or None), once a round: the medians
    of its times and faults, by job."""
    times, faults = {}, {}
    rng = random.Random(args.seed)
    for rep in range(args.repetitions):
        order = jobs[:]
        rng.shuffle(order)
        for i, job in enumerate(order):
            label = job[0] + (f" on {job[1]} threads" if job[1] else "")
            print(f"\rround {rep + 1}/{args.repetitions}: {i + 1}/{len(order)} {label:70}", end="", file=sys.stderr)
            got = run_one(args, *job)
            if got:
                times.setdefault(job, []).append(got[0])
                faults.setdefault(job, []).append(got[1])
    print(file=sys.stderr)
    return ({j: statistics.median(v) for j, v in times.items()}, {j: statistics.median(v) for j, v in faults.items()})


def fmt(x, pattern):
    return "-" if x is None else format(x, pattern)


def peak(args, reader, path):
    """The peak, the reader pinned as its benchmark is."""
    if reader.endswith("/import_all"):
        cmd = pinned(args, [args.bin, "--peak", reader, path, str(args.all_threads)], args.all_cpus)
    else:
        cmd = pinned(args, [args.bin, "--peak", reader, path])
    r = subprocess.run(cmd, capture_output=True, text=True)
    return int(r.stdout) if r.returncode == 0 else None


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown CPU"


def machine():
    kernel = os.uname()
    thp = "unknown"
    try:
        with open("/sys/kernel/mm/transparent_hugepage/enabled") as f:
            thp = f.read().strip()
    except OSError:
        pass
    mem = ""
    try:
        with open("/proc/meminfo") as f:
            mem = f"{int(f.readline().split()[1]) / 2**20:.0f} GiB RAM, "
    except (OSError, ValueError, IndexError):
        pass
    return f"{os.cpu_count()} CPUs, {cpu_model()}, {mem}Linux {kernel.release}, transparent huge pages: {thp}"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--data", required=True)
    ap.add_argument("--sizes", default="10,100")
    ap.add_argument("--kinds", default="", help="inputs to run, e.g. 3ds,dxf_1_layer (all by default)")
    ap.add_argument("--repetitions", type=int, default=5)
    ap.add_argument("--min-time", default="0.2")
    ap.add_argument("--cpu", type=int, default=max(os.sched_getaffinity(0)), help="the core every process runs on")
    ap.add_argument("--all-cpus", default=compact(os.sched_getaffinity(0)),
                    help="the CPUs of our all-cores import, as taskset takes them (default: all this process may use)")
    ap.add_argument("--all-threads", type=int, default=0, help="its threads (default: one per CPU of --all-cpus)")
    ap.add_argument("--scaling", default="",
                    help="the thread counts of the scaling table, e.g. 1,2,4 (default: 1, 2, 4, ... up to --all-threads)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--ours-only-sizes", default="1000",
                    help="sizes (MB) at which only our import and loader call run, for the time per MB ('' for none)")
    ap.add_argument("--no-peak", action="store_true")
    ap.add_argument("--peak-only", action="store_true", help="only the peak memory table")
    args = ap.parse_args()
    if not args.all_threads:
        args.all_threads = len(cpu_list(args.all_cpus))
    counts = [int(t) for t in args.scaling.split(",")] if args.scaling else \
        sorted({1 << k for k in range(args.all_threads.bit_length()) if 1 << k <= args.all_threads} |
               {args.all_threads})

    inputs = list_inputs(args)
    names = list_benchmarks(args)
    kinds = list(dict.fromkeys(k for k, _ in inputs))
    by_size = lambda s: int(s.removesuffix("MB"))
    peak_size = max(set(tag for _, tag in inputs), key=by_size)
    if args.peak_only:
        peak_table(args, inputs, names, kinds, peak_size)
        return
    if args.ours_only_sizes:
        # Large inputs for the time per MB: the peers would take many times
        # their size in memory and minutes a load.
        inputs.update(list_inputs(args, args.ours_only_sizes, checked=False))
        names += [n for n in list_benchmarks(args, args.ours_only_sizes)
                  if n.split("/")[2] in ("import", "import_all", "mex_load") and n not in names]
    sizes = sorted(set(tag for _, tag in inputs), key=by_size)
    # Our import's scaling, at the largest size the peers ran at, from one
    # thread to all, on the all-cores CPUs.
    scaled = [n for n in names if n.split("/")[2] == "import_all" and n.split("/")[3] == peak_size]
    jobs = [(n, None) for n in names] + [(n, c) for n in scaled for c in counts if c != args.all_threads]
    times, faults = run_all(args, jobs)

    def t(kind, entry, reader, tag, threads=None):
        if threads == args.all_threads:
            threads = None
        return times.get((f"{kind}/{entry}/{reader}/{tag}", threads))

    def fl(kind, entry, reader, tag):
        return faults.get((f"{kind}/{entry}/{reader}/{tag}", None))

    print(f"machine: {machine()}")
    print(f"each benchmark in a process of its own on core {args.cpu}, but ours on all cores: one process on CPUs "
          f"{args.all_cpus} ({len(cpu_list(args.all_cpus))} cores), {args.all_threads} threads; median of "
          f"{args.repetitions} interleaved repetitions; one run")
    print()
    print("Entries: " + "; ".join(f"{e}: {d}" for e, d in ENTRIES.items()) + ". " +
          "; ".join(f"{r}: {d}" for r, d in FLOORS.items()) + ". MB/s counts the input file's bytes; "
          "faults are minor page faults per load; x floor is the time over the floor's of the same entry.")
    print()
    print("| input | size | entry | reader | ms | MB/s | faults/load | x floor | x fresh floor |")
    print("|---|---|---|---|---:|---:|---:|---:|---:|")
    for tag in sizes:
        for kind in kinds:
            path, model = inputs[(kind, tag)]
            mb = os.path.getsize(path) / 1e6
            fresh = t(kind, "memory", "floor_fresh", tag)
            for entry in ENTRIES:
                floor = t(kind, entry, "floor", tag)
                for reader in list(FLOORS) + list(OURS) + list(HOST) + PEERS:
                    ms = t(kind, entry, reader, tag)
                    if ms is None:
                        continue
                    label = OURS.get(reader, HOST.get(reader, reader))
                    if reader == "import_all":
                        label += f" ({args.all_threads} threads)"
                    print(f"| {kind} | {tag} | {entry} | {label} | {ms:.2f} | {mb / ms * 1e3:.0f} | "
                          f"{fl(kind, entry, reader, tag):.0f} | {fmt(floor and ms / floor, '.2f')} | "
                          f"{fmt(fresh and ms / fresh, '.2f')} |")

    print()
    print("Targets, ratios of medians from this run (ours: to model, or to the .vsl image; speed ratios "
          "ours/peer, time ratios ours/floor of the same entry):")
    print()
    print("| input | size | entry | measure | measured | target | met |")
    print("|---|---|---|---|---:|---:|---|")

    def target(kind, tag, entry, what, value, goal, higher_better):
        if value is None:
            return
        ok = value >= goal if higher_better else value <= goal
        sign = ">=" if higher_better else "<="
        by = "" if ok else (f" (missed by {goal / value:.2f}x)" if higher_better else f" (missed by {value / goal:.2f}x)")
        print(f"| {kind} | {tag} | {entry} | {what} | {value:.2f} | {sign} {goal} | {'yes' if ok else 'no' + by} |")

    for tag in sizes:
        for kind in kinds:
            for entry in ENTRIES:
                ours = t(kind, entry, "import", tag)
                floor = t(kind, entry, "floor", tag)
                if ours is None:
                    continue
                # On all cores, against the one-core floor and peers.
                every = t(kind, entry, "import_all", tag)
                cores = f"all cores ({args.all_threads} threads): "
                if every is not None and kind.startswith("3ds"):
                    for peer, goal in (("lib3ds", 20), ("assimp", 100)):
                        p = t(kind, entry, peer, tag)
                        target(kind, tag, entry, cores + f"ours / {peer} speed", p and p / every, goal, True)
                    target(kind, tag, entry, cores + "ours / floor time", floor and every / floor, 3, False)
                elif every is not None and kind.startswith("dxf"):
                    p = t(kind, entry, "assimp", tag)
                    target(kind, tag, entry, cores + "ours / assimp speed", p and p / every, 15, True)
                    target(kind, tag, entry, cores + "ours / floor time", floor and every / floor, 3, False)
                elif every is not None and kind == "vsl":
                    target(kind, tag, entry, cores + ".vsl -> model: ours / floor time", floor and every / floor, 1.5,
                           False)
                if kind.startswith("3ds"):
                    for peer, goal in (("lib3ds", 10), ("assimp", 50)):
                        p = t(kind, entry, peer, tag)
                        target(kind, tag, entry, f"ours / {peer} speed", p and p / ours, goal, True)
                    target(kind, tag, entry, "ours / floor time", floor and ours / floor, 3, False)
                elif kind.startswith("dxf"):
                    p = t(kind, entry, "assimp", tag)
                    target(kind, tag, entry, "ours / assimp speed", p and p / ours, 8, True)
                elif kind in MESH_TARGETS:
                    for peer, goal in MESH_TARGETS[kind].items():
                        if peer == "floor":
                            target(kind, tag, entry, "ours / floor time", floor and ours / floor, goal, False)
                        else:
                            p = t(kind, entry, peer, tag)
                            target(kind, tag, entry, f"ours / {peer} speed", p and p / ours, goal, True)
                elif kind == "vsl":
                    target(kind, tag, entry, ".vsl -> model: ours / floor time", floor and ours / floor, 2, False)
                    s = t(kind, entry, "serialize", tag)
                    target(kind, tag, entry, "model -> .vsl: ours / floor time", s and floor and s / floor, 2, False)

    if scaled:
        print()
        print(f"Our import from one thread to {args.all_threads}, at {peak_size}, one process on CPUs {args.all_cpus} "
              "(speed-up over one thread of the same entry; x floor over the one-core floor):")
        print()
        print("| input | entry | threads | ms | speed-up | x floor |")
        print("|---|---|---:|---:|---:|---:|")
        for kind in kinds:
            for entry in ENTRIES:
                one = t(kind, entry, "import_all", peak_size, 1)
                floor = t(kind, entry, "floor", peak_size)
                for c in counts:
                    ms = t(kind, entry, "import_all", peak_size, c)
                    if ms is None:
                        continue
                    print(f"| {kind} | {entry} | {c} | {ms:.2f} | {fmt(one and one / ms, '.2f')} | "
                          f"{fmt(floor and ms / floor, '.2f')} |")

    if len(sizes) > 1:
        print()
        print("Time per MB of our readers across sizes (ms/MB; spread = slowest / fastest - 1):")
        print()
        print("| input | entry | operation | " + " | ".join(sizes) + " | spread |")
        print("|---|---|---|" + "---:|" * (len(sizes) + 1))
        for kind in kinds:
            for entry in ENTRIES:
                for op, label in OURS.items():
                    per_mb = []
                    for tag in sizes:
                        ms = t(kind, entry, op, tag)
                        per_mb.append(ms / (os.path.getsize(inputs[(kind, tag)][0]) / 1e6) if ms else None)
                    known = [x for x in per_mb if x]
                    if not known:
                        continue
                    spread = max(known) / min(known) - 1 if len(known) > 1 else None
                    print(f"| {kind} | {entry} | {label} | " + " | ".join(fmt(x, ".2f") for x in per_mb) +
                          f" | {fmt(spread, '.0%')} |")

    if not args.no_peak:
        peak_table(args, inputs, names, kinds, peak_size)


def peak_table(args, inputs, names, kinds, tag):
    print()
    print(f"Peak memory at {tag}, each reader in a process of its own (growth of the peak resident set "
          "over the process before the call), against the file and against file + 2 x model (target <= 1):")
    print()
    print("| input | file MB | model MB | reader | peak MB | peak / file | peak / (file + 2 model) |")
    print("|---|---:|---:|---|---:|---:|---:|")
    for kind in kinds:
        path, model = inputs[(kind, tag)]
        size = os.path.getsize(path)
        for entry in ENTRIES:
            for reader in list(OURS) + PEERS:
                if f"{kind}/{entry}/{reader}/{tag}" not in names:
                    continue
                p = peak(args, f"{entry}/{reader}", path)
                print(f"| {kind} | {size / 1e6:.0f} | {model / 1e6:.0f} | {entry}/{reader} | "
                      f"{fmt(p and p / 1e6, '.0f')} | {fmt(p and p / size, '.2f')} | "
                      f"{fmt(p and p / (size + 2 * model), '.2f')} |")

if __name__ == "__main__":
    main()
