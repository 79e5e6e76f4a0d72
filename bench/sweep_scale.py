"""crtbeam sweep as whole processes (make bench):

- the thread scaling of a 200 x 200 lens x U2 grid of the classic model (--jobs 1, 2, 4, 8 and
  the machine's processors, the runs taken in turn, medians of the rounds), and in the same run
  the same grid on a Dask LocalCluster of as many worker processes (crtbeam.sweep with the
  cluster's executor, and crtbeam.dask.sweep) and on the Python module's own threads;
- the points per core-second of each model: points over the CPU time of the whole process on
  one thread, for points that share nothing, for the 200 x 200 grid and for a lens sweep;
- the peak resident memory of a 10 000 000-point sweep writing --csv and --json to files
  (6.4 GB in the temporary folder, removed after; TMPDIR chooses the folder);
- --plot of 1 000 000 points, a line and a map, against the calculation of the same run (the
  sweep's --verbose times its points and its picture apart) and against the same sweep writing
  its CSV to /dev/null;
- the column pictures of --columns-best on one helper process and on the machine's processors;
- --shard and merge: N = 1, 3 and 7 parts of a line and of a map of 1 000 000 points merged and
  compared byte for byte with the unsharded files.

Usage: python3 bench/sweep_scale.py BUILD_FOLDER [PART...] (the bench preset's build-bench;
the parts: scaling, dask, cost, plot, pictures, shards, memory; all by default).
"""

import filecmp
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-bench")
program = os.path.join(build, "crtbeam")
processors = len(os.sched_getaffinity(0))
GRID = ["--vary", "lens=0.015:0.145:200", "--vary", "U2=20000:60000:200"]


# The peak resident memory of a process started from this one would count the image of this
# Python process, which the child held until its exec; GNU time starts it from a small process.
TIME = "/usr/bin/time" if os.access("/usr/bin/time", os.X_OK) else None


def run(arguments, folder):
    """Wall seconds, CPU seconds, peak resident MB (NaN without GNU time) and stderr of one
    whole process of crtbeam sweep (or of crtbeam merge, when the arguments begin with it)."""
    if arguments[0] != "merge":
        arguments = ["sweep", *arguments]
    peak_file = os.path.join(folder, ".peak")
    command = [program, *arguments]
    if TIME:
        command = [TIME, "-f", "%M", "-o", peak_file, *command]
    start = time.perf_counter()
    process = subprocess.Popen(command, cwd=folder, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)
    err = process.stderr.read().decode()
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    process.stderr.close()
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        raise RuntimeError(f"crtbeam {' '.join(arguments)}: status {process.returncode}\n{err}")
    peak = float("nan")
    if TIME:
        with open(peak_file) as kilobytes:
            peak = int(kilobytes.read().split()[-1]) / 1024
    return wall, usage.ru_utime + usage.ru_stime, peak, err


def load():
    return os.getloadavg()[0]


def scaling(folder):
    jobs = [j for j in (1, 2, 4, 8, 15) if j <= processors]
    if processors not in jobs:
        jobs.append(processors)
    rounds = 11
    walls = {j: [] for j in jobs}
    cpus = {j: [] for j in jobs}
    before = load()
    for _ in range(rounds):
        for j in jobs:
            wall, cpu, _, _ = run([*GRID, "-j", str(j), "--csv", "grid.csv", "-q"], folder)
            walls[j].append(wall)
            cpus[j].append(cpu)
    one = statistics.median(walls[1])
    print(f"200 x 200 lens x U2 grid, crtbeam sweep --csv, whole processes, {rounds} rounds in "
          f"turn, medians (load average {before:.1f} before, {load():.1f} after):")
    print("  jobs    wall      speed-up   CPU")
    for j in jobs:
        wall = statistics.median(walls[j])
        print(f"  {j:4d}  {wall:7.3f} s  {one / wall:6.2f} x  {statistics.median(cpus[j]):6.3f} s"
              f"   (best {min(walls[j]):.3f} s)")
    return statistics.median(walls[processors])


