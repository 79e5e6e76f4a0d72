"""The design search, `crtbeam optimize`: its calculations against SciPy driving the same
calculation, and its peak memory against the size of its grid.

For each problem of the search's tests, `crtbeam optimize --json` reports its answer and its
calculations by stage; SciPy's bounded scalar minimiser (minimize_scalar, method 'bounded'),
its bracketing root finder (brentq) and Nelder-Mead (minimize, within the bounds) each drive
`crtbeam.run` on the same problem, every call counted. A SciPy method reaches the answer when
its design is judged as crtbeam judges one (computed, the targets met within the tolerance, the
requirements met) and its objective lies within the tolerance of the best answer of all.

The peak memory: `crtbeam optimize --grid N --json` over the lens for N = 10 000, 100 000 and
1 000 000 as whole processes, the high-water mark of their resident memory.

    python3 bench/optimize_search.py BUILD            # the tables (BUILD: build-bench, say)
    python3 bench/optimize_search.py BUILD --answers  # exit 1 unless crtbeam's answer is as
                                                      # good as SciPy's best, for every problem
"""

import json
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
from scipy import optimize as so

sys.path.insert(0, os.path.join(os.path.abspath(sys.argv[1]), "python"))
import crtbeam  # noqa: E402  (the package of the build named on the command line)


class Problem:
    """A search: the varied parameters (name, from, to), the objective ('minimize'/'maximize',
    figure) or None, the targets (figure, reference: a number or an input's name), the
    requirements (figure, '<=' or '>=', value), the tolerance; the model and the inputs set
    beside the varied ones."""

    def __init__(self, name, vary, objective=None, targets=(), requirements=(), tolerance=1e-3,
                 model="classic", settings=None):
        self.name = name
        self.vary = vary
        self.objective = objective
        self.targets = list(targets)
        self.requirements = list(requirements)
        self.tolerance = tolerance
        self.model = model
        self.settings = dict(settings or {})  # inputs set for every design, as --set gives them

    def arguments(self):
        words = ["optimize"]
        if self.model != "classic":
            words += ["--model", self.model]
        for name, value in self.settings.items():
            words += ["--set", f"{name}={value}"]
        for name, low, high in self.vary:
            words += ["--vary", f"{name}={low}:{high}"]
        if self.objective:
            words += [f"--{self.objective[0]}", self.objective[1]]
        for figure, reference in self.targets:
            words += ["--target", f"{figure}={reference}"]
        for figure, relation, value in self.requirements:
            words += ["--require", f"{figure}{relation}{value}"]
        if self.targets:  # the tolerance of the targets; without them it is a usage error
            words += ["--tolerance", str(self.tolerance)]
        return words


def keys_within(name, low, high):
    if name != "RkRa":
        return None
    return [key for key in crtbeam.RKRA_KEYS if low <= key <= high]


class Counted:
    """crtbeam.run of the problem's designs, every call counted, each judged as the search
    judges it."""

    def __init__(self, problem):
        self.problem = problem
        self.calls = 0
        self.best = None  # (worth, values, result) of the best design judged so far

    def judge(self, values):
        """(feasible, computed, result) of the design with these values."""
        self.calls += 1
        inputs = dict(zip([name for name, _, _ in self.problem.vary], values))
        lens = inputs.pop("lens", crtbeam.DEFAULT_LENS)
        try:
            result = crtbeam.run(lens=lens, model=self.problem.model, **self.problem.settings,
                                 **inputs)
        except (crtbeam.CrtbeamError, ValueError):
            return False, False, None
        computed = result.outcome.ok and all(
            getattr(result, flag, True) for flag in ("firstPassConverged", "secondPassConverged")
        ) and not any(w.kind == "noWaist" for w in result.warnings)
        if not computed:
            return False, False, result
        feasible = all(self.met(result, inputs, lens, t) for t in self.problem.targets)
        for figure, relation, value in self.problem.requirements:
            f = getattr(result, figure)
            feasible = feasible and (f <= value if relation == "<=" else f >= value)
        worth = self.worth(result, inputs, lens)
        if feasible and (self.best is None or worth < self.best[0]):
            self.best = (worth, list(values), result)
        return feasible, True, result

    def reference(self, inputs, lens, reference):
        if isinstance(reference, str):
            if reference == "lens":
                return lens
            return inputs.get(reference, crtbeam.DEFAULTS[reference])
        return reference

    def misfit(self, result, inputs, lens, target):
        figure, reference = target
        value = self.reference(inputs, lens, reference)
        return (getattr(result, figure) - value) / (self.problem.tolerance * abs(value))

    def met(self, result, inputs, lens, target):
        return abs(self.misfit(result, inputs, lens, target)) <= 1

    def worth(self, result, inputs, lens):
        """Lower is better: the objective in its sense, or the squared misfit of the targets."""
        if self.problem.objective:
            sense, figure = self.problem.objective
            value = getattr(result, figure)
            return value if sense == "minimize" else -value
        return sum(self.misfit(result, inputs, lens, t) ** 2 for t in self.problem.targets)


