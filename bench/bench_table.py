#!/usr/bin/env python3
"""Runs every benchmark program of a build and prints one table:
work | ours CPU | peer or floor CPU | ratio | CPU growth, the wall clock beside.

Usage: bench_table.py BUILD_DIR [PROGRAM ...]
Each benchmark times a user's program (libzelto.so and its installed headers) against a peer doing the same work or
against the floor of the work, and reports its row through counters (bench/process_timer.h):
  ours_cpu_s, tool_cpu_s         processor time (user and system) of ours and of the peer or floor
  cpu_ratio or ratio_cpu         ours / other on processor time (worked out here when missing)
  cpu_growth or growth_cpu       processor time at 10n / at n of ours
  ours_s, tool_s, ratio, growth  the same on the wall clock, shown beside
  tool_is_floor                  1: the other side is the floor of the work (it must cost less than ours); 0: a peer
  store_floor_s, floor_cpu_s     beside a peer, the store's own reads and writes for the work
Ratios and growth are judged by processor time, which a loaded machine disturbs less than the wall clock. A row
whose floor costs more than ours is marked: that floor is wrong. The JSON of every program is kept beside it
(<program>.json).
"""
import json
import os
import subprocess
import sys


def seconds(value):
    if value is None or value < 0:
        return "-"
    if value >= 1:
        return f"{value:.2f} s"
    if value >= 1e-3:
        return f"{value * 1e3:.1f} ms"
    return f"{value * 1e6:.1f} us"


def number(value):
    return f"{value:.2f}" if value is not None and value >= 0 else "-"


def row_of(name, b):
    ours_cpu = b.get("ours_cpu_s")
    other_cpu = b.get("tool_cpu_s")
    is_floor = b.get("tool_is_floor")
    if other_cpu is None and b.get("floor_cpu_s") is not None and is_floor != 0:
        other_cpu = b.get("floor_cpu_s")
    cpu_ratio = b.get("cpu_ratio", b.get("ratio_cpu"))
    if cpu_ratio is None and ours_cpu and other_cpu:
        cpu_ratio = ours_cpu / other_cpu
    cpu_growth = b.get("cpu_growth", b.get("growth_cpu"))
    ours = b.get("ours_s")
    if ours is None:
        unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b.get("time_unit", "ns")]
        ours = b["real_time"] * unit
    tool = b.get("tool_s")
    ratio = b.get("ratio")
    if ratio is None and tool:
        ratio = ours / tool
    against = {1: "floor", 0: "peer"}.get(is_floor, "-" if other_cpu is None and tool is None else "?")
    notes = []
    if ours_cpu is None:
        notes.append("no CPU time")
    if is_floor == 1 and cpu_ratio is not None and cpu_ratio < 1:
        notes.append("FLOOR ABOVE OURS")
    peaks = [(k[len("peak_rss_mb_"):], v) for k, v in b.items() if k.startswith("peak_rss_mb_")]
    if peaks:
        notes.append("peak RSS " + ", ".join(f"{size} {mb:.0f} MB" for size, mb in peaks))
    if b.get("cpu_growth_small") is not None:
        notes.append(f"growth CPU of the 10x below {b['cpu_growth_small']:.2f}")
    beside = b.get("store_floor_s")
    if is_floor != 1 and beside:
        floor_cpu = b.get("floor_cpu_s")
        shown = f"store floor {seconds(floor_cpu if floor_cpu else beside)}"
        if floor_cpu and ours_cpu:
            shown += f" (ours {ours_cpu / floor_cpu:.2f} x)"
        notes.append(shown)
    return (name, b.get("label", ""), seconds(ours_cpu), against, seconds(other_cpu), number(cpu_ratio),
            number(cpu_growth), seconds(ours), seconds(tool), number(ratio), number(b.get("growth")),
            "; ".join(notes))


def main():
    build = os.path.abspath(sys.argv[1])
    bench_dir = os.path.join(build, "bench")
    wanted = sys.argv[2:]
    programs = sorted(p for p in os.listdir(bench_dir) if p.startswith("bench_") and not p.endswith(".json"))
    if wanted:
        programs = [p for p in programs if p in wanted or p[len("bench_"):] in wanted]
    rows = []
    failed = []
    loads = [os.getloadavg()[0]]
    for program in programs:
        path = os.path.join(bench_dir, program)
        out = path + ".json"
        print(f"running {program} (load {os.getloadavg()[0]:.1f}) ...", file=sys.stderr, flush=True)
        run = subprocess.run([path, "--benchmark_format=json", f"--benchmark_out={out}",
                              "--benchmark_out_format=json"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             text=True, cwd=bench_dir)
        loads.append(os.getloadavg()[0])
        if run.returncode != 0 or not os.path.exists(out):
            failed.append(f"{program}: exit {run.returncode} {run.stderr.strip()[-300:]}")
            continue
        with open(out) as f:
            data = json.load(f)
        for b in data.get("benchmarks", []):
            if b.get("run_type") == "aggregate":
                continue
            name = f"{program[len('bench_'):]}/{b['name']}"
            if b.get("error_occurred"):
                rows.append((name, "error: " + b.get("error_message", "")))
                continue
            rows.append(row_of(name, b))
    header = ("benchmark", "work", "ours CPU", "vs", "peer/floor CPU", "ratio CPU", "growth CPU", "ours wall",
              "peer/floor wall", "ratio wall", "growth wall", "notes")
    rows = [r + ("-",) * (len(header) - len(r)) for r in rows]
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
    print(" | ".join(h.ljust(w) for h, w in zip(header, widths)))
    print("-+-".join("-" * w for w in widths))
    for r in rows:
        print(" | ".join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip())
    print(f"load average (1 min) while measured: {min(loads):.1f} - {max(loads):.1f} on {os.cpu_count()} processors")
    for f in failed:
        print("FAILED " + f)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
