"""Tests of the Python module crtbeam against the program: `crtbeam run --json` and
`crtbeam optimize` of the same inputs give the same figures and rows."""

import json
import math
import os
import re
import shlex
import subprocess
import tempfile
import threading
import unittest

import numpy as np

import crtbeam

BINARY = os.environ.get("CRTBEAM_BINARY", "crtbeam")


def run_program(arguments, folder):
    return subprocess.run([BINARY] + arguments, cwd=folder, capture_output=True)


def read(path, encoding="utf-8"):
    with open(path, "rb") as file:
        return file.read().decode(encoding)


def f32(value):
    return np.float32(value)


class Program:
    """`crtbeam run` of one case in a temporary folder."""

    def __init__(self, lens, settings, trajectory=False):
        self.folder = tempfile.TemporaryDirectory()
        arguments = ["run", "--lens", lens]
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
                    self.assertEqual(f32(got), f32(value), f"{where}: {section}.{key}")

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
                    if "warnings" in program.summary:
                        self.assertEqual([w.kind for w in result.warnings],
                                         [w["kind"] for w in program.summary["warnings"]], where)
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

    def test_scalars_and_empty_arrays(self):
        s = crtbeam.sweep(lens=0.1)
        self.assertEqual(s.shape, ())
        self.assertEqual(s.minRadius, f32(crtbeam.run(lens=0.1).minRadius))
        empty = crtbeam.sweep(lens=np.array([]))
        self.assertEqual(empty.shape, (0,))
        with self.assertRaises(ValueError):
            crtbeam.sweep(lens=[0.1, 0.2], U2=[1.0, 2.0, 3.0])  # shapes that do not broadcast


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
        self.assertGreater(len(o.gridHistory), 1000)
        self.assertTrue(o.refinements and o.refinements[0]["method"] == "COBYLA")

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


if __name__ == "__main__":
    unittest.main()
