"""Tests of the Python module crtbeam against the program: `crtbeam run --json` and
`crtbeam optimize` of the same inputs give the same figures and rows."""

import concurrent.futures
import csv
import html.parser
import json
import math
import os
import re
import shlex
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

import numpy as np

import crtbeam

BINARY = os.environ.get("CRTBEAM_BINARY", "crtbeam")


def run_program(arguments, folder):
    return subprocess.run([BINARY] + arguments, cwd=folder, capture_output=True)


def read(path, encoding="utf-8"):
    with open(path, "rb") as file:
        return file.read().decode(encoding)


def png_size(data):
    """The width and height of a PNG from its first 24 bytes."""
    return int.from_bytes(data[16:20], "big"), int.from_bytes(data[20:24], "big")


def f32(value):
    return np.float32(value)


class Program:
    """`crtbeam run` of one case in a temporary folder."""

    def __init__(self, lens, settings, trajectory=False):
        self.folder = tempfile.TemporaryDirectory()
        arguments = ["run", "--listing", "--lens", lens]
        for name, value in settings.items():
            arguments += ["--set", f"{name}={value}"]
        arguments += ["--json", "out.json", "--results", "out.res"]
        if trajectory:
            arguments += ["--trajectory-json"]
        self.completed = run_program(arguments, self.folder.name)
        self.status = self.completed.returncode
        self.stdout = self.completed.stdout.decode("utf-8", "replace")
        path = os.path.join(self.folder.name, "out.json")
        self.summary = json.loads(read(path)) if os.path.exists(path) else None
        self.results = read(os.path.join(self.folder.name, "out.res"), "cp866")

    def close(self):
        self.folder.cleanup()


def program_has_trajectory_output():
    completed = subprocess.run([BINARY, "run", "--help"], capture_output=True)
    return b"--trajectory-json" in completed.stdout


# (lens as typed, settings as typed); every value is also a float exactly as typed.
COMPLETED_CASES = [
    ("0.1", {}),
    ("0.05", {}),
    ("0.03", {}),
    ("0.1", {"U2": "30000"}),
    ("0.1", {"Rx": "0.05"}),
    ("0.07", {"Ua": "1500", "RkRa": "2.5"}),
    ("0.1", {"TK": "0"}),       # the second pass does not converge
    ("0.1", {"Rx": "0.3"}),     # the second pass fills the table
    ("0", {}),                  # the lens on the first row
]

# Cases that end in a run-time error: (lens, settings, code, status).
FAILED_CASES = [
    ("0.1", {"S": "0"}, "M6103", 131),
    ("0.1", {"Ua": "-1100"}, "M6201", 1),
    ("0.1", {"j": "700000"}, "M6201", 1),
    ("0.1", {"R0": "0"}, "M6101", 129),
    ("0.1", {"S": "10"}, "M6104", 132),
]


def python_arguments(lens, settings):
    return dict(lens=float(lens), **{k: float(v) for k, v in settings.items()})


class RunEqualsTheProgram(unittest.TestCase):
    def assert_sections_equal(self, result, summary, where, failed=False):
        for section, members in summary.items():
            if not isinstance(members, dict) or section in ("outcome",):
                continue
            self.assertTrue(hasattr(result, section), f"{where}: no section {section}")
            got_section = getattr(result, section)
            for key, value in members.items():
                if isinstance(value, (dict, list)):
                    continue
                self.assertTrue(hasattr(got_section, key), f"{where}: no {section}.{key}")
                got = getattr(got_section, key)
                if isinstance(value, bool):
                    self.assertEqual(bool(got), value, f"{where}: {section}.{key}")
                elif value is None:
                    # a figure that is no number; in a failed run also one never computed
                    if not failed:
                        self.assertFalse(math.isfinite(got), f"{where}: {section}.{key}")
                else:
                    # the same number as the JSON reader gets: the shortest decimal of the float
                    self.assertEqual(got, value, f"{where}: {section}.{key}")

    def assert_rows_equal(self, result, program, where):
        if program.summary is not None and "trajectory" in program.summary:
            # every stored row of both passes, exactly
            rows = program.summary["trajectory"]
            for number, trajectory in ((1, result.firstPass.trajectory), (2, result.secondPass.trajectory)):
                expected = [r for r in rows if r["pass"] == number]
                self.assertEqual(len(expected), len(trajectory), f"{where}: pass {number}")
                for column in ("Z", "R", "dRdZ", "U", "D2U"):
                    np.testing.assert_array_equal(
                        np.array([r[column] for r in expected], dtype=np.float32),
                        getattr(trajectory, column), f"{where}: pass {number} {column}")
                np.testing.assert_array_equal(
                    np.array([r["halvings"] for r in expected]), trajectory.halvings, where)
            return
        # Without a row output, every row listed in the results file is a row of the module's
        # trajectories, to the digits the file prints.
        pattern = re.compile(r"^ Z=\s*(-?[.\d]+)\s+R=\s*(-?[.\dE+-]+)\s+dR/dZ=\s*(-?[.\dE+-]+)\s+U=\s*(-?[.\d]+)")
        first = result.firstPass.trajectory
        second = result.secondPass.trajectory
        Z = np.concatenate([first.Z, second.Z]).astype(np.float64)
        R = np.concatenate([first.R, second.R]).astype(np.float64)
        D = np.concatenate([first.dRdZ, second.dRdZ]).astype(np.float64)
        listed = 0
        for line in program.results.splitlines():
            m = pattern.match(line)
            if not m:
                continue
            listed += 1
            z, r, d = (float(m.group(i)) for i in (1, 2, 3))
            match = (np.abs(Z - z) <= 5.01e-5) & (np.abs(R - r) <= 5.01e-4 * np.abs(r) + 1e-30) & (
                np.abs(D - d) <= 5.01e-4 * np.abs(d) + 1e-30)
            self.assertTrue(match.any(), f"{where}: listed row {line!r} is no row of the module")
        self.assertGreater(listed, 3, where)

    def test_figures_and_rows_equal_crtbeam_run_json(self):
        with_rows = program_has_trajectory_output()
        for lens, settings in COMPLETED_CASES:
            where = f"--lens {lens} {settings}"
            with self.subTest(where):
                program = Program(lens, settings, trajectory=with_rows)
                try:
                    self.assertEqual(program.status, 0, where)
                    result = crtbeam.run(**python_arguments(lens, settings))
                    self.assertTrue(result.outcome.ok)
                    self.assert_sections_equal(result, program.summary, where)
                    self.assert_rows_equal(result, program, where)
                    # the figures a design is judged by
                    self.assertEqual(f32(result.screenZ), f32(program.summary["results"]["screenZ"]))
                    self.assertEqual(f32(result.lensZ), f32(program.summary["lens"]["Z"]))
                    self.assertEqual(f32(result.throw), f32(
                        np.float64(f32(result.screenZ)) - np.float64(f32(result.lensZ))))
                    # the envelope as plotted: the first pass up to the lens, then the second
                    row = result.lens.row
                    np.testing.assert_array_equal(result.trajectory.Z[:row], result.firstPass.trajectory.Z[:row])
                    np.testing.assert_array_equal(result.trajectory.Z[row:], result.secondPass.trajectory.Z)
                    # the outcome and the warnings by the JSON's names, with its values
                    self.assertEqual(result.outcome._asdict().items() >= program.summary["outcome"].items(),
                                     True, where)
                    self.assertEqual([w._asdict() for w in result.warnings],
                                     program.summary.get("warnings", []), where)
                finally:
                    program.close()

    def test_failed_runs_raise_with_the_programs_code_report_and_rows(self):
        for lens, settings, code, status in FAILED_CASES:
            where = f"--lens {lens} {settings}"
            with self.subTest(where):
                program = Program(lens, settings, trajectory=program_has_trajectory_output())
                try:
                    self.assertEqual(program.status, status, where)
                    with self.assertRaises(crtbeam.MathError) as caught:
                        crtbeam.run(**python_arguments(lens, settings))
                    error = caught.exception
                    self.assertEqual(error.code, code)
                    self.assertEqual(error.status, status)
                    self.assertTrue(error.report.startswith("\nrun-time error " + code + ": MATH\n"), error.report)
                    self.assertTrue(program.stdout.endswith(error.report), where)
                    self.assertEqual(error.result.outcome.code, code)
                    if program.summary is not None:
                        if "outcome" in program.summary:
                            self.assertEqual(program.summary["outcome"]["status"], status)
                        self.assert_sections_equal(error.result, program.summary, where, failed=True)
                        self.assert_rows_equal(error.result, program, where)
                finally:
                    program.close()

    def test_a_rejected_lens_raises_lens_rejected_with_the_first_pass(self):
        program = Program("0.2", {})
        try:
            self.assertEqual(program.status, 3)
        finally:
            program.close()
        with self.assertRaises(crtbeam.LensRejected) as caught:
            crtbeam.run(lens=0.2)
        self.assertEqual(caught.exception.status, 3)
        self.assertEqual(len(caught.exception.result.firstPass.trajectory), 221)
        self.assertIn("0.9 %", str(caught.exception))