def penalised(counted, scale):
    """The function SciPy minimises: the worth scaled near 1, plus a quadratic penalty for a
    target missed by more than half its tolerance or a requirement missed; a design that cannot
    be computed costs more than any other."""
    problem = counted.problem

    def f(values):
        _, computed, result = counted.judge(values)
        if not computed:
            return 1e6
        inputs = dict(zip([name for name, _, _ in problem.vary], values))
        lens = inputs.pop("lens", crtbeam.DEFAULT_LENS)
        penalty = 0.0
        if problem.objective:
            for target in problem.targets:
                penalty += max(0.0, abs(counted.misfit(result, inputs, lens, target)) - 0.5) ** 2
        for figure, relation, value in problem.requirements:
            excess = (getattr(result, figure) - value) / abs(value)
            excess = excess if relation == "<=" else -excess
            penalty += 1e3 * max(0.0, excess) ** 2
        return counted.worth(result, inputs, lens) / scale + penalty

    return f


def unit_box(problem):
    low = np.array([v[1] for v in problem.vary], dtype=float)
    high = np.array([v[2] for v in problem.vary], dtype=float)
    return low, high


def scale_of(problem):
    """The objective's size at the middle of the bounds (one calculation, not counted)."""
    counted = Counted(problem)
    low, high = unit_box(problem)
    _, computed, result = counted.judge(list((low + high) / 2))
    if not computed or not problem.objective:
        return 1.0
    return abs(getattr(result, problem.objective[1])) or 1.0


def scipy_methods(problem):
    """(method, Counted) for each SciPy method that applies to the problem."""
    low, high = unit_box(problem)
    scale = scale_of(problem)
    discrete = [keys_within(*v) for v in problem.vary]
    runs = []

    def bounded(counted, f, index, fixed):
        def along(x):
            values = list(fixed)
            values[index] = x
            return f(values)

        so.minimize_scalar(along, bounds=(low[index], high[index]), method="bounded",
                           options={"xatol": 1e-5 * (high[index] - low[index])})

    if any(discrete):
        # every key, the bounded minimiser over the one continuous parameter
        k = next(i for i, keys in enumerate(discrete) if keys)
        c = next(i for i, keys in enumerate(discrete) if not keys)
        counted = Counted(problem)
        f = penalised(counted, scale)
        for key in discrete[k]:
            fixed = [0.0] * len(problem.vary)
            fixed[k] = key
            bounded(counted, f, c, fixed)
        runs.append(("minimize_scalar over each key", counted))
        return runs

    n = len(problem.vary)
    if n == 1:
        counted = Counted(problem)
        bounded(counted, penalised(counted, scale), 0, [0.0])
        runs.append(("minimize_scalar", counted))
        if problem.targets and not problem.objective and len(problem.targets) == 1:
            counted = Counted(problem)

            def g(x):
                _, computed, result = counted.judge([x])
                if not computed:
                    raise ValueError("a design that cannot be computed")
                inputs = {problem.vary[0][0]: x}
                lens = inputs.pop("lens", crtbeam.DEFAULT_LENS)
                return counted.misfit(result, inputs, lens, problem.targets[0])

            try:
                so.brentq(g, low[0], high[0], xtol=1e-5 * (high[0] - low[0]))
                runs.append(("brentq", counted))
            except ValueError:
                runs.append(("brentq (no sign change at the bounds)", counted))
    if n == 2 and problem.objective and len(problem.targets) == 1:
        # the target by brentq along each parameter, the other by minimize_scalar
        for inner in range(2):
            outer = 1 - inner
            counted = Counted(problem)
            f = penalised(counted, scale)

            def at_root(y, inner=inner, outer=outer, counted=counted, f=f):
                def g(x):
                    values = [0.0, 0.0]
                    values[inner], values[outer] = x, y
                    _, computed, result = counted.judge(values)
                    if not computed:
                        raise ValueError("a design that cannot be computed")
                    inputs = dict(zip([v[0] for v in problem.vary], values))
                    lens = inputs.pop("lens", crtbeam.DEFAULT_LENS)
                    return counted.misfit(result, inputs, lens, problem.targets[0])

                try:
                    x = so.brentq(g, low[inner], high[inner],
                                  xtol=1e-5 * (high[inner] - low[inner]))
                except ValueError:
                    return 1e6
                values = [0.0, 0.0]
                values[inner], values[outer] = x, y
                return f(values)

            so.minimize_scalar(at_root, bounds=(low[outer], high[outer]), method="bounded",
                               options={"xatol": 1e-5 * (high[outer] - low[outer])})
            runs.append((f"brentq along {problem.vary[inner][0]} in minimize_scalar", counted))
    # Nelder-Mead within the bounds, on the bounds scaled to a unit box, from its middle
    counted = Counted(problem)
    f = penalised(counted, scale)
    so.minimize(lambda u: f(list(low + (high - low) * u)), np.full(n, 0.5), method="Nelder-Mead",
                bounds=[(0.0, 1.0)] * n)
    runs.append(("Nelder-Mead", counted))
    return runs


