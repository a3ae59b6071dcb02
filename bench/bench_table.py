#!/usr/bin/env python3
"""Runs every benchmark program of a build and prints one table: work | ours | tool | ratio | growth.

Usage: bench_table.py BUILD_DIR [PROGRAM ...]
Each benchmark reports its row through counters (see bench/process_timer.h): ours_s, and where measured tool_s,
ratio (ours / tool) and growth (time at 10n / time at n); its label names the work. Benchmarks without ours_s are
listed with their own time. Rows that report a store floor (store_floor_s: the least the note store's own I/O
costs any program) show it in a last column, "store floor", with floor / tool and ours / floor worked out here;
the column is printed only when some row has one. Rows that also report processor time (ours_cpu_s, and cpu_ratio or
ratio_cpu, cpu_growth or growth_cpu), which a loaded machine disturbs less than the wall clock, show it in three more
columns, printed only when some row has them. The JSON of every program is kept beside it (<program>.json).
"""
import json
import os
import subprocess
import sys


def seconds(value):
    if value is None:
        return "-"
    if value >= 1:
        return f"{value:.2f} s"
    if value >= 1e-3:
        return f"{value * 1e3:.2f} ms"
    return f"{value * 1e6:.2f} us"


def main():
    build = os.path.abspath(sys.argv[1])
    bench_dir = os.path.join(build, "bench")
    wanted = sys.argv[2:]
    programs = sorted(p for p in os.listdir(bench_dir) if p.startswith("bench_") and not p.endswith(".json"))
    if wanted:
        programs = [p for p in programs if p in wanted or p[len("bench_"):] in wanted]
    rows = []
    failed = []
    for program in programs:
        path = os.path.join(bench_dir, program)
        out = path + ".json"
        print(f"running {program} ...", file=sys.stderr, flush=True)
        run = subprocess.run([path, "--benchmark_format=json", f"--benchmark_out={out}",
                              "--benchmark_out_format=json"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             text=True, cwd=bench_dir)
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
                rows.append((name, "error: " + b.get("error_message", ""), "-", "-", "-", "-"))
                continue
            ours = b.get("ours_s")
            if ours is None:
                unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b.get("time_unit", "ns")]
                ours = b["real_time"] * unit
            tool = b.get("tool_s")
            ratio = b.get("ratio")
            growth = b.get("growth")
            floor = b.get("store_floor_s")
            shown_floor = "-"
            if floor:
                parts = []
                if tool:
                    parts.append(f"{floor / tool:.2f} x tool")
                parts.append(f"ours {ours / floor:.2f} x")
                shown_floor = seconds(floor) + " (" + "; ".join(parts) + ")"
            cpu = b.get("ours_cpu_s")
            cpu_ratio = b.get("cpu_ratio", b.get("ratio_cpu"))
            cpu_growth = b.get("cpu_growth", b.get("growth_cpu"))
            rows.append((name, b.get("label", ""), seconds(ours), seconds(tool),
                         f"{ratio:.2f}" if ratio is not None else "-",
                         f"{growth:.2f}" if growth is not None else "-", shown_floor,
                         seconds(cpu) if cpu is not None else "-",
                         f"{cpu_ratio:.2f}" if cpu_ratio is not None else "-",
                         f"{cpu_growth:.2f}" if cpu_growth is not None else "-"))
    header = ("benchmark", "work", "ours", "tool", "ratio", "growth", "store floor", "ours cpu", "cpu ratio",
              "cpu growth")
    rows = [r + ("-",) * (len(header) - len(r)) for r in rows]
    # the optional columns: the store floor, and processor time
    shown = [i for i in range(len(header))
             if i < 6 or any(r[i] != "-" for r in rows)]
    header = tuple(header[i] for i in shown)
    rows = [tuple(r[i] for i in shown) for r in rows]
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
    line = " | ".join(h.ljust(w) for h, w in zip(header, widths))
    print(line)
    print("-+-".join("-" * w for w in widths))
    for r in rows:
        print(" | ".join(str(c).ljust(w) for c, w in zip(r, widths)))
    for f in failed:
        print("FAILED " + f)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
