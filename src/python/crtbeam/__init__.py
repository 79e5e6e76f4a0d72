"""crtbeam: the electron-optical column of a cathode-ray tube, from Python.

A Pierce gun, an immersion lens, a magnetic lens and a screen: from twelve input parameters
crtbeam integrates the beam envelope from the cathode through the immersion lens, places the
magnetic lens, integrates again to the beam waist and reports where the screen must be, the
spot radius, the convergence angle and the ampere-turns of the coil.

    >>> import crtbeam
    >>> r = crtbeam.run(lens=0.1)
    >>> round(r.throw, 4), r.minRadius < 1e-5
    (0.0442, True)

Three functions:

- ``run(lens=0.1, **inputs)``: one calculation, with every figure of the JSON summary of
  ``crtbeam run --json`` and the trajectory rows of both passes as NumPy arrays.
- ``sweep(lens=array, **inputs)``: many calculations in parallel (the GIL is released), with
  NumPy broadcasting over the arguments; figures come back as arrays of the broadcast shape.
- ``optimize(vary={...}, minimize=..., target={...}, require=[...], **inputs)``: the best
  design within bounds, as ``crtbeam optimize`` finds it.

The inputs are keyword arguments with the names of ``crtbeam run --set``: j, R0, Ua, RkRa, TK,
Z0, Rc, S, U2, Rx, Lscreen, Rm (SI units: A/m2, m, V, K). Those not given keep the start values
of the input form (``DEFAULTS``). Every value is rounded to a 32-bit float, as the calculation
stores it.

Errors: ``MathError`` (a run-time error of the calculation, with its code such as ``M6103``
and the exact report), ``LensRejected`` (no stored point of the first pass takes the lens),
``ValueError`` for inputs that are not numbers, unknown names, an Rk/Ra that is no key of the
gun's table. A failing design never ends the interpreter.
"""

from __future__ import annotations

import math
import os
from typing import Any, Dict, Iterable, List, Mapping, Optional, Sequence, Tuple, Union

import numpy as np

from . import _crtbeam

__all__ = [
    "run",
    "sweep",
    "optimize",
    "Result",
    "SweepResult",
    "OptimizeResult",
    "Section",
    "Trajectory",
    "Outcome",
    "DesignWarning",
    "CrtbeamError",
    "MathError",
    "LensRejected",
    "INPUTS",
    "DEFAULTS",
    "FIGURES",
    "RKRA_KEYS",
    "DEFAULT_LENS",
]

#: The names of the twelve inputs, in the order of the input form.
INPUTS: Tuple[str, ...] = tuple(_crtbeam.INPUT_NAMES)
#: The start values of the input form.
DEFAULTS: Dict[str, float] = dict(zip(INPUTS, _crtbeam.INPUT_DEFAULTS))
#: The figures a design is judged by, with their units.
FIGURES: Dict[str, str] = {name: unit for name, unit in _crtbeam.FIGURES}
#: The keys of the gun's table: the values Rk/Ra may take.
RKRA_KEYS: Tuple[float, ...] = tuple(_crtbeam.RKRA_KEYS)
#: The lens position (m) used when none is given.
DEFAULT_LENS: float = float(_crtbeam.DEFAULT_LENS)

_FLOAT_MAX = float(np.finfo(np.float32).max)


class CrtbeamError(Exception):
    """The base of the errors of a calculation."""


class MathError(CrtbeamError, ArithmeticError):
    """A run-time error of the calculation (a floating-point or elementary-function error).

    Attributes: ``code`` ("M6103", "M6201", ...), ``report`` (the exact report that
    ``crtbeam run`` prints), ``status`` (the exit status ``crtbeam run`` ends with), ``step``
    (where the calculation stopped: "gun", "firstPass", "secondPass", "finalResults",
    "radii") and ``result`` (the ``Result`` as far as it was computed).
    """

    def __init__(self, code: str, report: str, status: int, step: str, result: "Result"):
        super().__init__(f"{code} in step {step}: {' '.join(report.split())}")
        self.code = code
        self.report = report
        self.status = status
        self.step = step
        self.result = result


class LensRejected(CrtbeamError):
    """No stored point of the first pass takes the lens position (or only its last point).

    Attributes: ``lens`` (the position given, m), ``status`` (3, as ``crtbeam run``),
    ``result`` (the ``Result`` with the first pass).
    """

    def __init__(self, lens: float, result: "Result"):
        rows = result.firstPass.trajectory.Z
        last = float(rows[-1]) if len(rows) else 0.0
        super().__init__(
            f"the lens position {lens!r} m matches no stored point of the first pass that has a "
            f"point after it (within 0.9 % of its Z; the first pass runs from Z = 0 to "
            f"Z = {last!r} m)"
        )
        self.lens = lens
        self.status = 3
        self.result = result


