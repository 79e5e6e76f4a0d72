"""The Python module against the C++ it calls, in one run (make bench):

- crtbeam.run against the engine's computePoint, a 1-point crtbeam.sweep against the same, and
  a 100 000-point lens sweep against the door's batch of the same positions, each per point on
  one thread (the best of several rounds, taken in turn on the same processor and each about as
  long as the C++ benchmark's, so that both meet the same load and the same caches);
- the bytes a returned sweep holds per figure, and the peak the sweep allocates beyond them;
- how long Ctrl-C takes to end a long sweep and a long search;
- a 200 x 200 lens x U2 grid with either input varying fastest, crtbeam.sweep against
  `crtbeam sweep` of the same grid (the whole process, its records to /dev/null), on one
  thread and on every processor;
- a 200 x 200 lens x U2 grid on a Dask LocalCluster of processes against the module's own
  threads on as many processors.

Usage: python3 bench/python_bench.py BUILD_FOLDER (the bench preset's build-bench).
"""

import json
import os
import signal
import subprocess
import sys
import threading
import time
import tracemalloc

build = sys.argv[1] if len(sys.argv) > 1 else "build-bench"
sys.path.insert(0, os.path.join(build, "python"))

import numpy as np  # noqa: E402

import crtbeam  # noqa: E402

ROUNDS = 5


def cpp(name):
    """Per point, in seconds, of the C++ benchmark of that name."""
    completed = subprocess.run(
        [os.path.join(build, "bench", "crtbeam_bench"), f"--benchmark_filter=^{name}$",
         "--benchmark_format=json", "--benchmark_min_time=0.3"],
        capture_output=True, text=True, check=True)
    result = json.loads(completed.stdout)["benchmarks"][0]
    per = result.get("perPosition")
    if per is not None:
        return per
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[result["time_unit"]]
    return result["real_time"] * scale


def per_call(call, count):
    start = time.perf_counter()
    for _ in range(count):
        call()
    return (time.perf_counter() - start) / count


def best_pair(python, reference):
    """The best of several rounds of each, taken in turn."""
    mine, theirs = [], []
    for _ in range(ROUNDS):
        mine.append(python())
        theirs.append(reference())
    return min(mine), min(theirs)


def speed():
    lens = np.linspace(0.02, 0.145, 100000)
    # One processor for both sides (the C++ benchmark inherits it): a pair measured on two
    # processors of a shared machine compares their loads more than the code.
    processors = os.sched_getaffinity(0)
    os.sched_setaffinity(0, {min(processors)})
    try:
        crtbeam.sweep(lens=lens[:1000], jobs=1)  # warm
        rows = [
            ("crtbeam.run", lambda: per_call(lambda: crtbeam.run(lens=0.1), 3000),
             lambda: cpp("EngineComputePoint"), 1.3, "computePoint"),
            ("1-point crtbeam.sweep", lambda: per_call(lambda: crtbeam.sweep(lens=0.1, jobs=1), 3000),
             lambda: cpp("EngineComputePoint"), 2.0, "computePoint"),
            ("100 000-point crtbeam.sweep, per point",
             lambda: per_call(lambda: crtbeam.sweep(lens=lens, jobs=1), 2) / len(lens),
             lambda: cpp("HundredThousandPositionsThroughTheDoor"), 1.2, "the door's batch"),
        ]
        print("Python against C++ (one thread on one processor, best of %d rounds each)" % ROUNDS)
        for name, python, reference, bound, against in rows:
            python()  # warm
            mine, theirs = best_pair(python, reference)
            print(f"  {name:40s} {mine * 1e6:9.2f} us  {against} {theirs * 1e6:9.2f} us"
                  f"  ratio {mine / theirs:5.2f} (bound {bound})")
    finally:
        os.sched_setaffinity(0, processors)


def memory():
    lens = np.linspace(0.02, 0.145, 10**6)
    tracemalloc.start()
    s = crtbeam.sweep(lens=lens)
    _, peak = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    model = crtbeam.MODELS[s.model]
    figures = [f.name for f in model.figures]
    held = sum(getattr(s, name).nbytes for name in figures + ["status", "ok", "warnings"])
    held += sum(s._raw[field].nbytes for field in ("outcome", "step", "code", "report"))
    points = len(s)
    print(f"A returned sweep of {points} points: {held / points:.1f} bytes a point, "
          f"{held / points / len(figures):.2f} bytes a figure ({len(figures)} figures); "
          f"peak of the call {peak / points:.1f} bytes a point")