class BadInputsRaiseValueError(unittest.TestCase):
    def test_table(self):
        cases = [
            dict(RkRa=2.1),          # no key of the gun's table
            dict(U2="40000"),        # a text
            dict(U2=float("nan")),
            dict(U2=float("inf")),
            dict(U2=1e39),           # beyond a float
            dict(R0=1e-50),          # rounds to zero
            dict(lens=None),
            dict(focus=1.0),         # unknown name
            dict(U2=True),
        ]
        for arguments in cases:
            with self.subTest(arguments):
                with self.assertRaises(ValueError):
                    crtbeam.run(**arguments)
                if "lens" not in arguments or arguments["lens"] is not None:
                    with self.assertRaises(ValueError):
                        crtbeam.sweep(lens=[0.05, 0.1], **arguments)

    def test_errors_are_exceptions_of_the_module(self):
        self.assertTrue(issubclass(crtbeam.MathError, crtbeam.CrtbeamError))
        self.assertTrue(issubclass(crtbeam.MathError, ArithmeticError))
        self.assertTrue(issubclass(crtbeam.LensRejected, crtbeam.CrtbeamError))


class SweepEqualsALoopOfRuns(unittest.TestCase):
    def test_broadcast_grid_equals_single_runs(self):
        lens = np.linspace(0.02, 0.16, 29)[:, None]
        U2 = np.array([30000.0, 45000.0])
        s = crtbeam.sweep(lens=lens, U2=U2, Rx=0.02, jobs=3)
        self.assertEqual(s.shape, (29, 2))
        self.assertEqual(s.minRadius.shape, (29, 2))
        self.assertEqual(s.minRadius.dtype, np.float32)
        rejected = 0
        for i in range(29):
            for k in range(2):
                try:
                    r = crtbeam.run(lens=float(lens[i, 0]), U2=float(U2[k]), Rx=0.02)
                except crtbeam.LensRejected:
                    rejected += 1
                    self.assertFalse(s.ok[i, k])
                    self.assertEqual(s.status[i, k], 3)
                    continue
                self.assertTrue(s.ok[i, k])
                self.assertEqual(s.status[i, k], 0)
                for name in crtbeam.FIGURES:
                    self.assertEqual(getattr(s, name)[i, k], f32(getattr(r, name)), (i, k, name))
                self.assertEqual(s.warnings[i, k], len(r.warnings))
        self.assertGreater(rejected, 0)  # lens positions past the first pass
        self.assertEqual(s.inputs["U2"].shape, (29, 2))
        self.assertEqual(s.inputs["Rx"][0, 0], f32(0.02))

    def test_the_lens_over_its_stored_rows_leaves_no_hole(self):
        # the rows of crtbeam sweep --vary lens=FROM:TO, through the same call
        with tempfile.TemporaryDirectory() as folder:
            program = run_program(["sweep", "--vary", "lens=0.015:0.14", "--set", "Ua=1200",
                                   "--csv", "rows.csv", "-q"], folder)
            self.assertEqual(program.returncode, 0, program.stderr)
            with open(os.path.join(folder, "rows.csv"), newline="") as file:
                listed = [f32(float(row["lens [m]"])) for row in csv.DictReader(file)]
        rows = crtbeam.lens_rows(0.015, 0.14, Ua=1200)
        np.testing.assert_array_equal(rows.astype(np.float32), np.array(listed, dtype=np.float32))
        s = crtbeam.sweep(lens=slice(0.015, 0.14), U2=np.array([3e4, 4e4])[:, None], Ua=1200)
        self.assertEqual(s.shape, (2, len(rows)))
        self.assertTrue(s.ok.all())
        # an even grid keeps its points without a stored row
        self.assertFalse(crtbeam.sweep(lens=np.linspace(0.015, 0.14, 200), Ua=1200).ok.all())
        for bad in (dict(lens=slice(0.015, 0.14, 0.01)), dict(lens=slice(0.015, 0.14), model="physical")):
            with self.assertRaises(ValueError):
                crtbeam.sweep(**bad)

    def test_scalars_and_empty_arrays(self):
        s = crtbeam.sweep(lens=0.1)
        self.assertEqual(s.shape, ())
        self.assertEqual(s.minRadius, f32(crtbeam.run(lens=0.1).minRadius))
        empty = crtbeam.sweep(lens=np.array([]))
        self.assertEqual(empty.shape, (0,))
        with self.assertRaises(ValueError):
            crtbeam.sweep(lens=[0.1, 0.2], U2=[1.0, 2.0, 3.0])  # shapes that do not broadcast


class SweepsInEitherOrder(unittest.TestCase):
    """A grid gives the same points whichever input varies fastest, also across more points
    than the model takes in one batch; most of these lens positions lie past the first pass
    (rejected at once), so that the points are many but cheap."""

    def test_a_large_grid_equals_its_transpose_bit_for_bit(self):
        lens = np.linspace(0.1, 0.6, 1400)
        U2 = np.linspace(2e4, 5e4, 200)
        slow = crtbeam.sweep(lens=lens[:, None], U2=U2, jobs=3)
        fast = crtbeam.sweep(lens=lens, U2=U2[:, None], jobs=2)
        self.assertEqual(slow.shape, (1400, 200))
        self.assertEqual(slow.counts, fast.counts)
        self.assertGreater(slow.counts["done"], 20000)
        for name in list(crtbeam.FIGURES) + ["ok", "status", "warnings", "outcome", "warning_kinds"]:
            np.testing.assert_array_equal(getattr(slow, name), getattr(fast, name).T, name)

    def test_a_large_file_is_the_commands_file(self):
        with tempfile.TemporaryDirectory() as folder:
            completed = run_program(["sweep", "--vary", "lens=0.1:0.6:350", "--vary", "U2=2e4:5e4:200",
                                     "--csv", "program.csv", "--json", "program.json", "-q"], folder)
            self.assertEqual(completed.returncode, 0, completed.stderr)
            with open(os.path.join(folder, "program.csv"), "rb") as file:
                expected = {"csv": file.read()}
            with open(os.path.join(folder, "program.json"), "rb") as file:
                expected["json"] = file.read()
            rows = [line.split(",") for line in expected["csv"].decode().splitlines()[1:]]
            self.assertEqual(len(rows), 70000)
            lens = np.array(sorted({float(row[0]) for row in rows}))
            U2 = np.array(sorted({float(row[1]) for row in rows}))
            for kind in ("csv", "json"):
                with self.subTest(kind=kind):
                    path = os.path.join(folder, "python." + kind)
                    crtbeam.sweep(lens=lens[:, None], U2=U2, out=path, jobs=3)
                    with open(path, "rb") as file:
                        self.assertEqual(file.read(), expected[kind])


