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

- ``run(lens=0.1, **inputs)``: one calculation, with every member of the JSON summary of
  ``crtbeam run --json`` and the trajectory as NumPy arrays.
- ``sweep(lens=array, **inputs)``: many calculations in parallel (the GIL is released), with
  NumPy broadcasting over the arguments; figures come back as arrays of the broadcast shape.
- ``optimize(vary={...}, minimize=..., target={...}, require=[...], **inputs)``: the best
  design within bounds, as ``crtbeam optimize`` finds it.

Each takes ``model=`` (``"classic"``, the default, as ``--model`` of the commands); ``MODELS``
holds every model with its tables of inputs and figures. The inputs are keyword arguments with
the names of ``crtbeam run --set``; for the classic model: j, R0, Ua, RkRa, TK, Z0, Rc, S, U2,
Rx, Lscreen, Rm (SI units: A/m2, m, V, K). Those not given keep the model's start values
(``DEFAULTS`` for the classic model: those of the input form). The classic model stores every
value as a 32-bit float, so each is rounded to one.

Errors: ``MathError`` (a run-time error of the calculation, with its code such as ``M6103``
and the exact report), ``LensRejected`` (no stored point of the first pass takes the lens),
``ValueError`` for inputs that are not numbers, unknown names, values the model does not take
(an Rk/Ra that is no key of the gun's table) and a model that is not available. A failing
design never ends the interpreter.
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
    "Model",
    "CrtbeamError",
    "MathError",
    "LensRejected",
    "MODELS",
    "INPUTS",
    "DEFAULTS",
    "FIGURES",
    "RKRA_KEYS",
    "DEFAULT_LENS",
]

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


class Model:
    """A model of the column and its tables: ``name``, ``available`` (False, with a
    ``message``, while it is not available yet), ``title``, ``inputs`` (a ``Section`` per
    input: name, symbol, unit, meaning, start, low, high, keys, choices, precision, and for an
    input the model can work out itself ``automatic``, the rule it follows, its start NaN),
    ``figures`` (a ``Section`` per figure: name, unit, meaning, kind "number" or "flag",
    precision), ``spot`` and ``excitation`` (the figures a picture shows first), ``precision``
    ("float" for the classic model, which stores every quantity as a 32-bit float, else
    "double") and ``defaultLens`` (m)."""

    def __init__(self, raw: Mapping[str, Any]):
        self.name: str = raw["name"]
        self.available: bool = raw["available"]
        self.message: str = raw.get("message", "")
        self.title: str = raw.get("title", "")
        self.precision: str = raw.get("precision", "double")
        self.defaultLens: float = raw.get("defaultLens", 0.0)
        self.inputs: List[Section] = [Section(i) for i in raw.get("inputs", [])]
        self.figures: List[Section] = [Section(f) for f in raw.get("figures", [])]
        self.spot: str = raw.get("spot", "")
        self.excitation: str = raw.get("excitation", "")

    @property
    def input_names(self) -> Tuple[str, ...]:
        """The names of the inputs, in the order of the model's table."""
        return tuple(i.name for i in self.inputs)

    @property
    def defaults(self) -> Dict[str, Any]:
        """The start values of the inputs by name (a choice by the name of its choice)."""
        return {i.name: (i.choices[int(i.start)] if i.choices else i.start) for i in self.inputs}

    @property
    def number_figures(self) -> Dict[str, str]:
        """The figures a design is judged by (the numbers of the table), with their units."""
        return {f.name: f.unit for f in self.figures if f.kind == "number"}

    def __repr__(self) -> str:
        return f"Model({self.name!r}, available={self.available})"


#: Every model by name, the default (classic) first.
MODELS: Dict[str, Model] = {m["name"]: Model(m) for m in _crtbeam.models()}
_DEFAULT_MODEL: str = _crtbeam.DEFAULT_MODEL
_CLASSIC = MODELS[_DEFAULT_MODEL]

#: The names of the classic model's twelve inputs, in the order of the input form.
INPUTS: Tuple[str, ...] = _CLASSIC.input_names
#: The start values of the input form.
DEFAULTS: Dict[str, float] = _CLASSIC.defaults
#: The figures a design of the classic model is judged by, with their units.
FIGURES: Dict[str, str] = _CLASSIC.number_figures
#: The keys of the gun's table: the values Rk/Ra may take.
RKRA_KEYS: Tuple[float, ...] = tuple(_CLASSIC.inputs[INPUTS.index("RkRa")].keys)
#: The lens position (m) used when none is given.
DEFAULT_LENS: float = float(_CLASSIC.defaultLens)


