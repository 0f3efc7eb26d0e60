#!/usr/bin/env python3
"""Runs bench_readers once and prints one table: MB/s (median of the
repetitions) of every reader and writer, the ratios of ours to the peers and
to the floor, the time per MB across sizes, and peak memory against file size
(each measured in a process of its own)."""
import argparse
import json
import os
import subprocess
import sys
import tempfile

OURS = [("import", "file -> model"), ("mex_load", "file -> MATLAB object (loader call)"),
        ("mex_save", "object -> file (save call)"), ("serialize", "model -> .vsl")]
PEERS = ["assimp", "lib3ds"]


def run_benchmarks(args):
    with tempfile.NamedTemporaryFile(suffix=".json", delete=False) as out:
        path = out.name
    cmd = [args.bin, "--data", args.data, "--sizes", args.sizes] + (["--kinds", args.kinds] if args.kinds else []) + [
           f"--benchmark_repetitions={args.repetitions}", "--benchmark_report_aggregates_only=true",
           # Repetitions of all benchmarks in a random order, so that a change
           # in the machine's load falls on ours and the peers alike.
           "--benchmark_enable_random_interleaving=true",
           f"--benchmark_min_time={args.min_time}", f"--benchmark_out={path}", "--benchmark_out_format=json"]
    subprocess.run(cmd, check=True, stdout=sys.stderr)
    with open(path) as f:
        data = json.load(f)
    os.unlink(path)
    rates, files, context = {}, {}, data.get("context", {})
    for b in data["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        name = b["run_name"].removesuffix("/real_time")
        kind, reader, mb, path = name.split("/", 3)
        rates[(kind, mb, reader)] = b["bytes_per_second"] / 1e6
        files[(kind, mb)] = path
    return rates, files, context


def peak(args, reader, path):
    r = subprocess.run([args.bin, "--peak", reader, path], capture_output=True, text=True)
    return int(r.stdout) if r.returncode == 0 else None


def model_bytes(args, path):
    r = subprocess.run([args.bin, "--model-bytes", path], capture_output=True, text=True, check=True)
    return int(r.stdout)


def fmt(x, pattern):
    return "-" if x is None else format(x, pattern)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--data", required=True)
    ap.add_argument("--sizes", default="1,10,100")
    ap.add_argument("--kinds", default="", help="inputs to run, e.g. 3ds,dxf_1_layer (all by default)")
    ap.add_argument("--repetitions", type=int, default=5)
    ap.add_argument("--min-time", default="0.2")
    ap.add_argument("--no-peak", action="store_true")
    args = ap.parse_args()

    rates, files, context = run_benchmarks(args)
    kinds = list(dict.fromkeys(k for k, _ in files))
    sizes = sorted(set(mb for _, mb in files), key=lambda s: int(s.removesuffix("MB")))

    print(f"machine: {os.cpu_count()} CPUs, {cpu_model()}; median of {args.repetitions} repetitions")
    print()
    print("| input | size | operation | ours MB/s | floor MB/s | ours/floor | assimp MB/s | ours/assimp "
          "| lib3ds MB/s | ours/lib3ds |")
    print("|---|---|---|---:|---:|---:|---:|---:|---:|---:|")
    for mb in sizes:
        for kind in kinds:
            floor = rates.get((kind, mb, "floor"))
            for op, label in OURS:
                ours = rates.get((kind, mb, op))
                if ours is None:
                    continue
                cells = [kind, mb, label, fmt(ours, ".0f"), fmt(floor, ".0f"),
                         fmt(ours / floor if floor else None, ".2f")]
                for p in PEERS:
                    peer = rates.get((kind, mb, p)) if op == "import" else None
                    cells += [fmt(peer, ".1f"), fmt(ours / peer if peer else None, ".1f") + ("x" if peer else "")]
                print("| " + " | ".join(cells) + " |")

    print()
    print("Time per MB of our readers across sizes (ms/MB; spread = slowest / fastest - 1):")
    print()
    print("| input | operation | " + " | ".join(sizes) + " | spread |")
    print("|---|---|" + "---:|" * (len(sizes) + 1))
    for kind in kinds:
        for op, label in OURS:
            per_mb = [1e3 / rates[(kind, mb, op)] if (kind, mb, op) in rates else None for mb in sizes]
            known = [x for x in per_mb if x]
            if not known:
                continue
            spread = max(known) / min(known) - 1
            print(f"| {kind} | {label} | " + " | ".join(fmt(x, ".2f") for x in per_mb) + f" | {spread:.0%} |")

    if args.no_peak:
        return
    mb = sizes[-1]
    print()
    print(f"Peak memory at {mb}, each reader in a process of its own (growth of the peak resident set "
          "over the process before the call), against the file and against file + 2 x model:")
    print()
    print("| input | file MB | model MB | reader | peak MB | peak / file | peak / (file + 2 model) |")
    print("|---|---:|---:|---|---:|---:|---:|")
    for kind in kinds:
        path = files[(kind, mb)]
        size = os.path.getsize(path)
        model = model_bytes(args, path)
        for reader in ["floor"] + [op for op, _ in OURS] + PEERS:
            if (kind, mb, reader) not in rates:
                continue
            p = peak(args, reader, path)
            print(f"| {kind} | {size / 1e6:.0f} | {model / 1e6:.0f} | {reader} | {fmt(p and p / 1e6, '.0f')} "
                  f"| {fmt(p and p / size, '.2f')} | {fmt(p and p / (size + 2 * model), '.2f')} |")


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown CPU"


if __name__ == "__main__":
    main()