def crtbeam_answer(program, problem):
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "o.json")
        done = subprocess.run([program] + problem.arguments() + ["--json", path],
                              capture_output=True, text=True)
        if done.returncode not in (0, 5, 6):
            raise RuntimeError(f"{problem.name}: {done.stderr}")
        with open(path) as file:
            report = json.load(file)
    best = report["best"]
    counted = Counted(problem)
    values = [best["values"][name] for name, _, _ in problem.vary]
    feasible, computed, result = counted.judge(values)
    worth = counted.worth(result, {}, 0) if computed and problem.objective else None
    if computed and not problem.objective:
        inputs = dict(zip([v[0] for v in problem.vary], values))
        lens = inputs.pop("lens", crtbeam.DEFAULT_LENS)
        worth = counted.worth(result, inputs, lens)
    return report, feasible, worth


def same(worth, best, problem):
    if problem.objective:
        return worth <= best + problem.tolerance * abs(best)
    return True  # a design is recorded only when it meets every target


PROBLEMS = [
    Problem("lens for the smallest spot", [("lens", 0.015, 0.14)], ("minimize", "minRadius")),
    Problem("lens for the longest throw", [("lens", 0.015, 0.14)], ("maximize", "throw")),
    Problem("lens for the weakest coil", [("lens", 0.015, 0.14)], ("minimize", "NI")),
    Problem("lens for a throw of 0.06 m", [("lens", 0.015, 0.077)], targets=[("throw", 0.06)],
            tolerance=0.02),
    Problem("Rx for throw = Lscreen", [("Rx", 0.005, 0.06)], targets=[("throw", "Lscreen")]),
    Problem("Rx and U2: smallest spot, throw = Lscreen",
            [("Rx", 0.005, 0.06), ("U2", 20000, 60000)], ("minimize", "minRadius"),
            targets=[("throw", "Lscreen")]),
    Problem("lens and Ua: weakest coil, spot <= 8 um", [("lens", 0.015, 0.14), ("Ua", 800, 2000)],
            ("minimize", "NI"), requirements=[("minRadius", "<=", 8e-6)]),
    Problem("RkRa and lens: smallest spot", [("RkRa", 1.45, 3.0), ("lens", 0.015, 0.14)],
            ("minimize", "minRadius")),
    Problem("S and lens: smallest spot (S = 0 fails)", [("S", 0.0, 0.01), ("lens", 0.015, 0.14)],
            ("minimize", "minRadius")),
]


def available(model):
    try:
        return crtbeam.MODELS[model] is not None and crtbeam.MODELS[model].available
    except (KeyError, AttributeError):
        return False