class Section:
    """Named values, as one object of the JSON summary (``r.gun.I``, ``r.results.NI``)."""

    def __init__(self, values: Mapping[str, Any]):
        self.__dict__.update(values)

    def _asdict(self) -> Dict[str, Any]:
        """The values as a dictionary."""
        return dict(self.__dict__)

    def __repr__(self) -> str:
        inner = ", ".join(f"{k}={v!r}" for k, v in self.__dict__.items() if not isinstance(v, Trajectory))
        return f"{type(self).__name__}({inner})"


class Trajectory:
    """Rows of the trajectory table as float32 arrays: Z (m), R (m), dRdZ, U (V), D2U (V/m2);
    and halvings (int8), the integrator's halving count with which each row was stored."""

    def __init__(self, rows: Mapping[str, np.ndarray]):
        self.Z: np.ndarray = rows["Z"]
        self.R: np.ndarray = rows["R"]
        self.dRdZ: np.ndarray = rows["dRdZ"]
        self.U: np.ndarray = rows["U"]
        self.D2U: np.ndarray = rows["D2U"]
        self.halvings: np.ndarray = rows["halvings"]

    def __len__(self) -> int:
        return len(self.Z)

    def __repr__(self) -> str:
        return f"Trajectory({len(self)} rows)"


class Outcome(Section):
    """How a calculation ended: ``kind`` ("done", "mathError", "lensRejected", "unknownRkRa"),
    ``status`` (the exit status of ``crtbeam run``), ``step``, ``code`` and ``report`` (empty
    unless a run-time error)."""

    @property
    def ok(self) -> bool:
        """Whether the calculation ran to its end."""
        return self.kind == "done"


class DesignWarning(Section):
    """A design warning: ``kind`` ("notConverged", "tableFull", "beamAtElectrode", "steepSlope",
    "noWaist"), ``pass_`` (1 or 2), ``Z`` (m), ``value`` and ``text`` (one line of English)."""


class Result:
    """One calculation.

    The sections of the JSON summary of ``crtbeam run --json`` as attributes, with the same
    names: ``inputs``, ``gun``, ``firstPass``, ``lens``, ``secondPass``, ``results``. The
    figures a design is judged by also directly: ``lensZ``, ``screenZ``, ``throw``,
    ``minRadius``, ``beta``, ``lensPower``, ``NI``, ``Rk``, ``Ra``. ``outcome`` and
    ``warnings`` tell how it ended.

    Trajectories (``Trajectory``, arrays Z, R, dRdZ, U, D2U):
    ``firstPass.trajectory`` every row of the first pass, from the cathode to Z = 0.15 m;
    ``secondPass.trajectory`` the rows of the second pass, from the lens to the waist;
    ``trajectory`` the envelope as the plot draws it: the first pass up to the lens, then the
    second pass.
    """

    def __init__(self, raw: Mapping[str, Any]):
        self.inputs = Section(raw["inputs"])
        self.gun = Section(raw["gun"])
        first = dict(raw["firstPass"])
        first["trajectory"] = Trajectory(first["trajectory"])
        self.firstPass = Section(first)
        self.lens = Section(raw["lens"])
        second = dict(raw["secondPass"])
        second["trajectory"] = Trajectory(second["trajectory"])
        self.secondPass = Section(second)
        self.results = Section(raw["results"])
        self.trajectory = Trajectory(raw["trajectory"])
        self.outcome = Outcome(raw["outcome"])
        self.warnings: List[DesignWarning] = [
            DesignWarning({("pass_" if k == "pass" else k): v for k, v in w.items()}) for w in raw["warnings"]
        ]
        figures = raw["figures"]
        self.lensZ: float = figures["lensZ"]
        self.screenZ: float = figures["screenZ"]
        self.throw: float = figures["throw"]
        self.minRadius: float = figures["minRadius"]
        self.beta: float = figures["beta"]
        self.lensPower: float = figures["lensPower"]
        self.NI: float = figures["NI"]
        self.Rk: float = figures["Rk"]
        self.Ra: float = figures["Ra"]

    @property
    def figures(self) -> Dict[str, float]:
        """The figures a design is judged by, by name."""
        return {name: getattr(self, name) for name in FIGURES}

    def __repr__(self) -> str:
        return (
            f"Result(outcome={self.outcome.kind!r}, lensZ={self.lensZ!r}, screenZ={self.screenZ!r}, "
            f"minRadius={self.minRadius!r}, NI={self.NI!r}, warnings={len(self.warnings)})"
        )