class SweepsFromManyThreads(unittest.TestCase):
    def test_ten_thousand_point_sweeps_from_four_threads_at_once(self):
        lens = np.linspace(0.02, 0.145, 10000)
        U2 = [30000.0, 35000.0, 40000.0, 45000.0]
        results = [None] * len(U2)

        def work(k):
            results[k] = crtbeam.sweep(lens=lens, U2=U2[k], jobs=2)

        threads = [threading.Thread(target=work, args=(k,)) for k in range(len(U2))]
        for t in threads:
            t.start()
        # the GIL is released while the sweeps compute: this thread goes on meanwhile
        ticks = 0
        while any(t.is_alive() for t in threads):
            ticks += 1
        for t in threads:
            t.join()
        self.assertGreater(ticks, 1000)
        rng = np.random.default_rng(11)
        for k, result in enumerate(results):
            self.assertEqual(result.shape, (10000,))
            self.assertGreater(result.ok.sum(), 9000)
            # the same sweep alone, and single runs of random points, give the same figures
            alone = crtbeam.sweep(lens=lens, U2=U2[k], jobs=1)
            for name in crtbeam.FIGURES:
                np.testing.assert_array_equal(getattr(result, name), getattr(alone, name))
            np.testing.assert_array_equal(result.status, alone.status)
            for i in rng.choice(10000, size=10, replace=False):
                if not result.ok[i]:
                    continue
                r = crtbeam.run(lens=float(lens[i]), U2=U2[k])
                self.assertEqual(result.minRadius[i], f32(r.minRadius))
                self.assertEqual(result.NI[i], f32(r.NI))


class OptimizeMirrorsTheCommand(unittest.TestCase):
    def test_the_same_design_as_crtbeam_optimize(self):
        with tempfile.TemporaryDirectory() as folder:
            completed = run_program(
                ["optimize", "--vary", "Rx=0.005:0.06", "--vary", "U2=20000:60000", "--target",
                 "throw=Lscreen", "--minimize", "minRadius", "--jobs", "2"], folder)
        self.assertEqual(completed.returncode, 0, completed.stderr)
        out = completed.stdout.decode()
        command = re.search(r"crtbeam run [^\n]*", out).group(0)
        o = crtbeam.optimize({"Rx": (0.005, 0.06), "U2": (20000, 60000)}, target={"throw": "Lscreen"},
                             minimize="minRadius", jobs=3)
        self.assertTrue(o.feasible)
        self.assertEqual(o.command, command)
        self.assertEqual(shlex.join(shlex.split(o.command)), o.command)  # no blank at either end
        self.assertEqual(f"{o.calculations} calculations", re.search(r"\d+ calculations", out).group(0))
        self.assertTrue(o.constraints[0].met)
        self.assertAlmostEqual(o.figures.throw, 0.21, delta=0.21e-3)
        # the design computes as the command line says
        arguments = shlex.split(command)[2:]
        lens = float(arguments[arguments.index("--lens") + 1])
        settings = dict(a.split("=") for a in arguments[1::2] if "=" in a)
        r = crtbeam.run(lens=lens, **{k: float(v) for k, v in settings.items()})
        self.assertEqual(f32(r.minRadius), f32(o.figures.minRadius))
        self.assertEqual(o.run().minRadius, r.minRadius)
        self.assertEqual(len(o.gridHistory), math.prod(o.grid))
        # the target solved along Rx for each U2 of the grid
        self.assertTrue(o.refinements and o.refinements[0]["method"] == "TOMS 748")

    def test_no_feasible_design_is_said_and_not_raised(self):
        o = crtbeam.optimize({"lens": (0.015, 0.14)}, minimize="NI", require="minRadius<=1e-7", jobs=2)
        self.assertFalse(o.feasible)
        self.assertIn("minRadius<=1e-07", o.message)
        self.assertFalse(o.constraints[0].met)
        self.assertIsNotNone(o.command)

    def test_no_design_that_can_be_computed(self):
        o = crtbeam.optimize({"lens": (0.015, 0.14)}, minimize="minRadius", S=0, jobs=2)
        self.assertFalse(o.feasible)
        self.assertIsNone(o.command)
        self.assertIn("could be computed", o.message)
        with self.assertRaises(crtbeam.CrtbeamError):
            o.run()

    def test_problems_that_are_not_well_posed_raise_value_error(self):
        cases = [
            dict(vary={}),
            dict(vary={"lens": (0.14, 0.015)}, minimize="NI"),
            dict(vary={"lens": (0.015,)}, minimize="NI"),
            dict(vary={"focus": (0, 1)}, minimize="NI"),
            dict(vary={"lens": (0.015, 0.14)}),
            dict(vary={"lens": (0.015, 0.14)}, minimize="spot"),
            dict(vary={"lens": (0.015, 0.14)}, minimize="NI", maximize="NI"),
            dict(vary={"lens": (0.015, 0.14)}, target={"throw": "Lsreen"}),
            dict(vary={"lens": (0.015, 0.14)}, minimize="NI", require="minRadius<8e-6"),
            dict(vary={"lens": (0.015, 0.14)}, minimize="NI", lens=0.1),
            dict(vary={"RkRa": (3.1, 3.9)}, minimize="NI"),
            dict(vary={"U2": (2e4, 6e4)}, minimize="NI", U2=3e4),
            dict(vary={"lens": (0.015, 0.14)}, minimize="NI", tolerance=0),
            dict(vary={"lens": (0.015, 0.14)}, minimize="NI", jobs=0),
        ]
        for arguments in cases:
            with self.subTest(arguments):
                with self.assertRaises(ValueError):
                    crtbeam.optimize(**arguments)


class TheModelsAndTheirTables(unittest.TestCase):
    def test_the_classic_model_is_the_default_and_its_tables_are_those_of_the_commands(self):
        classic = crtbeam.MODELS["classic"]
        self.assertEqual(list(crtbeam.MODELS)[0], "classic")
        self.assertTrue(classic.available)
        self.assertEqual(classic.input_names, crtbeam.INPUTS)
        self.assertEqual(classic.spot, "minRadius")
        # the units of the sweep's CSV header are those of the tables
        with tempfile.TemporaryDirectory() as folder:
            completed = run_program(["sweep", "--vary", "lens=0.05:0.1:2", "--vary", "U2=2e4:3e4:2"], folder)
        header = completed.stdout.decode().splitlines()[0].split(",")
        units = dict(re.match(r"(\w+)(?: \[(.*)\])?$", column).groups() for column in header)
        for figure in classic.figures:
            self.assertEqual(units[figure.name] or "", figure.unit, figure.name)
        for name in ("U2",):
            self.assertEqual(units[name], next(i.unit for i in classic.inputs if i.name == name))
        self.assertEqual(crtbeam.FIGURES, {f.name: f.unit for f in classic.figures if f.kind == "number"})
        # by name it is the default
        named = crtbeam.run(lens=0.07, U2=30000, model="classic")
        plain = crtbeam.run(lens=0.07, U2=30000)
        self.assertEqual(named.figures, plain.figures)
        self.assertEqual(named.model, "classic")

    def test_a_model_that_is_not_there_raises_value_error(self):
        calls = [
            lambda model: crtbeam.run(lens=0.1, model=model),
            lambda model: crtbeam.sweep(lens=[0.05, 0.1], model=model),
            lambda model: crtbeam.optimize({"lens": (0.02, 0.1)}, minimize="minRadius", model=model),
        ]
        for call in calls:
            for model, message in (("nope", "unknown model"),):
                with self.subTest(model=model):
                    with self.assertRaises(ValueError) as caught:
                        call(model)
                    self.assertIn(message, str(caught.exception))