def interrupt(call):
    sent = []

    def send():
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    timer = threading.Timer(0.5, send)
    timer.start()
    try:
        call()
    except KeyboardInterrupt:
        pass
    timer.join()
    return time.monotonic() - sent[0]


def latency():
    U2 = np.random.default_rng(1).uniform(2e4, 6e4, 10**6)
    cases = [
        ("sweep", lambda: crtbeam.sweep(U2=U2)),
        ("optimize", lambda: crtbeam.optimize({"Rx": (0.005, 0.06), "U2": (2e4, 6e4)},
                                              minimize="minRadius", grid=300, jobs=2)),
    ]
    for name, call in cases:
        times = sorted(interrupt(call) for _ in range(5))
        print(f"Ctrl-C to KeyboardInterrupt, {name}: median {times[2] * 1e3:.0f} ms, "
              f"worst {times[-1] * 1e3:.0f} ms of 5")


def sweep_order():
    processors = len(os.sched_getaffinity(0))
    lens = np.linspace(0.015, 0.145, 200)
    U2 = np.linspace(2e4, 6e4, 200)
    lens_axis, U2_axis = "lens=0.015:0.145:200", "U2=2e4:6e4:200"
    orders = [("lens slow, U2 fastest", dict(lens=lens[:, None], U2=U2), [lens_axis, U2_axis]),
              ("U2 slow, lens fastest", dict(lens=lens, U2=U2[:, None]), [U2_axis, lens_axis])]
    print("200 x 200 lens x U2 grid, crtbeam.sweep against crtbeam sweep --csv /dev/null "
          "(best of %d rounds each, in turn)" % ROUNDS)
    for jobs in sorted({1, processors}):
        costs = {}
        for name, grid, axes in orders:
            command = [os.path.join(build, "crtbeam"), "sweep", "-q", "--jobs", str(jobs),
                       "--csv", os.devnull]
            for axis in axes:
                command += ["--vary", axis]
            module = lambda: per_call(lambda: crtbeam.sweep(**grid, jobs=jobs), 1)
            program = lambda: per_call(lambda: subprocess.run(command, check=True), 1)
            module()  # warm
            mine, theirs = best_pair(module, program)
            costs[name] = (mine, theirs)
            print(f"  {jobs:2d} threads, {name}: module {mine:.3f} s, command line {theirs:.3f} s,"
                  f" ratio {mine / theirs:.2f}")
        (slow_mine, slow_theirs), (fast_mine, fast_theirs) = costs.values()
        print(f"  {jobs:2d} threads: lens slow against U2 slow, module {slow_mine / fast_mine:.2f},"
              f" command line {slow_theirs / fast_theirs:.2f}")


def dask_grid():
    try:
        from distributed import Client, LocalCluster
    except ImportError:
        print("Dask: distributed is not installed")
        return
    processors = len(os.sched_getaffinity(0))
    grid = dict(lens=np.linspace(0.015, 0.145, 200)[:, None], U2=np.linspace(2e4, 6e4, 200))
    start = time.perf_counter()
    crtbeam.sweep(**grid, jobs=1)
    one = time.perf_counter() - start
    threads = min(per_call(lambda: crtbeam.sweep(**grid, jobs=processors), 1) for _ in range(3))
    with LocalCluster(n_workers=processors, threads_per_worker=1, processes=True,
                      dashboard_address=None) as cluster, Client(cluster) as client:
        executor = client.get_executor()
        crtbeam.sweep(**grid, executor=executor)  # the workers import the module
        on_dask = min(per_call(lambda: crtbeam.sweep(**grid, executor=executor), 1) for _ in range(3))
    print(f"200 x 200 lens x U2 grid: one thread {one:.3f} s; the module's {processors} threads "
          f"{threads:.3f} s ({one / threads:.2f} x); a Dask LocalCluster of {processors} processes "
          f"{on_dask:.3f} s ({one / on_dask:.2f} x)")


if __name__ == "__main__":
    speed()
    memory()
    latency()
    sweep_order()
    dask_grid()