def _number(name: str, value: Any) -> float:
    """A finite number within the range of a float, as the command line reads it."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, float, np.integer, np.floating)):
        raise ValueError(f"{name} must be a number, not {value!r}")
    number = float(value)
    if not math.isfinite(number):
        raise ValueError(f"{name} = {value!r} is not a finite number")
    if abs(number) > _FLOAT_MAX:
        raise ValueError(f"{name} = {value!r} is out of the range of a float")
    with np.errstate(under="ignore"):
        narrow = np.float32(number)
    if number != 0 and narrow == 0:
        raise ValueError(f"{name} = {value!r} is out of the range of a float")
    return float(narrow)


def _inputs(values: Mapping[str, Any]) -> List[float]:
    unknown = [name for name in values if name not in DEFAULTS]
    if unknown:
        raise ValueError(
            f"unknown input parameter {unknown[0]!r} (the parameters are {', '.join(INPUTS)})"
        )
    inputs = [_number(name, values.get(name, DEFAULTS[name])) for name in INPUTS]
    rkra = inputs[INPUTS.index("RkRa")]
    if rkra not in [float(np.float32(k)) for k in RKRA_KEYS]:
        raise ValueError(
            f"RkRa = {rkra!r} is not a key of the table of the spherical diode; the accepted keys "
            f"are {' '.join(repr(round(k, 1)) for k in RKRA_KEYS)}"
        )
    return inputs


def run(lens: float = DEFAULT_LENS, **inputs: float) -> Result:
    """Compute one column: the gun, the first pass, the lens at ``lens`` (m), the second pass
    and the final results.

    ``inputs`` are the input parameters by name (j, R0, Ua, RkRa, TK, Z0, Rc, S, U2, Rx,
    Lscreen, Rm); the others keep the start values of the input form. Returns a ``Result``
    whose figures and rows equal those of ``crtbeam run --lens LENS --set NAME=VALUE ...
    --json``. Raises ``MathError`` or ``LensRejected`` when the calculation cannot be
    completed (the partial result is in the exception's ``result``) and ``ValueError`` for
    inputs that are not accepted.
    """
    values = _inputs(inputs)
    raw = _crtbeam.run(values, _number("lens", lens))
    result = Result(raw)
    outcome = result.outcome
    if outcome.kind == "mathError":
        raise MathError(outcome.code, outcome.report, outcome.status, outcome.step, result)
    if outcome.kind == "lensRejected":
        raise LensRejected(float(np.float32(lens)), result)
    if outcome.kind == "unknownRkRa":  # checked above; kept for safety
        raise ValueError("RkRa is not a key of the gun's table")
    return result


class SweepResult:
    """Many calculations: arrays of the broadcast shape of the arguments.

    ``lens`` and ``inputs`` (a dict of every input) as computed; the figures ``lensZ``,
    ``screenZ``, ``throw``, ``minRadius``, ``beta``, ``lensPower``, ``NI``, ``Rk``, ``Ra``
    (float32; meaningful where ``ok``); ``ok`` (the calculation ran to its end), ``status``
    (the exit status ``crtbeam run`` would end with), ``code`` and ``report`` (the run-time
    error, empty elsewhere), ``step`` (where it stopped), ``firstPassConverged``,
    ``secondPassConverged`` and ``warnings`` (the count of design warnings). A design that
    fails is recorded, never raised.
    """

    def __init__(self, raw: Mapping[str, Any], shape: Tuple[int, ...], lens: np.ndarray, inputs: Dict[str, np.ndarray]):
        self.shape = shape
        self.lens = lens
        self.inputs = inputs
        for name in FIGURES:
            setattr(self, name, np.asarray(raw[name]).reshape(shape))
        self.status: np.ndarray = np.asarray(raw["status"]).reshape(shape)
        self.ok: np.ndarray = np.asarray(raw["ok"]).reshape(shape)
        self.warnings: np.ndarray = np.asarray(raw["warnings"]).reshape(shape)
        self.firstPassConverged: np.ndarray = np.asarray(raw["firstPassConverged"]).reshape(shape)
        self.secondPassConverged: np.ndarray = np.asarray(raw["secondPassConverged"]).reshape(shape)
        self.code: np.ndarray = np.array(raw["code"], dtype=str).reshape(shape)
        self.step: np.ndarray = np.array(raw["step"], dtype=str).reshape(shape)
        self.report: np.ndarray = np.array(raw["report"], dtype=str).reshape(shape)

    def __len__(self) -> int:
        return int(np.prod(self.shape)) if self.shape else 1

    def __repr__(self) -> str:
        return f"SweepResult(shape={self.shape}, failed={int((~self.ok).sum())})"


def _column(name: str, value: Any) -> np.ndarray:
    array = np.asarray(value)
    if array.dtype.kind not in "iuf":
        raise ValueError(f"{name} must be numbers, not {array.dtype}")
    wide = array.astype(np.float64)
    if not np.all(np.isfinite(wide)):
        raise ValueError(f"{name} holds a value that is not a finite number")
    with np.errstate(over="ignore", under="ignore"):
        narrow = wide.astype(np.float32)
    if np.any(np.abs(wide) > _FLOAT_MAX) or np.any((wide != 0) & (narrow == 0)):
        raise ValueError(f"{name} holds a value out of the range of a float")
    return narrow


def _jobs(jobs: Optional[int]) -> int:
    if jobs is None:
        return len(os.sched_getaffinity(0)) or 1
    if isinstance(jobs, bool) or not isinstance(jobs, (int, np.integer)) or not 1 <= jobs <= 1024:
        raise ValueError(f"jobs must be a whole number from 1 to 1024, not {jobs!r}")
    return int(jobs)


def sweep(lens: Any = DEFAULT_LENS, *, jobs: Optional[int] = None, **inputs: Any) -> SweepResult:
    """Compute many columns in parallel on ``jobs`` threads (default: the machine's cores).

    ``lens`` and every input may be a number or an array; they are broadcast together as
    NumPy does (``sweep(lens=np.linspace(0.02, 0.14, 100)[:, None], U2=[3e4, 4e4, 5e4])``
    gives arrays of shape (100, 3)). The GIL is released while the calculations run, so other
    Python threads go on. Each point equals ``run`` of the same values to the bit; points that
    share their inputs and differ only in the lens share one first pass. Failed points are
    recorded in ``ok``, ``status`` and ``code``, never raised. Raises ``ValueError`` for
    arguments that are not accepted (also an Rk/Ra that is no key of the gun's table).
    """
    unknown = [name for name in inputs if name not in DEFAULTS]
    if unknown:
        raise ValueError(
            f"unknown input parameter {unknown[0]!r} (the parameters are {', '.join(INPUTS)})"
        )
    columns = {"lens": _column("lens", lens)}
    for name in INPUTS:
        columns[name] = _column(name, inputs.get(name, DEFAULTS[name]))
    keys = {float(np.float32(k)) for k in RKRA_KEYS}
    if not all(float(v) in keys for v in np.unique(columns["RkRa"])):
        raise ValueError("RkRa holds a value that is not a key of the table of the spherical diode")
    broadcast = np.broadcast_arrays(*columns.values())
    shape = broadcast[0].shape
    flat = [np.ascontiguousarray(a.reshape(-1), dtype=np.float32) for a in broadcast]
    raw = _crtbeam.sweep(flat, _jobs(jobs))
    full = {name: b for name, b in zip(columns, broadcast)}
    return SweepResult(raw, shape, np.array(full["lens"]), {name: np.array(full[name]) for name in INPUTS})


class OptimizeResult:
    """The answer of ``optimize``.

    ``feasible`` (a design met every target and requirement), ``lens`` and ``inputs`` (the
    best design, or the nearest when none is feasible; ``None`` when no design could be
    computed), ``command`` (the ``crtbeam run`` command line that reproduces it), ``figures``
    (a ``Section`` of the figures), ``constraints`` (one ``Section`` per target and
    requirement: constraint, kind, figure, reference, met), ``message`` (why no design is
    feasible), ``calculations``, ``gridCalculations``, ``seconds``, and the history:
    ``gridHistory`` (every grid point) and ``refinements`` (each local run: start, method,
    result, history).
    """

    def __init__(self, raw: Mapping[str, Any]):
        self.feasible: bool = raw["feasible"]
        self.calculations: int = raw["calculations"]
        self.gridCalculations: int = raw["gridCalculations"]
        self.seconds: float = raw["seconds"]
        self.grid: List[int] = list(raw["grid"])
        self.message: str = raw["message"]
        best = raw["best"]
        self.lens: Optional[float] = best["lens"] if best else None
        self.inputs: Optional[Dict[str, float]] = dict(best["inputs"]) if best else None
        self.values: Optional[Dict[str, float]] = dict(best["values"]) if best else None
        self.command: Optional[str] = best["command"] if best else None
        self.figures: Optional[Section] = Section(best["figures"]) if best else None
        self.constraints: List[Section] = [Section(c) for c in best["constraints"]] if best else []
        self.gridHistory: List[Dict[str, Any]] = raw["gridHistory"]
        self.refinements: List[Dict[str, Any]] = raw["refinements"]

    def run(self) -> Result:
        """The full calculation of the best design (``crtbeam.run`` of its lens and inputs)."""
        if self.inputs is None or self.lens is None:
            raise CrtbeamError("no design could be computed")
        return run(lens=self.lens, **self.inputs)

    def __repr__(self) -> str:
        return f"OptimizeResult(feasible={self.feasible}, command={self.command!r})"


def _text(value: Any, name: str) -> str:
    if isinstance(value, str):
        return value
    return np.format_float_scientific(np.float32(_number(name, value)), unique=True, trim="-")


def optimize(
    vary: Mapping[str, Tuple[float, float]],
    *,
    minimize: Optional[str] = None,
    maximize: Optional[str] = None,
    target: Optional[Mapping[str, Union[float, str]]] = None,
    require: Union[None, str, Iterable[str]] = None,
    tolerance: float = 1e-3,
    lens: Optional[float] = None,
    jobs: Optional[int] = None,
    grid: Optional[int] = None,
    **inputs: float,
) -> OptimizeResult:
    """Find the design within bounds that best meets an objective, targets and requirements,
    as ``crtbeam optimize`` does.

    ``vary``: the parameters to vary with their bounds, ``{"lens": (0.015, 0.14), "U2":
    (2e4, 6e4)}`` (the lens or any input; RkRa runs over the keys of the gun's table within its
    bounds). ``minimize`` or ``maximize``: a figure
    (minRadius, throw, screenZ, lensZ, beta, lensPower, NI, Rk, Ra). ``target``: figures to
    meet within the relative ``tolerance``, each a number or the name of an input
    (``{"throw": "Lscreen"}``). ``require``: bounds as texts, ``["minRadius<=8e-6",
    "NI>=50"]``. ``lens``: the lens position when it does not vary (default 0.1 m). The other
    inputs are fixed at the values given, or the start values of the input form.

    A coarse grid over the bounds is computed in parallel, then NLopt's BOBYQA (bounds only)
    or COBYLA (with constraints) refines the best few grid points; designs that end in an error
    or do not converge are infeasible. The same arguments always give the same answer. Returns
    an ``OptimizeResult`` (``feasible`` False with a ``message`` when no design meets every
    constraint). Raises ``ValueError`` for a problem that is not well posed.
    """
    if not isinstance(vary, Mapping) or not vary:
        raise ValueError('vary must name the parameters to vary, e.g. {"lens": (0.015, 0.14)}')
    if lens is not None and "lens" in vary:
        raise ValueError("the lens is both varied and given")
    texts = []
    for name, bounds in vary.items():
        try:
            low, high = bounds
        except (TypeError, ValueError):
            raise ValueError(f"the bounds of {name} must be a pair (FROM, TO), not {bounds!r}") from None
        texts.append(f"{name}={_text(low, name)}:{_text(high, name)}")
    targets = [f"{figure}={_text(value, figure)}" for figure, value in (target or {}).items()]
    if require is None:
        requirements: List[str] = []
    elif isinstance(require, str):
        requirements = [require]
    else:
        requirements = list(require)
    for text in requirements:
        if not isinstance(text, str):
            raise ValueError(f'a requirement is a text such as "minRadius<=8e-6", not {text!r}')
    tolerance_value = float(tolerance)
    values = _inputs(inputs)
    lens_value = DEFAULT_LENS if lens is None else _number("lens", lens)
    fixed = list(inputs)
    grid_value = 0 if grid is None else int(grid)
    raw = _crtbeam.optimize(
        texts, minimize, maximize, targets, requirements, tolerance_value, values, fixed,
        lens_value, _jobs(jobs), grid_value,
    )
    return OptimizeResult(raw)