class ThePhysicalModel(unittest.TestCase):
    """model="physical" gives what `crtbeam run --model physical --json` gives, in run, sweep and
    optimize, for each kind of coil."""

    # without traced rays but in the last case, which traces a few
    CASES = [
        (0.1, {"rays": 0}),
        (0.12, {"coil": "solenoid", "Lc": 0.03, "Tc": 0.012, "rays": 0}),
        (0.09, {"coil": "shrouded", "halfWidth": 0.03, "U2": 25000.0, "rays": 0}),
        (0.1, {"TK": 1500.0, "dE": 0.5, "rays": 0}),
        (0.1, {"rays": 12, "focus": "envelope"}),
    ]

    def program(self, lens, inputs):
        with tempfile.TemporaryDirectory() as folder:
            arguments = ["run", "--model", "physical", "--lens", repr(lens), "--json", "s.json",
                         "--trajectory-json"]
            for name, value in inputs.items():
                arguments += ["--set", f"{name}={value if isinstance(value, str) else repr(value)}"]
            completed = run_program(arguments, folder)
            self.assertEqual(completed.returncode, 0, completed.stderr)
            return json.loads(read(os.path.join(folder, "s.json")))

    def test_run_and_sweep_equal_the_command(self):
        model = crtbeam.MODELS["physical"]
        self.assertTrue(model.available)
        self.assertEqual((model.spot, model.excitation), ("spot", "NI"))
        self.assertNotIn("Rx", model.input_names)
        for lens, inputs in self.CASES:
            with self.subTest(lens=lens, **{k: str(v) for k, v in inputs.items()}):
                summary = self.program(lens, inputs)
                result = crtbeam.run(lens=lens, model="physical", **inputs)
                self.assertEqual(result.model, "physical")
                for name, value in summary["results"].items():
                    if name == "spotPlane":
                        continue
                    got = getattr(result, name)
                    if value is None:
                        self.assertTrue(got is None or math.isnan(got), name)
                    else:
                        self.assertEqual(got, value, name)
                self.assertEqual([w.kind for w in result.warnings], [w["kind"] for w in summary["warnings"]])
                rows = summary["trajectory"]
                self.assertEqual(len(result.trajectory), len(rows))
                for column in ("Z", "R", "dRdZ", "U", "B"):
                    np.testing.assert_array_equal(getattr(result.trajectory, column),
                                                  np.array([r[column] for r in rows]), column)
                swept = crtbeam.sweep(lens=[lens, lens], model="physical", **inputs)
                self.assertEqual(list(swept.spot), [summary["results"]["spot"]] * 2)
                self.assertEqual(list(swept.NI), [summary["results"]["NI"]] * 2)

    def test_the_energy_spread_is_left_to_the_temperature_unless_given(self):
        automatic = crtbeam.run(lens=0.1, model="physical", TK=1500.0, rays=0)
        given = crtbeam.run(lens=0.1, model="physical", TK=1500.0, dE=automatic.inputs.dE, rays=0)
        self.assertAlmostEqual(automatic.inputs.dE, 2.45 * 1.380649e-23 * 1500 / 1.602176634e-19, places=12)
        self.assertEqual(automatic.spotChromatic, given.spotChromatic)
        self.assertTrue(math.isnan(crtbeam.MODELS["physical"].defaults["dE"]))

    def test_refused_inputs_raise_value_error_naming_them(self):
        for inputs, named in (({"RkRa": 7.0}, "RkRa"), ({"R0": 0.01}, "R0 = 0.01"), ({"Rx": 0.01}, "Rx")):
            with self.subTest(**{k: str(v) for k, v in inputs.items()}):
                with self.assertRaises(ValueError) as caught:
                    crtbeam.run(lens=0.1, model="physical", **inputs)
                self.assertIn(named, str(caught.exception))

    def test_optimize_finds_the_commands_design(self):
        with tempfile.TemporaryDirectory() as folder:
            completed = run_program(["optimize", "--model", "physical", "--set", "rays=0",
                                     "--vary", "lens=0.05:0.15", "--vary", "U2=20000:60000",
                                     "--minimize", "spot", "--grid", "7", "-j", "2", "--json",
                                     "o.json"], folder)
            self.assertEqual(completed.returncode, 0, completed.stderr)
            best = json.loads(read(os.path.join(folder, "o.json")))["best"]
        found = crtbeam.optimize({"lens": (0.05, 0.15), "U2": (20000, 60000)}, minimize="spot", grid=7,
                                 jobs=2, model="physical", rays=0)
        self.assertTrue(found.feasible)
        self.assertEqual(found.lens, best["values"]["lens"])
        self.assertEqual(found.figures.spot, best["figures"]["spot"])
        self.assertEqual(found.run().spot, found.figures.spot)


class Documentation(unittest.TestCase):
    def test_every_public_function_and_class_has_a_docstring(self):
        for name in crtbeam.__all__:
            value = getattr(crtbeam, name)
            if callable(value):
                self.assertTrue(value.__doc__ and value.__doc__.strip(), name)

    def test_a_star_import_shadows_no_builtin(self):
        import builtins
        for name in crtbeam.__all__:
            self.assertFalse(hasattr(builtins, name), name)

    def test_the_stub_sits_beside_the_package(self):
        folder = os.path.dirname(crtbeam.__file__)
        self.assertTrue(os.path.exists(os.path.join(folder, "__init__.pyi")))
        self.assertTrue(os.path.exists(os.path.join(folder, "py.typed")))


def has_module(name):
    try:
        __import__(name)
        return True
    except ImportError:
        return False


