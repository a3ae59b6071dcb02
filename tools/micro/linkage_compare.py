#!/usr/bin/env python3
"""The stored-item XHTML render rows linked two ways, on the same build: bench_render_stored (libzelto.so, as a user
links it) and the static-archive diagnostic rows of micro_render_xhtml (tools/micro). The two programs run in turns, ROUNDS times
each (default 5); each run already takes the best of its own turns. Prints, per row, the best our-side processor time
(ours_cpu_s, the thread's) and wall time of each program and how much more the shared library takes.

Usage: linkage_compare.py BUILD_DIR [ROUNDS]
"""
import json
import os
import subprocess
import sys

PROGRAMS = {"shared": ("bench", "bench_render_stored", "BM_RenderStoredXhtml"),
            "static": ("tools/micro", "micro_render_xhtml", "BM_StaticArchiveStoredXhtml")}
COUNTERS = ("ours_cpu_s", "ours_s", "md4c_cpu_s")


def run(bench_dir, program, name):
    out = os.path.join(bench_dir, program + ".linkage.json")
    done = subprocess.run([os.path.join(bench_dir, program), f"--benchmark_filter={name}/",
                           f"--benchmark_out={out}", "--benchmark_out_format=json"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, cwd=bench_dir)
    if done.returncode != 0:
        sys.exit(f"{program} failed: {done.stderr.strip()[-300:]}")
    with open(out) as f:
        rows = json.load(f)["benchmarks"]
    os.remove(out)
    for row in rows:
        if row.get("error_occurred"):
            sys.exit(f"{program}: {row['name']}: {row.get('error_message')}")
        # the row's arguments: ".../50000/1/iterations:1/manual_time" -> "50000/1"
        yield "/".join(row["name"].split("/")[1:3]), {c: row[c] for c in COUNTERS}


def main():
    build = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    best = {}
    for _ in range(rounds):
        for side, (folder, program, name) in PROGRAMS.items():
            for args, counters in run(os.path.join(build, folder), program, name):
                keep = best.setdefault((args, side), dict(counters))
                for c, v in counters.items():
                    keep[c] = min(keep[c], v)
    print("row (paragraphs/into file) | counter | shared | static | shared / static")
    for args in sorted({a for a, _ in best}):
        for c in COUNTERS:
            shared, static = best[(args, "shared")][c], best[(args, "static")][c]
            print(f"{args} | {c} | {shared * 1e3:.2f} ms | {static * 1e3:.2f} ms | {shared / static:.3f}")


if __name__ == "__main__":
    main()