class _ModelLens(float):
    """The lens position of the model, when none is given."""

    def __repr__(self) -> str:
        return "the model's lens position"


_MODEL_LENS = _ModelLens(0.1)


def _lens(model: Model, lens: Any) -> Any:
    return model.defaultLens if lens is _MODEL_LENS else lens


def _model(name: Any) -> Model:
    """The model of a name, available; ValueError otherwise."""
    if not isinstance(name, str) or name not in MODELS:
        raise ValueError(f"unknown model {name!r} (the models are {', '.join(MODELS)})")
    model = MODELS[name]
    if not model.available:
        raise ValueError(model.message)
    return model


class Trajectory:
    """Rows of the model's trajectory as arrays, one attribute per column; for the classic
    model Z (m), R (m), dRdZ, U (V), D2U (V/m2) as float32 arrays, and pass, row, halvings (the
    integrator's halving count with which each row was stored) and listed (the row stands in a
    listing of the results file)."""

    def __init__(self, columns: Mapping[str, np.ndarray]):
        self._columns = list(columns)
        for name, values in columns.items():
            setattr(self, name, values)

    def __len__(self) -> int:
        return len(getattr(self, self._columns[0])) if self._columns else 0

    def __repr__(self) -> str:
        return f"Trajectory({len(self)} rows)"


class Outcome(Section):
    """How a calculation ended: ``kind`` ("done", "mathError", "lensRejected", "unknownRkRa"),
    ``status`` (the exit status of ``crtbeam run``), ``step``, ``code`` and ``report`` (empty
    unless a run-time error) and ``message`` (why it ended, where no report says it)."""

    @property
    def ok(self) -> bool:
        """Whether the calculation ran to its end."""
        return self.kind == "done"


class DesignWarning(Section):
    """A design warning: ``kind`` ("notConverged", "tableFull", "beamAtElectrode", "steepSlope",
    "noWaist"), ``pass_`` (1 or 2), ``Z`` (m), ``value`` and ``text`` (one line of English)."""


def _parts(columns: Mapping[str, np.ndarray], parts: Sequence[Tuple[str, int, int, int]]):
    """The rows of each part of a trajectory, and the envelope as drawn."""
    whole = {name: values[:] for name, values in columns.items()}
    pieces = {section: Trajectory({n: v[begin:end] for n, v in columns.items()})
              for section, begin, end, _ in parts if section}
    if parts:
        drawn = {n: np.concatenate([v[begin:drawn_end] for _, begin, _, drawn_end in parts])
                 for n, v in columns.items()}
    else:
        drawn = whole
    return pieces, Trajectory(drawn)


class Result:
    """One calculation.

    The members of the JSON summary of ``crtbeam run --json`` as attributes, with the same
    names: for the classic model ``inputs``, ``gun``, ``firstPass``, ``lens``, ``secondPass``,
    ``results`` as far as the calculation came. The model's figures also directly (for the
    classic model ``lensZ``, ``screenZ``, ``throw``, ``minRadius``, ``beta``, ``lensPower``,
    ``NI``, ``Rk``, ``Ra``, ``firstPassConverged``, ``secondPassConverged``; NaN or None where
    one does not apply). ``outcome`` and ``warnings`` tell how it ended; ``model`` is the
    model's name.

    Trajectories (``Trajectory``; for the classic model arrays Z, R, dRdZ, U, D2U):
    ``firstPass.trajectory`` every row of the first pass, from the cathode to Z = 0.15 m;
    ``secondPass.trajectory`` the rows of the second pass, from the lens to the waist;
    ``trajectory`` the envelope as the plot draws it: the first pass up to the lens, then the
    second pass.
    """

    def __init__(self, model: Model, raw: Mapping[str, Any]):
        self.model = model.name
        self._figure_names = [f.name for f in model.figures]
        numbers = model.number_figures
        columns = raw["trajectory"]["columns"]
        pieces, drawn = _parts(columns, raw["trajectory"]["parts"])
        for name, members in raw["summary"].items():
            if isinstance(members, dict) and name != "outcome":
                values = dict(members)
                if name in pieces:
                    values["trajectory"] = pieces.pop(name)
                setattr(self, name, Section(values))
        for name, piece in pieces.items():  # a part whose section the summary does not hold
            setattr(self, name, Section({"trajectory": piece}))
        self.trajectory = drawn
        self.outcome = Outcome(raw["outcome"])
        self.warnings: List[DesignWarning] = [
            DesignWarning({("pass_" if k == "pass" else k): v for k, v in w.items()}) for w in raw["warnings"]
        ]
        for name, value in raw["figures"].items():
            setattr(self, name, math.nan if value is None and name in numbers else value)

    @property
    def figures(self) -> Dict[str, Any]:
        """The model's figures, by name."""
        return {name: getattr(self, name) for name in self._figure_names}

    def __repr__(self) -> str:
        shown = ", ".join(f"{name}={getattr(self, name)!r}" for name in self._figure_names[:4])
        return f"Result(outcome={self.outcome.kind!r}, {shown}, warnings={len(self.warnings)})"