class PythonTerms(unittest.TestCase):
    """What a notebook user meets: the namespace, the numbers as typed, errors in Python's words."""

    def test_the_namespace_is_the_api(self):
        public = {name for name in dir(crtbeam) if not name.startswith("_")}
        self.assertEqual(public - set(crtbeam.__all__), {"dask"})
        self.assertEqual(set(crtbeam.__all__) - public, set())
        version = subprocess.run([BINARY, "--version"], capture_output=True, text=True).stdout.split()
        self.assertEqual(crtbeam.__version__, version[-1])

    def test_numbers_of_the_classic_model_are_the_shortest_decimals_of_their_floats(self):
        self.assertEqual(repr(crtbeam.DEFAULTS["R0"]), "0.0011")
        r = crtbeam.run(lens=0.1, Rx=0.02)
        self.assertEqual(repr(r.design["lens"]), "0.1")
        self.assertEqual(r.inputs.Rx, 0.02)
        for name, value in r.figures.items():
            if isinstance(value, float):
                self.assertEqual(repr(value), repr(np.float32(value)), name)
        self.assertIn("2.1", str(self.error(crtbeam.run, RkRa=2.1)))
        self.assertNotIn("2.0999999", str(self.error(crtbeam.run, RkRa=2.1)))

    def error(self, call, *arguments, **keywords):
        with self.assertRaises(ValueError) as caught:
            call(*arguments, **keywords)
        return caught.exception

    def test_bad_arguments_raise_value_error_in_python_words(self):
        lens = {"lens": (0.015, 0.14)}
        cases = [
            (crtbeam.run, dict(lens=10**400)),
            (crtbeam.run, dict(U2=-10**400)),
            (crtbeam.run, dict(U2=np.bool_(True))),
            (crtbeam.run, dict(Lscren=0.2)),
            (crtbeam.sweep, dict(lens=10**400)),
            (crtbeam.sweep, dict(lens=[0.1, 0.2], Rx=[0.01, 0.02, 0.03])),
            (crtbeam.sweep, dict(lens=[0.1], out="")),
            (crtbeam.sweep, dict(lens=[0.1], out="f.txt")),
            (crtbeam.sweep, dict(lens=[0.1], chunk=0, executor=concurrent.futures.ThreadPoolExecutor(1))),
            (crtbeam.optimize, dict(vary=lens, minimize="NI", grid=2**40)),
            (crtbeam.optimize, dict(vary=lens, minimize="NI", grid=1)),
            (crtbeam.optimize, dict(vary=lens, minimize="NI", grid=True)),
            (crtbeam.optimize, dict(vary=lens, minimize=3)),
            (crtbeam.optimize, dict(vary=lens, maximize=["NI"])),
            (crtbeam.optimize, dict(vary=lens, target={"throw": 10**400})),
            (crtbeam.optimize, dict(vary=lens, target=3)),
            (crtbeam.optimize, dict(vary=lens, minimize="NI", require=5)),
            (crtbeam.optimize, dict(vary=lens, minimize="NI", tolerance="x")),
            (crtbeam.optimize, dict(vary=lens, minimize="NI", tolerance=-1)),
            (crtbeam.optimize, dict(vary=lens, minimize="NI", lens=10**400)),
            (crtbeam.optimize, dict(vary={"lens": (0.015, 10**400)}, minimize="NI")),
            (crtbeam.optimize, dict(vary=lens)),
            (crtbeam.optimize, dict(vary=lens, minimize="NI", require="minRadius<8e-6")),
            (crtbeam.optimize, dict(vary={"U2": (2e4, 6e4)}, minimize="NI", U2=3e4)),
        ]
        for call, arguments in cases:
            with self.subTest(call=call.__name__, arguments=arguments):
                message = str(self.error(call, **arguments))
                self.assertTrue(message)
                self.assertNotRegex(message, r"--[a-z]")  # no option of the command line
        self.assertIn("did you mean Lscreen", str(self.error(crtbeam.run, Lscren=0.2)))
        self.assertIn("minimize=FIGURE", str(self.error(crtbeam.optimize, vary=lens)))

    def test_names_are_those_of_the_json(self):
        r = crtbeam.run(lens=0.1, Rx=0.3)  # with several warnings
        self.assertEqual(r.outcome.calculation, "done")
        warning = r.warnings[0]
        self.assertEqual(warning["pass"], warning.pass_)
        self.assertTrue(warning.message)
        self.assertFalse(hasattr(r.outcome, "kind"))
        self.assertFalse(hasattr(warning, "text"))
        s = crtbeam.sweep(lens=[0.1, 0.2])
        self.assertEqual(list(s.outcome), ["done", "lensRejected"])
        self.assertEqual(s.counts, {"done": 1, "lensRejected": 1})


class ResultOutputs(unittest.TestCase):
    def test_write_results_writes_the_programs_results_file(self):
        cases = [(lens, settings, None) for lens, settings in COMPLETED_CASES[:4]] + [
            (lens, settings, code) for lens, settings, code, _ in FAILED_CASES[:2]]
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "py.res")
            for lens, settings, code in cases:
                with self.subTest(lens=lens, settings=settings):
                    program = Program(lens, settings)
                    try:
                        if code is None:
                            result = crtbeam.run(**python_arguments(lens, settings))
                        else:
                            with self.assertRaises(crtbeam.MathError) as caught:
                                crtbeam.run(**python_arguments(lens, settings))
                            result = caught.exception.result
                        result.write_results(path)
                        with open(os.path.join(program.folder.name, "out.res"), "rb") as expected:
                            with open(path, "rb") as written:
                                self.assertEqual(written.read(), expected.read())
                    finally:
                        program.close()
            with self.assertRaises(OSError):
                crtbeam.run().write_results(os.path.join(folder, "missing", "r.res"))

    def test_the_physical_model_writes_the_report_of_its_results_option(self):
        # without traced rays
        designs = [({"rays": "0"}, "0.1"), ({"coil": "solenoid", "U2": "30000", "rays": "0"}, "0.07"),
                   ({"S": "0.004", "rays": "0"}, "0.12")]
        with tempfile.TemporaryDirectory() as folder:
            for settings, lens in designs:
                with self.subTest(settings=settings, lens=lens):
                    arguments = ["run", "--model", "physical", "--lens", lens, "--results", "p.txt"]
                    for name, value in settings.items():
                        arguments += ["--set", f"{name}={value}"]
                    completed = run_program(arguments, folder)
                    with open(os.path.join(folder, "p.txt"), "rb") as file:
                        expected = file.read()
                    inputs = {k: (v if k == "coil" else float(v)) for k, v in settings.items()}
                    path = os.path.join(folder, "python.txt")
                    result_of(model="physical", lens=float(lens), **inputs).write_results(path)
                    with open(path, "rb") as file:
                        written = file.read()
                    self.assertEqual(written, expected, completed.stderr)
                    self.assertIn(b"spot", written)

    def test_column_picture(self):
        r = crtbeam.run(lens=0.07)
        with tempfile.TemporaryDirectory() as folder:
            png = os.path.join(folder, "c.png")
            r.column(png, size=(400, 300))
            with open(png, "rb") as file:
                head = file.read(24)
            self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n")
            self.assertEqual(png_size(head), (400, 300))
            svg = os.path.join(folder, "c.svg")
            r.column(svg)
            with open(svg, "rb") as file:
                self.assertIn(b"<svg", file.read(400))
            for path, size in ((os.path.join(folder, "c.gif"), (400, 300)), (png, (50, 300)), (png, "big")):
                with self.subTest(path=path, size=size):
                    with self.assertRaises(ValueError):
                        r.column(path, size=size)

    def test_the_physical_models_column_is_drawn_through_the_door(self):
        physical = crtbeam.run(model="physical", rays=0)
        with tempfile.TemporaryDirectory() as folder:
            png = os.path.join(folder, "p.png")
            physical.column(png, size=(400, 300))
            with open(png, "rb") as file:
                head = file.read(24)
            self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n")
            self.assertEqual(png_size(head), (400, 300))

    def test_the_column_drawn_in_memory_is_the_file_drawn(self):
        cases = [(crtbeam.run(lens=0.07), "svg", (1600, 1000)), (crtbeam.run(lens=0.07), "png", (400, 300)),
                 (crtbeam.run(model="physical"), "png", (500, 400)), (crtbeam.run(model="physical"), "svg", (800, 500))]
        with tempfile.TemporaryDirectory() as folder:
            for result, kind, size in cases:
                with self.subTest(model=result.model, kind=kind):
                    picture = result.column(size=size, format=kind)
                    self.assertIsInstance(picture, bytes)
                    self.assertEqual((picture.format, picture.mimetype), (kind, crtbeam.Picture.FORMATS[kind]))
                    path = os.path.join(folder, "column." + kind)
                    self.assertIsNone(result.column(path, size=size))
                    with open(path, "rb") as file:
                        self.assertEqual(picture, file.read())
                    if kind == "png":
                        self.assertEqual(png_size(picture), size)
                        self.assertEqual(picture._repr_png_(), picture)
                        self.assertIsNone(picture._repr_svg_())
                    else:
                        self.assertIn("<svg", picture._repr_svg_()[:400])
                        if size == (1600, 1000):  # the display's size
                            self.assertEqual(result._repr_svg_(), picture.decode())
            self.assertTrue(crtbeam.run().column().startswith(b"<?xml"))  # SVG unless asked
            r = crtbeam.run()
            for arguments, error in [(dict(format=3), TypeError), (dict(format="gif"), ValueError),
                                     (dict(format="../x.svg"), ValueError), (dict(path=5), TypeError),
                                     (dict(path=os.path.join(folder, "c.png"), format="png"), ValueError),
                                     (dict(size=(50, 300)), ValueError)]:
                with self.subTest(arguments=arguments):
                    with self.assertRaises(error):
                        r.column(**arguments)

    @unittest.skipUnless(has_module("pandas"), "pandas is not installed")
    def test_data_frames(self):
        r = crtbeam.run(lens=0.1)
        frame = r.to_dataframe()
        self.assertEqual(len(frame), len(r.firstPass.trajectory) + len(r.secondPass.trajectory))
        np.testing.assert_array_equal(frame[frame["pass"] == 2]["Z"].to_numpy(), r.secondPass.trajectory.Z)
        s = crtbeam.sweep(lens=np.linspace(0.05, 0.2, 7)[:, None], U2=[3e4, 4e4])
        points = s.to_dataframe()
        self.assertEqual(len(points), 14)
        np.testing.assert_array_equal(points["minRadius"].to_numpy(), s.minRadius.reshape(-1))
        self.assertEqual(list(points["outcome"]), list(s.outcome.reshape(-1)))
        np.testing.assert_array_equal(points["U2"].to_numpy(), s.inputs["U2"].reshape(-1))