def dask_grid(own):
    sys.path.insert(0, os.path.join(build, "python"))
    try:
        import numpy as np
        import crtbeam
        import crtbeam.dask
        from distributed import Client, LocalCluster
    except ImportError as missing:
        print(f"Dask: not measured ({missing})")
        return
    grid = dict(lens=np.linspace(0.015, 0.145, 200)[:, None], U2=np.linspace(2e4, 6e4, 200))

    def best(call, rounds=3):
        times = []
        for _ in range(rounds):
            start = time.perf_counter()
            call()
            times.append(time.perf_counter() - start)
        return min(times)

    threads = best(lambda: crtbeam.sweep(**grid, jobs=processors))
    with LocalCluster(n_workers=processors, threads_per_worker=1, processes=True,
                      dashboard_address=None) as cluster, Client(cluster) as client:
        executor = client.get_executor()
        crtbeam.sweep(**grid, executor=executor)  # the workers import the module
        on_executor = best(lambda: crtbeam.sweep(**grid, executor=executor))
        on_dask = best(lambda: crtbeam.dask.sweep(**grid).compute())
    print(f"  the same grid: crtbeam sweep on {processors} threads {own:.3f} s (median above); "
          f"the Python module's {processors} threads {threads:.3f} s; a Dask LocalCluster of "
          f"{processors} processes: crtbeam.sweep(executor=...) {on_executor:.3f} s, "
          f"crtbeam.dask.sweep(...).compute() {on_dask:.3f} s (best of 3 each); crtbeam sweep "
          f"takes {own / min(on_executor, on_dask):.2f} of the faster Dask time")


def per_core_second(folder):
    cases = [
        ("classic, points with inputs of their own (U2 varied, lens 0.1)",
         ["--vary", "U2=20000:60000:4000", "--lens", "0.1"], 4000),
        ("classic, the 200 x 200 lens x U2 grid", GRID, 40000),
        ("classic, a lens sweep of 1 000 000 positions", ["--vary", "lens=0.015:0.145:1000000"],
         10**6),
        ("physical, points with inputs of their own (U2 varied)",
         ["--model", "physical", "--set", "rays=0", "--vary", "U2=20000:60000:200", "--lens",
          "0.1"], 200),
        ("physical, a 20 x 20 lens x U2 grid",
         ["--model", "physical", "--set", "rays=0", "--vary", "lens=0.05:0.15:20", "--vary",
          "U2=20000:60000:20"], 400),
    ]
    print("Points per core-second (CPU time of the whole process on one thread, --csv to a "
          "file, median of 3):")
    for name, grid, points in cases:
        cpu = statistics.median(run([*grid, "-j", "1", "--csv", "p.csv", "-q"], folder)[1]
                                for _ in range(3))
        print(f"  {name:62s} {points / cpu:12.0f} points/s  ({cpu * 1e6 / points:8.1f} us a point)")


def memory(folder):
    grid = ["--vary", "U2=20000:60000:1000", "--vary", "lens=0.015:0.145:10000"]
    wall, cpu, peak, _ = run([*grid, "--csv", "big.csv", "--json", "big.json", "-q"], folder)
    sizes = [os.path.getsize(os.path.join(folder, name)) for name in ("big.csv", "big.json")]
    print(f"10 000 000 points (1000 U2 x 10 000 lens) with --csv and --json to files: peak "
          f"resident {peak:.0f} MB, {wall:.1f} s wall, {cpu:.1f} s CPU on {processors} threads; "
          f"CSV {sizes[0] / 1e9:.2f} GB, JSON {sizes[1] / 1e9:.2f} GB")
    for name in ("big.csv", "big.json"):
        os.remove(os.path.join(folder, name))


def seconds(pattern, text):
    found = re.search(pattern, text)
    return float(found.group(1)) if found else float("nan")