if available("physical"):
    # the envelope's spot budget (without traced rays)
    envelope = {"rays": 0}
    shielded = {"rays": 0, "cathodeField": "shielded"}
    PROBLEMS += [
        Problem("physical: lens for the smallest spot", [("lens", 0.05, 0.15)],
                ("minimize", "spot"), model="physical", settings=envelope),
        Problem("physical: lens for the smallest spot, the gun shielded", [("lens", 0.05, 0.15)],
                ("minimize", "spot"), model="physical", settings=shielded),
        Problem("physical: lens and U2 for the smallest spot",
                [("lens", 0.05, 0.15), ("U2", 20000, 60000)], ("minimize", "spot"),
                model="physical", settings=envelope),
        Problem("physical: lens and U2 for the smallest spot at NI = 4000 A, the gun shielded",
                [("lens", 0.05, 0.15), ("U2", 20000, 60000)], ("minimize", "spot"),
                targets=[("NI", 4000)], model="physical", settings=shielded),
        Problem("physical: lens and U2 for the smallest spot at NI = 4000 A",
                [("lens", 0.05, 0.15), ("U2", 20000, 60000)], ("minimize", "spot"),
                targets=[("NI", 4000)], model="physical", settings=envelope),
    ]


def peak_memory(program, arguments):
    """The peak resident memory of the program's run in MB: its high-water mark (VmHWM) as the
    kernel keeps it, read every 2 ms until the process ends (the kernel's rusage of a child
    would count the resident memory of this interpreter, which its fork copied)."""
    with tempfile.TemporaryDirectory() as folder:
        child = subprocess.Popen([program] + arguments, cwd=folder, stdout=subprocess.DEVNULL)
        peak = 0
        while child.poll() is None:
            try:
                with open(f"/proc/{child.pid}/status") as status:
                    for line in status:
                        if line.startswith("VmHWM:"):
                            peak = max(peak, int(line.split()[1]))
            except OSError:
                pass
            time.sleep(0.002)
        if child.returncode != 0:
            raise RuntimeError(f"{arguments}: status {child.returncode}")
        return peak / 1024


def memory(program):
    print("\nPeak memory of crtbeam optimize --vary lens=0.015:0.14 --minimize minRadius --json")
    for points in (10_000, 100_000, 1_000_000):
        arguments = ["optimize", "--vary", "lens=0.015:0.14", "--minimize", "minRadius",
                     "--grid", str(points), "--json", "o.json"]
        print(f"  --grid {points}: {peak_memory(program, arguments):.1f} MB")


def main():
    program = (os.environ.get("CRTBEAM_BINARY")
               or os.path.join(os.path.abspath(sys.argv[1]), "crtbeam"))
    check = "--answers" in sys.argv[2:]
    failures = []
    for problem in PROBLEMS:
        report, feasible, worth = crtbeam_answer(program, problem)
        runs = scipy_methods(problem)
        answers = [(m, c) for m, c in runs if c.best is not None]
        best = min([c.best[0] for _, c in answers] + ([worth] if feasible else []))
        reached = [(m, c) for m, c in answers if same(c.best[0], best, problem)]
        ours_same = feasible and same(worth, best, problem)
        if not ours_same:
            failures.append(problem.name)
        if check:
            against = f" ({worth} against {best})" if problem.objective else ""
            print(f"{problem.name}: crtbeam {'reaches' if ours_same else 'MISSES'} the answer"
                  f"{against}")
            continue
        stages = ", ".join(f"{s['calculations']} {s['stage']}" for s in report["stages"])
        def said(worth):
            if not problem.objective:
                return "meets the target"
            sense, figure = problem.objective
            return f"{figure} {worth if sense == 'minimize' else -worth:.7g}"

        print(f"\n{problem.name}\n  crtbeam optimize: {report['calculations']} calculations"
              f" ({stages}); {said(worth) if feasible else 'no feasible design'}"
              f"{'' if ours_same else ' (NOT the answer)'}")
        for method, counted in runs:
            verdict = ("no feasible design" if counted.best is None else
                       said(counted.best[0]) +
                       ("" if same(counted.best[0], best, problem) else " (NOT the answer)"))
            print(f"  {method}: {counted.calls} calculations; {verdict}")
        if reached:
            fewest = min(c.calls for _, c in reached)
            print(f"  crtbeam / SciPy's best that reaches the answer: "
                  f"{report['calculations'] / fewest:.2f}")
        else:
            print("  no SciPy method reaches the answer")
    if failures:
        print("crtbeam misses the answer of: " + "; ".join(failures))
        return 1
    if not check:
        memory(program)
    return 0


if __name__ == "__main__":
    sys.exit(main())