class TableOfAPage(html.parser.HTMLParser):
    """The cells of each table row and the items of each list of an HTML text."""

    def __init__(self, text):
        super().__init__()
        self.rows, self.items, self.text = [], [], []
        self._cell = None
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        if tag == "tr":
            self.rows.append([])
        elif tag in ("td", "th", "li"):
            self._cell = []

    def handle_endtag(self, tag):
        if tag in ("td", "th"):
            self.rows[-1].append("".join(self._cell))
            self._cell = None
        elif tag == "li":
            self.items.append("".join(self._cell))
            self._cell = None

    def handle_data(self, data):
        self.text.append(data)
        if self._cell is not None:
            self._cell.append(data)


# The prefixes of the units the figures are shown in (mm, µm, mrad, kV, mA).
PREFIXES = {"": 1.0, "k": 1e3, "M": 1e6, "m": 1e-3, "µ": 1e-6, "n": 1e-9}


def shown_value(text, unit):
    """The value in the SI unit of a figure as the display shows it ("6.53842 µm" of a figure in
    m), or its word."""
    if text in ("yes", "no", "none"):
        return {"yes": True, "no": False, "none": None}[text]
    number, _, shown = text.partition(" ")
    prefix = shown[:-len(unit)] if unit and shown.endswith(unit) else shown
    return float(number) * PREFIXES[prefix]


class NotebookDisplay(unittest.TestCase):
    def test_a_result_shows_its_figures_with_units_its_warnings_and_why_it_ended(self):
        for result in (crtbeam.run(lens=0.1, Rx=0.3), crtbeam.run(lens=0.07, U2=3e4),
                       crtbeam.run(model="physical", lens=0.12)):
            with self.subTest(model=result.model, design=result.design):
                page = TableOfAPage(result._repr_html_())
                self.assertEqual(page.rows[0], ["figure", "value", "meaning"])
                model = crtbeam.MODELS[result.model]
                self.assertEqual([row[0] for row in page.rows[1:]], [f.name for f in model.figures])
                self.assertEqual([row[2] for row in page.rows[1:]], [f.meaning for f in model.figures])
                units = {f.name: f.unit for f in model.figures}
                for name, text, _ in page.rows[1:]:
                    value, expected = shown_value(text, units[name]), result.figures[name]
                    if isinstance(value, float):
                        self.assertAlmostEqual(value, expected, delta=abs(expected) * 1e-5, msg=name)
                    elif value is None:
                        self.assertTrue(expected is None or math.isnan(expected), name)
                    else:
                        self.assertEqual(value, expected, name)
                self.assertEqual(page.items, [f"{w.kind}: {w.message}" for w in result.warnings])
        self.assertGreater(len(crtbeam.run(lens=0.1, Rx=0.3).warnings), 1)
        for design, words in [(dict(S=0), "M6103"), (dict(lens=0.149), "lensRejected")]:
            with self.subTest(design=design):
                failed = result_of(**design)
                text = "".join(TableOfAPage(failed._repr_html_()).text)
                self.assertIn("not completed", text)
                self.assertIn(words, text)
                self.assertIsNone(failed._repr_svg_())


class LabelledArrays(unittest.TestCase):
    @unittest.skipUnless(has_module("xarray"), "xarray (Debian's python3-xarray) is not installed")
    def test_a_sweep_as_a_dataset_has_its_inputs_as_coordinates_with_units(self):
        lens = np.linspace(0.03, 0.16, 14)
        U2 = np.array([3e4, 4e4, 5e4])
        cases = [
            # (arguments, the dimensions, each varied input's dimensions)
            (dict(lens=lens[:, None], U2=U2, Rx=0.02), ("lens", "U2"), {"lens": ("lens",), "U2": ("U2",)}),
            (dict(lens=lens, U2=U2[:, None]), ("U2", "lens"), {"lens": ("lens",), "U2": ("U2",)}),
            (dict(U2=U2, Ua=[1000.0, 1100.0, 1200.0]), ("Ua",), {"Ua": ("Ua",), "U2": ("Ua",)}),
            (dict(lens=lens[:, None], U2=np.add.outer(lens * 1e5, U2)), ("lens", "dim_1"),
             {"lens": ("lens",), "U2": ("lens", "dim_1")}),
            (dict(model="physical", lens=lens[:3, None], coil=["loop", "shrouded"]), ("lens", "coil"),
             {"lens": ("lens",), "coil": ("coil",)}),
        ]
        for arguments, dims, varied in cases:
            with self.subTest(arguments=list(arguments)):
                s = crtbeam.sweep(**arguments, jobs=2)
                ds = s.to_xarray()
                model = crtbeam.MODELS[s.model]
                self.assertEqual(tuple(ds.minRadius.dims if s.model == "classic" else ds.spot.dims), dims)
                self.assertEqual(ds.attrs["model"], s.model)
                for figure in model.figures:
                    np.testing.assert_array_equal(ds[figure.name].values, getattr(s, figure.name))
                    self.assertEqual(ds[figure.name].attrs.get("units", ""), figure.unit)
                np.testing.assert_array_equal(ds.warnings.values, s.warning_kinds)
                np.testing.assert_array_equal(ds.ok.values, s.ok)
                inputs = {i.name: i for i in model.inputs}
                self.assertEqual(ds.lens.attrs["units"], "m")
                for name in ["lens"] + list(inputs):
                    coordinate = ds.coords[name]
                    self.assertEqual(coordinate.dims, varied.get(name, ()), name)
                    if name in inputs and inputs[name].unit:
                        self.assertEqual(coordinate.attrs["units"], inputs[name].unit, name)
                    # the coordinate broadcast over the sweep is the sweep's values
                    values = coordinate.broadcast_like(ds.ok).transpose(*dims).values
                    expected = s.lens if name == "lens" else s.inputs[name]
                    if name in inputs and inputs[name].choices and name in varied:
                        expected = np.array(inputs[name].choices)[expected.astype(int)]
                    if expected.dtype == object:  # left to the model: NaN
                        expected = np.full(expected.shape, np.nan)
                    np.testing.assert_array_equal(values, expected, name)
        s = crtbeam.sweep(lens=lens[:, None], U2=U2, Rx=0.02)
        ds = s.to_xarray()
        self.assertEqual(float(ds.Rx), f32(0.02))
        self.assertEqual(ds.minRadius.sel(lens=lens[4], U2=4e4, method="nearest").item(), s.minRadius[4, 1])
        self.assertTrue(math.isnan(float(crtbeam.sweep(model="physical", lens=[0.1, 0.12]).to_xarray().dE)))

    @unittest.skipUnless(has_module("pandas"), "pandas is not installed")
    def test_the_data_frame_keeps_the_warnings_kinds(self):
        s = crtbeam.sweep(lens=np.linspace(0.05, 0.12, 4), TK=[[0.0], [1050.0]])
        frame = s.to_dataframe()
        for i, row in frame.iterrows():
            r = crtbeam.run(lens=float(row["lens"]), TK=float(row["TK"]))
            self.assertEqual(row["warnings"], ";".join(w.kind for w in r.warnings), i)
        self.assertTrue(frame[frame.TK == 0].warnings.str.contains("notConverged").all())
        self.assertFalse(frame[frame.TK > 0].warnings.str.contains("notConverged").any())