def plot(folder):
    print("--plot of 1 000 000 points, whole processes, median of 5 (the calculation: the "
          "sweep's own time for its points, --verbose):")
    cases = [("a line, 1 000 000 lens positions", ["--vary", "lens=0.015:0.145:1000000"]),
             ("a map, 1000 U2 x 1000 lens",
              ["--vary", "U2=20000:60000:1000", "--vary", "lens=0.015:0.145:1000"])]
    for name, grid in cases:
        rows = []
        for _ in range(5):
            wall, _, peak, err = run([*grid, "--plot", "p.png", "-v"], folder)
            points = seconds(r"points \([^)]*\) in ([0-9.]+) s", err)
            picture = seconds(r"picture drawn on 1 process in ([0-9.]+) s", err)
            csv = run([*grid, "--csv", "/dev/null", "-q"], folder)[0]
            rows.append((wall, points, picture, csv, peak))
        wall, points, picture, csv, peak = (statistics.median(r[k] for r in rows) for k in range(5))
        print(f"  {name:34s} whole {wall:.3f} s: the points {points:.3f} s, the picture "
              f"{picture:.3f} s; {wall / points:.2f} x the calculation, {wall / csv:.2f} x the "
              f"sweep to --csv /dev/null ({csv:.3f} s); peak {peak:.0f} MB")


def pictures(folder):
    grid = ["--vary", "lens=0.015:0.145:2000", "--vary", "U2=20000:60000:50"]
    print("--columns-best 200 of a 2000 x 50 grid (PNG column pictures on helper processes):")
    one = None
    for jobs in (1, processors):
        shutil.rmtree(os.path.join(folder, "columns"), ignore_errors=True)
        wall, _, _, err = run([*grid, "--columns", "columns", "--columns-best", "200", "-j",
                               str(jobs), "-v"], folder)
        drawn = seconds(r"pictures drawn on [0-9]+ process(?:es)? in ([0-9.]+) s", err)
        count = len(os.listdir(os.path.join(folder, "columns")))
        one = one or drawn
        print(f"  -j {jobs:2d}: {count} pictures in {drawn:.2f} s ({drawn / count * 1e3:.0f} ms "
              f"each, {one / drawn:.1f} x), whole process {wall:.2f} s")


def shards(folder):
    grids = [("a line of 1 000 000 lens positions", ["--vary", "lens=0.015:0.145:1000000"]),
             ("a map of 1000 x 1000", ["--vary", "lens=0.015:0.145:1000", "--vary",
                                       "U2=20000:60000:1000"])]
    print("--shard K/N and merge against the unsharded sweep:")
    for name, grid in grids:
        run([*grid, "--csv", "whole.csv", "--json", "whole.json", "-q"], folder)
        for parts in (1, 3, 7):
            names = []
            for k in range(1, parts + 1):
                run([*grid, "--shard", f"{k}/{parts}", "--csv", f"part{k}.csv", "--json",
                     f"part{k}.json", "-q"], folder)
                names += [f"part{k}.csv", f"part{k}.json"]
            wall = run(["merge", *names, "--csv", "merged.csv", "--json", "merged.json"],
                       folder)[0]
            same = all(filecmp.cmp(os.path.join(folder, f"merged.{kind}"),
                                   os.path.join(folder, f"whole.{kind}"), shallow=False)
                       for kind in ("csv", "json"))
            print(f"  {name}, N = {parts}: {'byte for byte the same' if same else 'DIFFERENT'}"
                  f" (merge {wall:.2f} s)")
            for part in names + ["merged.csv", "merged.json"]:
                os.remove(os.path.join(folder, part))


if __name__ == "__main__":
    # (names after the build folder run only those parts: scaling, dask, cost, plot, pictures,
    # shards, memory)
    wanted = set(sys.argv[2:]) or {"scaling", "dask", "cost", "plot", "pictures", "shards",
                                   "memory"}
    with tempfile.TemporaryDirectory(prefix="crtbeam-sweep-bench-") as folder:
        own = scaling(folder) if wanted & {"scaling", "dask"} else float("nan")
        if "dask" in wanted:
            dask_grid(own)
        if "cost" in wanted:
            per_core_second(folder)
        if "plot" in wanted:
            plot(folder)
        if "pictures" in wanted:
            pictures(folder)
        if "shards" in wanted:
            shards(folder)
        if "memory" in wanted:
            memory(folder)