def _number(name: str, value: Any, precision: str = "float") -> float:
    """A finite number (within the range of a float for the classic model), as the command line
    reads it."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, float, np.integer, np.floating)):
        raise ValueError(f"{name} must be a number, not {value!r}")
    number = float(value)
    if not math.isfinite(number):
        raise ValueError(f"{name} = {value!r} is not a finite number")
    if precision != "float":
        return number
    if abs(number) > _FLOAT_MAX:
        raise ValueError(f"{name} = {value!r} is out of the range of a float")
    with np.errstate(under="ignore"):
        narrow = np.float32(number)
    if number != 0 and narrow == 0:
        raise ValueError(f"{name} = {value!r} is out of the range of a float")
    return float(narrow)


def _unknown(model: Model, values: Iterable[str]) -> None:
    unknown = [name for name in values if name not in model.input_names]
    if unknown:
        raise ValueError(
            f"unknown input parameter {unknown[0]!r} (the parameters are {', '.join(model.input_names)})"
        )


def _automatic(spec: Section, value: Any) -> bool:
    """Whether value leaves an input to the model (None, "auto" or NaN, for an input that the
    model can work out itself, as ``dE`` of the physical model)."""
    if not getattr(spec, "automatic", ""):
        return False
    if value is None or (isinstance(value, str) and value == "auto"):
        return True
    return isinstance(value, (float, np.floating)) and math.isnan(value)


def _input_value(model: Model, index: int, value: Any) -> float:
    """One input's value as the model takes it: a number, a choice by its name, or NaN for an
    input left to the model."""
    spec = model.inputs[index]
    if _automatic(spec, value):
        return math.nan
    if spec.choices:
        if value not in spec.choices:
            raise ValueError(f"{spec.name} is one of {', '.join(spec.choices)}, not {value!r}")
        return float(spec.choices.index(value))
    return _number(spec.name, value, spec.precision)


def _refuse(model: Model, index: int, value: float) -> None:
    message = _crtbeam.check_input(model.name, index, value)
    if message:
        raise ValueError(message)


def _inputs(model: Model, values: Mapping[str, Any]) -> List[float]:
    _unknown(model, values)
    defaults = model.defaults
    inputs = []
    for index, name in enumerate(model.input_names):
        value = _input_value(model, index, values.get(name, defaults[name]))
        _refuse(model, index, value)
        inputs.append(value)
    return inputs


def run(lens: float = _MODEL_LENS, *, model: str = _DEFAULT_MODEL, **inputs: Any) -> Result:
    """Compute one column: for the classic model the gun, the first pass, the lens at ``lens``
    (m; default the model's, 0.1), the second pass and the final results.

    ``inputs`` are the model's inputs by name (for the classic model j, R0, Ua, RkRa, TK, Z0,
    Rc, S, U2, Rx, Lscreen, Rm); the others keep their start values. Returns a ``Result`` whose
    figures, members and rows equal those of ``crtbeam run --model MODEL --lens LENS --set
    NAME=VALUE ... --json``. Raises ``MathError`` or ``LensRejected`` when the calculation
    cannot be completed (the partial result is in the exception's ``result``) and
    ``ValueError`` for inputs that are not accepted.
    """
    chosen = _model(model)
    values = _inputs(chosen, inputs)
    lens_value = _number("lens", _lens(chosen, lens), chosen.precision)
    result = Result(chosen, _crtbeam.run(chosen.name, values, lens_value))
    outcome = result.outcome
    if outcome.kind == "mathError":
        raise MathError(outcome.code, outcome.report, outcome.status, outcome.step, result)
    if outcome.kind == "lensRejected":
        raise LensRejected(lens_value, result)
    if not outcome.ok:  # refused above; kept for safety
        raise ValueError(outcome.message or f"the calculation ended with {outcome.kind}")
    return result


class SweepResult:
    """Many calculations: arrays of the broadcast shape of the arguments.

    ``lens`` and ``inputs`` (a dict of every input) as computed; the model's figures by name
    (for the classic model ``lensZ``, ``screenZ``, ``throw``, ``minRadius``, ``beta``,
    ``lensPower``, ``NI``, ``Rk``, ``Ra`` as float32, NaN where a point did not complete, and
    the flags ``firstPassConverged``, ``secondPassConverged``); ``ok`` (the calculation ran to
    its end), ``status`` (the exit status ``crtbeam run`` would end with), ``kind`` (how it
    ended), ``code`` and ``report`` (the run-time error, empty elsewhere), ``step`` (where it
    stopped) and ``warnings`` (the count of design warnings). A design that fails is recorded,
    never raised.
    """

    def __init__(self, model: Model, raw: Mapping[str, Any], shape: Tuple[int, ...], lens: np.ndarray,
                 inputs: Dict[str, np.ndarray]):
        self.model = model.name
        self.shape = shape
        self.lens = lens
        self.inputs = inputs
        for figure in model.figures:
            setattr(self, figure.name, np.asarray(raw[figure.name]).reshape(shape))
        self.status: np.ndarray = np.asarray(raw["status"]).reshape(shape)
        self.ok: np.ndarray = np.asarray(raw["ok"]).reshape(shape)
        self.warnings: np.ndarray = np.asarray(raw["warnings"]).reshape(shape)
        self.kind: np.ndarray = np.array(raw["kind"], dtype=str).reshape(shape)
        self.code: np.ndarray = np.array(raw["code"], dtype=str).reshape(shape)
        self.step: np.ndarray = np.array(raw["step"], dtype=str).reshape(shape)
        self.report: np.ndarray = np.array(raw["report"], dtype=str).reshape(shape)

    def __len__(self) -> int:
        return int(np.prod(self.shape)) if self.shape else 1

    def __repr__(self) -> str:
        return f"SweepResult(shape={self.shape}, failed={int((~self.ok).sum())})"


def _column(model: Model, index: Optional[int], name: str, value: Any) -> np.ndarray:
    """An argument of sweep as an array of the numbers the model takes."""
    spec = model.inputs[index] if index is not None else None
    if spec is not None and _automatic(spec, value):
        return np.asarray(math.nan)
    if spec is not None and spec.choices:
        names = np.asarray(value)
        indices = np.vectorize(lambda v: _input_value(model, index, v), otypes=[np.float64])
        return indices(names) if names.size else names.astype(np.float64)
    array = np.asarray(value)
    if array.dtype.kind not in "iuf":
        raise ValueError(f"{name} must be numbers, not {array.dtype}")
    wide = array.astype(np.float64)
    if spec is not None and getattr(spec, "automatic", "") and not np.any(np.isinf(wide)):
        return wide  # NaN: left to the model
    if not np.all(np.isfinite(wide)):
        raise ValueError(f"{name} holds a value that is not a finite number")
    precision = spec.precision if spec is not None else model.precision
    if precision != "float":
        return wide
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


def sweep(lens: Any = _MODEL_LENS, *, jobs: Optional[int] = None, model: str = _DEFAULT_MODEL,
          **inputs: Any) -> SweepResult:
    """Compute many columns in parallel on ``jobs`` threads (default: the machine's cores).

    ``lens`` (default the model's, 0.1 m) and every input may be a number or an array; they are
    broadcast together as NumPy does (``sweep(lens=np.linspace(0.02, 0.14, 100)[:, None],
    U2=[3e4, 4e4, 5e4])`` gives arrays of shape (100, 3)). The GIL is released while the
    calculations run, so other Python threads go on. Each point equals ``run`` of the same
    values to the bit; for the classic model points that share their inputs and differ only in
    the lens share one first pass. Failed points are recorded in ``ok``, ``status`` and
    ``code``, never raised. Raises ``ValueError`` for arguments that are not accepted (also a
    value the model does not take, such as an Rk/Ra that is no key of the gun's table).
    """
    chosen = _model(model)
    _unknown(chosen, inputs)
    defaults = chosen.defaults
    columns = {"lens": _column(chosen, None, "lens", _lens(chosen, lens))}
    for index, name in enumerate(chosen.input_names):
        columns[name] = _column(chosen, index, name, inputs.get(name, defaults[name]))
        for value in np.unique(columns[name]):
            if not math.isnan(value):
                _refuse(chosen, index, float(value))
    broadcast = np.broadcast_arrays(*columns.values())
    shape = broadcast[0].shape
    flat = [np.ascontiguousarray(a.reshape(-1), dtype=np.float64) for a in broadcast]
    raw = _crtbeam.sweep(chosen.name, flat, _jobs(jobs))
    full = {name: b for name, b in zip(columns, broadcast)}
    return SweepResult(chosen, raw, shape, np.array(full["lens"]),
                       {name: np.array(full[name]) for name in chosen.input_names})


class OptimizeResult:
    """The answer of ``optimize``.

    ``feasible`` (a design met every target and requirement), ``lens`` and ``inputs`` (the
    best design, or the nearest when none is feasible; ``None`` when no design could be
    computed), ``command`` (the ``crtbeam run`` command line that reproduces it), ``figures``
    (a ``Section`` of the figures), ``constraints`` (one ``Section`` per target and
    requirement: constraint, kind, figure, reference, met), ``message`` (why no design is
    feasible), ``notice`` (why the grid was not refined, when NLopt could not be loaded),
    ``calculations``, ``gridCalculations``, ``seconds``, and the history:
    ``gridHistory`` (every grid point) and ``refinements`` (each local run: start, method,
    result, history).
    """

    def __init__(self, model: Model, raw: Mapping[str, Any]):
        self.model = model.name
        self.feasible: bool = raw["feasible"]
        self.calculations: int = raw["calculations"]
        self.gridCalculations: int = raw["gridCalculations"]
        self.seconds: float = raw["seconds"]
        self.grid: List[int] = list(raw["grid"])
        self.message: str = raw["message"]
        self.notice: str = raw["notice"]
        best = raw["best"]
        self.lens: Optional[float] = best["lens"] if best else None
        self.inputs: Optional[Dict[str, Any]] = dict(best["inputs"]) if best else None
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
        return run(lens=self.lens, model=self.model, **self.inputs)

    def __repr__(self) -> str:
        return f"OptimizeResult(feasible={self.feasible}, command={self.command!r})"


def _text(value: Any, name: str, precision: str) -> str:
    if isinstance(value, str):
        return value
    number = _number(name, value, precision)
    if precision == "float":
        return np.format_float_scientific(np.float32(number), unique=True, trim="-")
    return repr(number)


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
    model: str = _DEFAULT_MODEL,
    **inputs: Any,
) -> OptimizeResult:
    """Find the design within bounds that best meets an objective, targets and requirements,
    as ``crtbeam optimize`` does.

    ``vary``: the parameters to vary with their bounds, ``{"lens": (0.015, 0.14), "U2":
    (2e4, 6e4)}`` (the lens or any input; RkRa runs over the keys of the gun's table within its
    bounds). ``minimize`` or ``maximize``: a figure of the model (for the classic model
    lensZ, screenZ, throw, minRadius, beta, lensPower, NI, Rk, Ra). ``target``: figures to
    meet within the relative ``tolerance``, each a number or the name of an input
    (``{"throw": "Lscreen"}``). ``require``: bounds as texts, ``["minRadius<=8e-6",
    "NI>=50"]``. ``lens``: the lens position when it does not vary (default the model's, 0.1
    m). The other inputs are fixed at the values given, or the model's start values.

    A coarse grid over the bounds is computed in parallel, then NLopt's BOBYQA (bounds only)
    or COBYLA (with constraints) refines the best few grid points; designs that end in an error
    or do not converge are infeasible. The same arguments always give the same answer. Returns
    an ``OptimizeResult`` (``feasible`` False with a ``message`` when no design meets every
    constraint). Raises ``ValueError`` for a problem that is not well posed.
    """
    chosen = _model(model)
    if not isinstance(vary, Mapping) or not vary:
        raise ValueError('vary must name the parameters to vary, e.g. {"lens": (0.015, 0.14)}')
    if lens is not None and "lens" in vary:
        raise ValueError("the lens is both varied and given")
    precisions = {i.name: i.precision for i in chosen.inputs}
    texts = []
    for name, bounds in vary.items():
        try:
            low, high = bounds
        except (TypeError, ValueError):
            raise ValueError(f"the bounds of {name} must be a pair (FROM, TO), not {bounds!r}") from None
        precision = precisions.get(name, chosen.precision)
        texts.append(f"{name}={_text(low, name, precision)}:{_text(high, name, precision)}")
    targets = [f"{figure}={_text(value, figure, chosen.precision)}" for figure, value in (target or {}).items()]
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
    _unknown(chosen, inputs)
    defaults = chosen.defaults
    values = [_input_value(chosen, k, inputs.get(name, defaults[name]))
              for k, name in enumerate(chosen.input_names)]
    lens_value = chosen.defaultLens if lens is None else _number("lens", lens, chosen.precision)
    fixed = list(inputs)
    grid_value = 0 if grid is None else int(grid)
    raw = _crtbeam.optimize(
        chosen.name, texts, minimize, maximize, targets, requirements, tolerance_value, values,
        fixed, lens_value, _jobs(jobs), grid_value,
    )
    return OptimizeResult(chosen, raw)