def program_sweep_file(folder, option, name):
    completed = run_program(["sweep", "--vary", "lens=0.02:0.17:31", "--vary", "U2=2e4:5e4:4",
                             "--set", "Rx=0.02", option, name, "-q"], folder)
    assert completed.returncode == 0, completed.stderr
    with open(os.path.join(folder, name), "rb") as file:
        return file.read()


class ShardedSweepParts(unittest.TestCase):
    def test_a_parts_csv_is_read_by_csv_readers_as_it_stands(self):
        import pandas
        with tempfile.TemporaryDirectory() as folder:
            for k in (1, 2):
                program = run_program(["sweep", "--vary", "lens=0.015:0.14:9", "--shard", f"{k}/2",
                                       "--csv", f"p{k}.csv", "-q"], folder)
                self.assertEqual(program.returncode, 0, program.stderr)
            for k in (1, 2):
                path = os.path.join(folder, f"p{k}.csv")
                frame = pandas.read_csv(path)
                self.assertEqual(list(frame.columns[:2]), ["lens [m]", "status"])
                array = np.genfromtxt(path, delimiter=",", names=True, dtype=None, encoding="utf-8")
                self.assertEqual(len(array), len(frame))
                self.assertTrue(os.path.exists(path + ".part.json"))
            self.assertEqual(len(pandas.read_csv(os.path.join(folder, "p1.csv"))) +
                             len(pandas.read_csv(os.path.join(folder, "p2.csv"))), 9)


class SweepStreamsToAFile(unittest.TestCase):
    def test_the_file_is_the_commands_file(self):
        with tempfile.TemporaryDirectory() as folder:
            expected = {kind: program_sweep_file(folder, "--" + kind, "program." + kind) for kind in ("csv", "json")}
            rows = [line.split(",") for line in expected["csv"].decode().splitlines()[1:]]
            lens = np.array(sorted({float(row[0]) for row in rows}))
            U2 = np.array(sorted({float(row[1]) for row in rows}))
            for kind in ("csv", "json"):
                with self.subTest(kind=kind):
                    path = os.path.join(folder, "python." + kind)
                    written = crtbeam.sweep(lens=lens[:, None], U2=U2[None, :], Rx=0.02, out=path, jobs=3)
                    self.assertEqual(written.points, len(rows))
                    self.assertEqual(sum(written.counts.values()), len(rows))
                    with open(path, "rb") as file:
                        self.assertEqual(file.read(), expected[kind])

    def test_a_failed_sweep_leaves_what_was_there(self):
        with tempfile.TemporaryDirectory() as folder:
            with self.assertRaises(OSError):
                crtbeam.sweep(lens=[0.1, 0.2], out=os.path.join(folder, "missing", "f.csv"))
            path = os.path.join(folder, "f.csv")
            with open(path, "w") as file:
                file.write("earlier\n")
            with self.assertRaises(ValueError):
                crtbeam.sweep(lens=[0.1, 0.2], RkRa=[2.8, 2.1], out=path)
            with open(path) as file:
                self.assertEqual(file.read(), "earlier\n")


def result_of(**design):
    """The Result of a design, also of one whose calculation fails."""
    try:
        return crtbeam.run(**design)
    except crtbeam.CrtbeamError as error:
        return error.result


class DesignsInFiles(unittest.TestCase):
    """A design saved and loaded computes the same figures, and the results file of the
    command line's --design, to the byte."""

    def random_designs(self, count):
        rng = np.random.default_rng(17)
        for _ in range(count):
            yield dict(lens=rng.uniform(0.01, 0.2), U2=rng.uniform(1.5e4, 6e4),
                       Rx=rng.uniform(0.004, 0.02), Lscreen=rng.uniform(0.1, 0.35),
                       j=rng.uniform(2e3, 1.2e4), TK=rng.uniform(900, 1300),
                       RkRa=float(rng.choice(crtbeam.RKRA_KEYS)), Rm=rng.uniform(0.03, 0.09),
                       S=rng.uniform(0.002, 0.008))

    def test_random_designs_round_trip_as_on_the_command_line(self):
        outcomes = set()
        with tempfile.TemporaryDirectory() as folder:
            for k, given in enumerate(self.random_designs(8)):
                with self.subTest(design=given):
                    first = result_of(**given)
                    outcomes.add(first.outcome.calculation)
                    path = os.path.join(folder, f"d{k}.toml")
                    first.save_design(path)
                    loaded = crtbeam.load_design(path)
                    self.assertEqual(loaded, first.design)
                    again = result_of(**loaded)
                    self.assertEqual(repr(again.figures), repr(first.figures))  # NaN too
                    self.assertEqual(again.outcome._asdict(), first.outcome._asdict())
                    self.assertEqual(repr(result_of(design=path).figures), repr(first.figures))
                    # the command line reads the same design and writes the same files
                    run_program(["run", "--design", path, "--results", "cli.res", "--save-design",
                                 "cli.toml", "--json", "cli.json"], folder)
                    again.write_results(os.path.join(folder, "py.res"))
                    with open(os.path.join(folder, "py.res"), "rb") as mine, \
                            open(os.path.join(folder, "cli.res"), "rb") as theirs:
                        self.assertEqual(mine.read(), theirs.read())
                    with open(path, "rb") as mine, open(os.path.join(folder, "cli.toml"), "rb") as theirs:
                        self.assertEqual(mine.read(), theirs.read())
                    self.assertEqual(crtbeam.load_design(os.path.join(folder, "cli.json")), loaded)
        self.assertGreater(len(outcomes), 1)  # designs that complete and designs that do not

    def test_a_design_under_given_values(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "d.toml")
            with open(path, "w") as file:
                file.write('model = "classic"\nlens = 0.08\n[inputs]\nU2 = 33000\n')
            design = crtbeam.load_design(path)
            self.assertEqual(design, {**crtbeam.DEFAULTS, "model": "classic", "lens": 0.08, "U2": 33000.0})
            for over, expected in (
                    (dict(), dict(lens=0.08, U2=33000)),
                    (dict(lens=0.06), dict(lens=0.06, U2=33000)),
                    (dict(U2=4e4, Rx=0.012), dict(lens=0.08, U2=4e4, Rx=0.012)),
                    (dict(model="classic"), dict(lens=0.08, U2=33000))):
                with self.subTest(over=over):
                    for source in (path, design):
                        self.assertEqual(crtbeam.run(design=source, **over).figures,
                                         crtbeam.run(**expected).figures)
            with self.assertRaisesRegex(ValueError, "another model"):
                crtbeam.run(design=dict(design, model="physical"), model="classic")
            with self.assertRaisesRegex(ValueError, "design is a design"):
                crtbeam.run(design=3)

    def test_errors_name_the_file_the_line_and_the_key(self):
        with tempfile.TemporaryDirectory() as folder:
            cases = [
                ("unknown.toml", 'lens = 0.1\n[inputs]\nU2 = 3e4\nU3 = 1\n', ValueError, r"unknown\.toml:4: .*U3"),
                ("type.toml", 'lens = "near"\n', ValueError, r"type\.toml:1: lens"),
                ("range.toml", '[inputs]\nj = 1e39\n', ValueError, r"range\.toml:2: .*j"),
                ("model.toml", 'model = "nonesuch"\n', ValueError, r"model\.toml:1: model"),
                ("broken.toml", 'lens = \n', ValueError, r"broken\.toml:1:.*not TOML"),
                ("summary.json", '{"inputs": {}}', ValueError, r"summary\.json: no inputs"),
                ("design.txt", "", ValueError, r"\.toml.*\.json"),
                ("missing.toml", None, FileNotFoundError, r"missing\.toml"),
            ]
            for name, text, error, pattern in cases:
                with self.subTest(name):
                    path = os.path.join(folder, name)
                    if text is not None:
                        with open(path, "w") as file:
                            file.write(text)
                    with self.assertRaisesRegex(error, pattern):
                        crtbeam.load_design(path)
            with self.assertRaises(OSError):
                crtbeam.run(lens=0.1).save_design(os.path.join(folder, "missing", "d.toml"))

    def test_a_path_of_the_wrong_type_is_a_type_error(self):
        # as open() and os.fspath() say it: TypeError for a type, ValueError for a value
        for path in (3, None, 0.5, ["d.toml"]):
            with self.subTest(path=path):
                with self.assertRaisesRegex(TypeError, r"str, bytes or os\.PathLike"):
                    crtbeam.load_design(path)


class CtrlCEndsLongWork(unittest.TestCase):
    """KeyboardInterrupt soon after the signal arrives, never after all the work."""

    # Seconds from the signal's delivery to KeyboardInterrupt: a few milliseconds on an idle
    # machine, generous for a loaded one, and far below the work of each call.
    BOUND = 2.0

    def interrupted(self, call):
        """The seconds from the delivery of SIGINT (the interpreter's own handler writes a
        byte to its wakeup file at once) to the KeyboardInterrupt of call."""
        reader, writer = socket.socketpair()
        writer.setblocking(False)
        delivered = []

        def note():
            reader.recv(1)
            delivered.append(time.monotonic())

        watcher = threading.Thread(target=note)
        previous = signal.set_wakeup_fd(writer.fileno())
        try:
            watcher.start()
            timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
            timer.start()
            try:
                with self.assertRaises(KeyboardInterrupt):
                    call()
                ended = time.monotonic()
            finally:
                timer.join()
                watcher.join(10)
        finally:
            signal.set_wakeup_fd(previous)
            reader.close()
            writer.close()
        self.assertTrue(delivered, "the signal was not delivered")
        return ended - delivered[0]

    def test_a_long_sweep_and_a_long_search_end_at_once(self):
        rng = np.random.default_rng(5)
        U2 = rng.uniform(2e4, 6e4, 400000)  # every point its own first pass: many seconds of work
        # the whole sweep takes well over the bound (the same load slows both), so that an
        # interrupt seen only at the end fails
        start = time.monotonic()
        crtbeam.sweep(U2=U2[:len(U2) // 100], jobs=2)
        self.assertGreater((time.monotonic() - start) * 100, 2 * self.BOUND)
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "f.csv")
            with open(path, "w") as file:
                file.write("earlier\n")
            for name, call in (
                ("sweep", lambda: crtbeam.sweep(U2=U2, jobs=2)),
                ("sweep to a file", lambda: crtbeam.sweep(U2=U2, jobs=2, out=path)),
                ("optimize", lambda: crtbeam.optimize({"Rx": (0.005, 0.06), "U2": (2e4, 6e4)},
                                                      minimize="minRadius", grid=500, jobs=2)),
            ):
                with self.subTest(name):
                    self.assertLess(self.interrupted(call), self.BOUND)
            with open(path) as file:
                self.assertEqual(file.read(), "earlier\n")
            self.assertEqual(os.listdir(folder), ["f.csv"])
        # the module works on after an interrupt
        self.assertTrue(crtbeam.sweep(lens=[0.05, 0.1], jobs=2).ok.all())


def assert_sweeps_equal(test, got, expected):
    test.assertEqual(got.shape, expected.shape)
    for name in list(crtbeam.MODELS[got.model].figures and [f.name for f in crtbeam.MODELS[got.model].figures]) + [
            "ok", "status", "warnings"]:
        np.testing.assert_array_equal(getattr(got, name), getattr(expected, name), name)
    for name in ("outcome", "step", "code", "report"):
        np.testing.assert_array_equal(getattr(got, name), getattr(expected, name), name)
    np.testing.assert_array_equal(got.inputs["U2"], expected.inputs["U2"])
    np.testing.assert_array_equal(got.lens, expected.lens)


class SweepOnExecutors(unittest.TestCase):
    GRID = dict(lens=np.linspace(0.01, 0.2, 40)[:, None], U2=[2e4, 3e4, 5e4], S=[[0.004], [0.0]] * 20)

    def test_any_executor_gives_the_local_sweep_bit_for_bit(self):
        local = crtbeam.sweep(**self.GRID, jobs=2)
        self.assertGreater(len(set(local.outcome.reshape(-1))), 2)  # completed, rejected, failed
        with concurrent.futures.ThreadPoolExecutor(3) as threads, \
                concurrent.futures.ProcessPoolExecutor(2) as processes:
            for executor, chunk in ((threads, 7), (processes, None), (threads, 100000)):
                with self.subTest(executor=type(executor).__name__, chunk=chunk):
                    assert_sweeps_equal(self, crtbeam.sweep(**self.GRID, executor=executor, chunk=chunk), local)

    @unittest.skipUnless(has_module("dask"), "dask is not installed")
    def test_dask_collections(self):
        import crtbeam.dask as crtbeam_dask
        local = crtbeam.sweep(**self.GRID, jobs=2)
        lazy = crtbeam_dask.sweep(**self.GRID, chunk=13)
        self.assertEqual(lazy.minRadius.shape, local.shape)
        np.testing.assert_array_equal(lazy.minRadius.compute(scheduler="threads"), local.minRadius)
        np.testing.assert_array_equal(lazy.status.compute(scheduler="threads"), local.status)
        assert_sweeps_equal(self, lazy.compute(scheduler="threads"), local)

    @unittest.skipUnless(has_module("distributed"), "distributed (Debian's python3-distributed) is not installed")
    def test_a_local_cluster_of_four_processes(self):
        from distributed import Client, LocalCluster
        import crtbeam.dask as crtbeam_dask
        grid = dict(lens=np.linspace(0.015, 0.145, 1000)[:, None], U2=np.linspace(2e4, 6e4, 100))
        local = crtbeam.sweep(**grid, jobs=2)
        with LocalCluster(n_workers=4, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
                Client(cluster) as client:
            on_cluster = crtbeam.sweep(**grid, executor=client.get_executor())
            lazy = crtbeam_dask.sweep(**grid).compute()
        self.assertEqual(len(on_cluster), 100000)
        assert_sweeps_equal(self, on_cluster, local)
        assert_sweeps_equal(self, lazy, local)


if __name__ == "__main__":
    unittest.main()
