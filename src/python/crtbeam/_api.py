"""The package crtbeam's classes and functions; crtbeam/__init__.py shows the public ones."""

from __future__ import annotations

import concurrent.futures
import html
import math
import os
import re
from typing import Any, Dict, Iterable, List, Mapping, Optional, Sequence, Tuple, Union

import numpy as np

from . import _crtbeam

__version__: str = _crtbeam.VERSION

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
        super().__init__(result.outcome.message or f"the lens position {lens!r} m is rejected")
        self.lens = lens
        self.status = 3
        self.result = result


class Section:
    """Named values, as one object of the JSON summary (``r.gun.I``, ``r.results.NI``); also
    by name as in the JSON (``w["pass"]``)."""

    def __init__(self, values: Mapping[str, Any]):
        self.__dict__.update(values)

    def __getitem__(self, name: str) -> Any:
        return self.__dict__[name]

    def _asdict(self) -> Dict[str, Any]:
        """The values as a dictionary."""
        return dict(self.__dict__)

    def __repr__(self) -> str:
        inner = ", ".join(f"{k}={v!r}" for k, v in self.__dict__.items()
                          if not isinstance(v, Trajectory) and k.isidentifier())
        return f"{type(self).__name__}({inner})"


class Model:
    """A model of the column and its tables: ``name``, ``available`` (False, with a
    ``message``, while it is not available yet), ``title``, ``inputs`` (a ``Section`` per
    input: name, symbol, unit, meaning, start, low, high, keys, choices, precision, and for an
    input the model can work out itself ``automatic``, the rule it follows, its start NaN),
    ``figures`` (a ``Section`` per figure: name, unit, meaning, kind "number" or "flag",
    precision), ``spot`` and ``excitation`` (the figures a picture shows first), ``precision``
    ("float" for the classic model, which stores every quantity as a 32-bit float, else
    "double"), ``defaultLens`` (m) and ``lens`` (the lens position as an input: name, symbol,
    unit, meaning, start, low, high)."""

    def __init__(self, raw: Mapping[str, Any]):
        self.name: str = raw["name"]
        self.available: bool = raw["available"]
        self.message: str = raw.get("message", "")
        self.title: str = raw.get("title", "")
        self.precision: str = raw.get("precision", "double")
        self.defaultLens: float = raw.get("defaultLens", 0.0)
        self.inputs: List[Section] = [Section(i) for i in raw.get("inputs", [])]
        self.figures: List[Section] = [Section(f) for f in raw.get("figures", [])]
        self.lens: Optional[Section] = Section(raw["lens"]) if "lens" in raw else None
        self.spot: str = raw.get("spot", "")
        self.excitation: str = raw.get("excitation", "")
        self._declarations = {i.name: i for i in self.inputs}
        self._figure_names = tuple(f.name for f in self.figures)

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
class _ModelName(str):
    """The name of the default model, when none is given (run tells it from a name given)."""


_DEFAULT_MODEL: str = _ModelName(_crtbeam.DEFAULT_MODEL)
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


def _model(name: Any) -> Model:
    """The model of a name, available; ValueError otherwise."""
    if not isinstance(name, str) or name not in MODELS:
        raise ValueError(f"unknown model {name!r} (the models are {', '.join(MODELS)})")
    model = MODELS[name]
    if not model.available:
        raise ValueError(model.message)
    return model


def _lens(model: Model, lens: Any) -> Any:
    return model.defaultLens if lens is _MODEL_LENS else lens


def _pandas():
    try:
        import pandas
    except ImportError:
        raise ImportError("to_dataframe needs pandas (Debian: python3-pandas; pip: pandas)") from None
    return pandas


def _xarray():
    try:
        import xarray
    except ImportError:
        raise ImportError("to_xarray needs xarray (Debian: python3-xarray; pip: xarray)") from None
    return xarray


def _attributes(spec: Any) -> Dict[str, str]:
    """The attributes of a quantity of a model's tables on a labelled array: its unit (where it
    has one) and its meaning."""
    attributes = {"units": spec.unit} if getattr(spec, "unit", "") else {}
    attributes["long_name"] = spec.meaning
    return attributes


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

    def to_dataframe(self):
        """The rows as a pandas DataFrame, one column per column of the trajectory."""
        return _pandas().DataFrame({name: getattr(self, name) for name in self._columns})

    def __repr__(self) -> str:
        return f"Trajectory({len(self)} rows)"


class Outcome(Section):
    """How a calculation ended, as the summary's ``outcome`` names it: ``calculation``
    ("done", "mathError", "lensRejected", "unknownRkRa"), ``status`` (the exit status of
    ``crtbeam run``), ``step``, ``code`` and ``report`` (empty unless a run-time error) and
    ``message`` (why it ended, where no report says it)."""

    @property
    def ok(self) -> bool:
        """Whether the calculation ran to its end."""
        return self.calculation == "done"


class DesignWarning(Section):
    """A design warning, as the summary's ``warnings`` name it: ``kind`` ("notConverged",
    "tableFull", "beamAtElectrode", "steepSlope", "noWaist"), ``pass`` (1 or 2; ``w["pass"]``,
    or ``w.pass_`` since ``pass`` is a word of Python), ``Z`` (m), ``value`` and ``message``
    (one line of English)."""

    @property
    def pass_(self) -> Optional[int]:
        """The pass the warning is of (``w["pass"]``)."""
        return self.__dict__.get("pass")


def _parts(columns: Mapping[str, np.ndarray], parts: Sequence[Tuple[str, int, int, int]]):
    """The rows of each part of a trajectory, and the envelope as drawn."""
    pieces = {section: Trajectory({n: v[begin:end] for n, v in columns.items()})
              for section, begin, end, _ in parts if section}
    if parts:
        drawn = {n: np.concatenate([v[begin:drawn_end] for _, begin, _, drawn_end in parts])
                 for n, v in columns.items()}
    else:
        drawn = dict(columns)
    return pieces, Trajectory(drawn)


class Result:
    """One calculation.

    The members of the JSON summary of ``crtbeam run --json`` as attributes, with the same
    names and values: for the classic model ``inputs``, ``gun``, ``firstPass``, ``lens``,
    ``secondPass``, ``results`` as far as the calculation came, ``outcome`` and ``warnings``.
    The model's figures also directly (for the classic model ``lensZ``, ``screenZ``,
    ``throw``, ``minRadius``, ``beta``, ``lensPower``, ``NI``, ``Rk``, ``Ra``,
    ``firstPassConverged``, ``secondPassConverged``; NaN or None where one does not apply);
    ``model`` is the model's name and ``design`` the design as keyword arguments of ``run``.
    Numbers of the classic model are the shortest decimals of its floats, as in the JSON.

    Trajectories (``Trajectory``; for the classic model arrays Z, R, dRdZ, U, D2U):
    ``firstPass.trajectory`` every row of the first pass, from the cathode to Z = 0.15 m;
    ``secondPass.trajectory`` the rows of the second pass, from the lens to the waist;
    ``trajectory`` the envelope as the plot draws it: the first pass up to the lens, then the
    second pass. The summary's sections are made when first read.
    """

    def __init__(self, model: Model, native: Any):
        members = self.__dict__
        members["model"] = model.name
        members["_native"] = native
        members["_loaded"] = False
        self._figure_names = model._figure_names
        members.update(zip(model._figure_names, native.figures()))

    @property
    def outcome(self) -> Outcome:
        """How the calculation ended (``outcome.calculation`` "done", ...)."""
        members = self.__dict__
        if "_outcome" not in members:
            members["_outcome"] = Outcome(self._native.outcome())
        return members["_outcome"]

    def _load(self) -> None:
        self._loaded = True
        trajectory = self._native.trajectory()
        self._rows = trajectory["columns"]
        pieces, drawn = _parts(self._rows, trajectory["parts"])
        for name, members in self._native.summary().items():
            if isinstance(members, dict) and name != "outcome":
                values = dict(members)
                if name in pieces:
                    values["trajectory"] = pieces.pop(name)
                setattr(self, name, Section(values))
        for name, piece in pieces.items():  # a part whose section the summary does not hold
            setattr(self, name, Section({"trajectory": piece}))
        self.trajectory = drawn
        self.warnings = [DesignWarning(w) for w in self._native.warnings()]

    def __getattr__(self, name: str) -> Any:
        if name.startswith("_") or self._loaded:
            raise AttributeError(f"'Result' object has no attribute {name!r}")
        self._load()
        return getattr(self, name)

    def __dir__(self) -> List[str]:
        if not self._loaded:
            self._load()
        return sorted(set(super().__dir__()) | set(self.__dict__))

    @property
    def figures(self) -> Dict[str, Any]:
        """The model's figures, by name."""
        return {name: getattr(self, name) for name in self._figure_names}

    @property
    def design(self) -> Dict[str, Any]:
        """The design computed, as keyword arguments: ``crtbeam.run(**r.design)`` computes it
        again (the model, the lens and every input)."""
        return {"model": self.model, "lens": self._native.lens(), **self._native.inputs()}

    def save_design(self, path: Union[str, os.PathLike]) -> None:
        """Write the design file of this design (TOML: crtbeam's version, the model, the lens
        and every input) to path, the same text as ``crtbeam run --save-design PATH``;
        ``crtbeam.load_design`` and ``crtbeam run --design PATH`` read it back and compute the
        same results to the byte. The file is put in place only when complete; OSError when
        it cannot be written."""
        self._native.save_design(os.fsdecode(path))

    def write_results(self, path: Union[str, os.PathLike]) -> None:
        """Write the results file of ``crtbeam run --results PATH`` for this design to path, the
        same bytes: the classic model's own (code page 866, CR LF), or for a model that keeps
        none (the physical model) the plain-text report of its inputs, figures, spot budget
        and warnings (UTF-8). The file is put in place only when complete; OSError when it
        cannot be written."""
        self._native.write_results(os.fsdecode(path))

    def column(self, path: Union[None, str, os.PathLike] = None, size: Tuple[int, int] = (1600, 1000),
               *, format: Optional[str] = None) -> Optional["Picture"]:
        """The column picture of ``crtbeam run --column``: drawn into path (.png, .svg or .pdf,
        which names the format), or without a path drawn in memory and returned as a
        ``Picture`` (bytes) in ``format``, "svg" (the default), "png" or "pdf"; a notebook
        shows it inline. ``size`` is the PNG's width and height in pixels (100 to 10000; the
        vector formats keep its proportions). Of a model whose column is drawn (the classic
        and the physical model), of a calculation that completed; ValueError otherwise,
        TypeError for a path or format of the wrong type, OSError when it cannot be written or
        drawn."""
        width, height = _size(size)
        if path is None:
            chosen = "svg" if format is None else format
            if not isinstance(chosen, str):
                raise TypeError(f"format is 'svg', 'png' or 'pdf', not {chosen!r}")
            chosen = chosen.lower()
            if chosen not in Picture.FORMATS:
                raise ValueError(f"format is 'svg', 'png' or 'pdf', not {format!r}")
            return Picture(self._native.column_bytes(chosen, width, height), chosen)
        if format is not None:
            raise ValueError("format is for a picture drawn in memory: a file's extension names "
                             "its format")
        self._native.column(os.fsdecode(path), width, height)
        return None

    def _repr_html_(self) -> str:
        """The figures as a table with their units and meanings, the design warnings, and how
        the calculation ended when it did not complete (a notebook's display of a Result)."""
        model = MODELS[self.model]
        meanings = {f.name: f.meaning for f in model.figures}
        outcome = self.outcome
        lens = _crtbeam.designer_text(self._native.lens(), "m")
        state = "" if outcome.ok else f" &mdash; not completed ({html.escape(outcome.calculation)})"
        rows = "".join(
            f"<tr><td style=\"text-align:left\"><code>{html.escape(name)}</code></td>"
            f"<td style=\"text-align:right\">{html.escape(text)}</td>"
            f"<td style=\"text-align:left\">{html.escape(meanings[name])}</td></tr>"
            for name, text in zip(self._figure_names, self._native.figure_texts()))
        parts = [f"<div class=\"crtbeam-result\"><p><b>crtbeam</b>: {html.escape(model.title)}, "
                 f"the magnetic lens at {html.escape(lens)}{state}</p>"]
        if not outcome.ok:
            why = outcome.message or " ".join(outcome.report.split())
            parts.append(f"<p>{html.escape(why)}</p>")
        parts.append("<table><thead><tr><th style=\"text-align:left\">figure</th>"
                     "<th style=\"text-align:right\">value</th><th style=\"text-align:left\">"
                     f"meaning</th></tr></thead><tbody>{rows}</tbody></table>")
        warnings = self._native.warnings()
        if warnings:
            items = "".join(f"<li><code>{html.escape(w['kind'])}</code>: "
                            f"{html.escape(w['message'])}</li>" for w in warnings)
            parts.append(f"<p>{len(warnings)} design warning{'s' if len(warnings) > 1 else ''}:"
                         f"</p><ul>{items}</ul>")
        parts.append("</div>")
        return "".join(parts)

    def _repr_svg_(self) -> Optional[str]:
        """The column picture as SVG text, drawn in memory (a notebook's display of a Result);
        None where there is none (a model whose column is not drawn, a calculation that did not
        complete, a plot module that cannot be loaded)."""
        if not self.outcome.ok:
            return None
        try:
            return self.column(format="svg")._repr_svg_()
        except (ValueError, OSError):
            return None

    def to_dataframe(self):
        """Every row of the trajectory as a pandas DataFrame (for the classic model the columns
        pass, row, Z, R, dRdZ, U, D2U, halvings and listed; both passes)."""
        if not self._loaded:
            self._load()
        return _pandas().DataFrame(dict(self._rows))

    def __repr__(self) -> str:
        shown = ", ".join(f"{name}={getattr(self, name)!r}" for name in self._figure_names[:4])
        return f"Result(outcome={self.outcome.calculation!r}, {shown})"


class Picture(bytes):
    """A picture drawn in memory (``Result.column()``): its bytes, with ``format`` ("svg",
    "png" or "pdf") and ``mimetype``; a notebook shows it inline, and ``save(path)`` writes it
    (``open(path, "wb").write(picture)`` as well)."""

    FORMATS = {"svg": "image/svg+xml", "png": "image/png", "pdf": "application/pdf"}

    def __new__(cls, data: bytes, format: str) -> "Picture":
        picture = super().__new__(cls, data)
        picture.format = format
        return picture

    @property
    def mimetype(self) -> str:
        """The picture's media type ("image/svg+xml", ...)."""
        return self.FORMATS[self.format]

    def save(self, path: Union[str, os.PathLike]) -> None:
        """Write the picture's bytes to path."""
        with open(path, "wb") as file:
            file.write(self)

    def _repr_svg_(self) -> Optional[str]:
        return self.decode("utf-8") if self.format == "svg" else None

    def _repr_png_(self) -> Optional[bytes]:
        return bytes(self) if self.format == "png" else None

    def _repr_pdf_(self) -> Optional[bytes]:
        return bytes(self) if self.format == "pdf" else None

    def __repr__(self) -> str:
        return f"Picture({self.format!r}, {len(self)} bytes)"


def _size(size: Any) -> Tuple[int, int]:
    try:
        width, height = size
    except (TypeError, ValueError):
        raise ValueError(f"size is (WIDTH, HEIGHT) in pixels, not {size!r}") from None
    for side in (width, height):
        if isinstance(side, bool) or not isinstance(side, (int, np.integer)):
            raise ValueError(f"size is (WIDTH, HEIGHT) in whole pixels, not {size!r}")
    if not all(100 <= side <= 10000 for side in (width, height)):
        raise ValueError(f"a picture's sides are from 100 to 10000 pixels, not {size!r}")
    return int(width), int(height)


def load_design(path: Union[str, os.PathLike]) -> Dict[str, Any]:
    """Read a design file (.toml, as ``Result.save_design`` and ``crtbeam run --save-design``
    write it) or the JSON summary of a run (.json, ``crtbeam run --json``), as ``crtbeam run
    --design PATH`` reads it: the design as keyword arguments of ``run`` (``model``, ``lens``
    and every input; those the file does not give at the model's start values), so that
    ``crtbeam.run(**crtbeam.load_design(path))`` computes what ``crtbeam run --design PATH``
    computes, to the byte. ValueError naming the file, the line and the key of what is wrong
    (an unknown key, a value of the wrong type or out of its input's range, an unknown model);
    OSError when the file cannot be read."""
    name = os.fsdecode(path)
    if not name:
        raise ValueError("load_design needs a file name")
    extension = os.path.splitext(name)[1].lower()
    if extension not in (".toml", ".json"):
        raise ValueError("load_design reads a design file (.toml) or the JSON summary of a run "
                         f"(.json), not {name!r}")
    with open(name, "rb") as file:
        text = file.read(_crtbeam.LARGEST_DESIGN_FILE + 1)
    if len(text) > _crtbeam.LARGEST_DESIGN_FILE:
        raise ValueError(f"{name}: it is larger than a design file")
    return _crtbeam.read_design(text, name, extension == ".json")


def _over_design(design: Any, lens: Any, model: Any, inputs: Dict[str, Any]):
    """The lens, model and inputs of a design with those given over it."""
    if isinstance(design, (str, os.PathLike)):
        design = load_design(design)
    elif not isinstance(design, Mapping):
        raise ValueError("design is a design (of load_design or Result.design) or the name of "
                         f"a design file, not {design!r}")
    merged = dict(design)
    named = merged.pop("model", _DEFAULT_MODEL)
    if model is not _DEFAULT_MODEL and model != named:
        raise ValueError(f"model={model!r} names another model than the design, a design of "
                         f"the {named} model")
    named_lens = merged.pop("lens", _MODEL_LENS)
    merged.update(inputs)
    return named_lens if lens is _MODEL_LENS else lens, named, merged


def run(lens: float = _MODEL_LENS, *, model: str = _DEFAULT_MODEL, design: Any = None,
        **inputs: Any) -> Result:
    """Compute one column: for the classic model the gun, the first pass, the lens at ``lens``
    (m; default the model's, 0.1), the second pass and the final results.

    ``inputs`` are the model's inputs by name (for the classic model j, R0, Ua, RkRa, TK, Z0,
    Rc, S, U2, Rx, Lscreen, Rm); the others keep their start values. ``design`` starts from a
    design instead (what ``load_design`` or ``Result.design`` gives, or the name of a design
    file); ``lens`` and inputs given override it, as ``--lens`` and ``--set`` override
    ``--design``. Returns a ``Result`` whose figures, members and rows equal those of
    ``crtbeam run --model MODEL --lens LENS --set NAME=VALUE ... --json``. Raises
    ``MathError`` or ``LensRejected`` when the calculation cannot be completed (the partial
    result is in the exception's ``result``) and ``ValueError`` for inputs that are not
    accepted.
    """
    if design is not None:
        lens, model, inputs = _over_design(design, lens, model, inputs)
    chosen = _model(model)
    native = _crtbeam.run(chosen.name, inputs, _lens(chosen, lens))
    result = Result(chosen, native)
    if native.ok():
        return result
    outcome = result.outcome
    if outcome.calculation == "mathError":
        raise MathError(outcome.code, outcome.report, outcome.status, outcome.step, result)
    if outcome.calculation == "lensRejected":
        raise LensRejected(result.design["lens"], result)
    if not outcome.ok:  # refused before it was computed; kept for safety
        raise ValueError(outcome.message or f"the calculation ended with {outcome.calculation}")
    return result


# ---- Sweeps ---------------------------------------------------------------------------------

_TEXT_FIELDS = ("outcome", "step", "code", "report")
# The texts a sweep's points hold by number: those fields and the warnings' kinds.
_NUMBERED_TEXTS = _TEXT_FIELDS + ("warningKinds",)


class SweepResult:
    """Many calculations: arrays of the broadcast shape of the arguments.

    ``lens`` and ``inputs`` (a dict of every input) as computed (read-only arrays); the
    model's figures by name (for the classic model ``lensZ``, ``screenZ``, ``throw``,
    ``minRadius``, ``beta``, ``lensPower``, ``NI``, ``Rk``, ``Ra`` as float32, NaN where a
    point did not complete, and the flags ``firstPassConverged``, ``secondPassConverged``);
    ``ok`` (the calculation ran to its end), ``status`` (the exit status ``crtbeam run`` would
    end with), and as the sweep's records name them ``outcome`` (how it ended: "done",
    "lensRejected", ...), ``step`` (where it stopped), ``code`` and ``report`` (the run-time
    error, empty elsewhere); ``warnings`` counts the design warnings of each point and
    ``warning_kinds`` names their kinds. A design that fails is recorded, never raised.
    """

    def __init__(self, model: Model, raw: Mapping[str, Any], shape: Tuple[int, ...],
                 columns: Mapping[str, Any]):
        self.model = model.name
        self.shape = shape
        self._model = model
        self._raw = raw
        self._columns = columns  # the lens and every input: arrays and numbers as computed
        for figure in model.figures:
            setattr(self, figure.name, raw[figure.name].reshape(shape))
        self.status: np.ndarray = raw["status"].reshape(shape)
        self.ok: np.ndarray = raw["ok"].reshape(shape)
        self.warnings: np.ndarray = raw["warnings"].reshape(shape)

    def _text(self, field: str) -> np.ndarray:
        texts = np.array(self._raw["texts"][field] or [""], dtype=str)
        return texts[self._raw[field]].reshape(self.shape)

    outcome = property(lambda self: self._text("outcome"),
                       doc="How each calculation ended: done, lensRejected, mathError, ...")
    step = property(lambda self: self._text("step"), doc="Where each calculation ended.")
    code = property(lambda self: self._text("code"), doc="The run-time error's code, or empty.")
    report = property(lambda self: self._text("report"), doc="The run-time error's report, or empty.")
    warning_kinds = property(
        lambda self: self._text("warningKinds"),
        doc='The kinds of each point\'s design warnings in the order found, joined by ";" '
            '("notConverged;noWaist"; empty where none), as the records\' warnings column '
            'begins each of them.')

    def _values(self, name: str, precision: str) -> np.ndarray:
        value = self._columns[name]
        if value is None or isinstance(value, str):  # left to the model, or a choice
            return np.broadcast_to(np.asarray(value), self.shape)
        return np.broadcast_to(np.asarray(value, dtype=np.float32 if precision == "float" else np.float64),
                               self.shape)

    @property
    def lens(self) -> np.ndarray:
        """The lens positions, m."""
        return self._values("lens", self._model.precision)

    @property
    def inputs(self) -> Dict[str, np.ndarray]:
        """Every input's values by name (a choice by its name)."""
        return {i.name: self._values(i.name, i.precision) for i in self._model.inputs}

    @property
    def counts(self) -> Dict[str, int]:
        """How many points ended in each way ("done", "lensRejected", ...)."""
        return dict(self._raw["counts"])

    def to_dataframe(self):
        """One row per point (in C order): the lens, every input, the figures, ok, status,
        outcome, step, code, report and warnings (the kinds of the point's design warnings,
        joined by ";": ``frame[frame.warnings.str.contains("notConverged")]``), as a pandas
        DataFrame."""
        columns: Dict[str, Any] = {"lens": self.lens.reshape(-1)}
        columns.update({name: values.reshape(-1) for name, values in self.inputs.items()})
        for name in [f.name for f in self._model.figures] + ["ok", "status"]:
            columns[name] = getattr(self, name).reshape(-1)
        for field in _TEXT_FIELDS:
            columns[field] = self._text(field).reshape(-1)
        columns["warnings"] = self.warning_kinds.reshape(-1)
        return _pandas().DataFrame(columns)

    def to_xarray(self):
        """The sweep as an ``xarray.Dataset`` (xarray is imported when this is called).

        Its dimensions are the sweep's axes, each named after the input that varies along it
        alone (the first in the model's order, the lens first), else ``dim_0``, ``dim_1``...;
        every varied input is a coordinate over the axes it varies along, and every fixed one
        a scalar coordinate (NaN where it is left to the model), so that ``ds.sel(U2=4e4)``
        and ``ds.minRadius.plot()`` work. The data variables are the model's figures, ``ok``,
        ``status``, ``outcome``, ``step``, ``code``, ``report`` and ``warnings`` (the kinds
        of each point's design warnings, as in ``to_dataframe``). Every quantity carries its
        meaning (``long_name``) and SI unit (``units``) as attributes; the dataset the model
        (``model``) and crtbeam's version (``source``)."""
        xr = _xarray()
        model = self._model
        names = ["lens"] + list(model.input_names)
        specs = {"lens": model.lens, **model._declarations}
        count = len(self.shape)
        along: Dict[str, Tuple[int, ...]] = {}  # a varied input: the axes it varies along
        for name in names:
            value = self._columns.get(name)
            if isinstance(value, np.ndarray):
                padded = (1,) * (count - value.ndim) + value.shape
                along[name] = tuple(a for a in range(count) if padded[a] != 1)
        dims = tuple(next((name for name, axes in along.items() if axes == (a,)), f"dim_{a}")
                     for a in range(count))
        coords: Dict[str, Any] = {}
        for name in names:
            spec = specs[name]
            precision = getattr(spec, "precision", model.precision)
            if name in along:
                axes = along[name]
                full = np.broadcast_to(np.asarray(self._columns[name]), self.shape)
                values = full[tuple(slice(None) if a in axes else 0 for a in range(count))]
                if getattr(spec, "choices", None):
                    values = np.array(spec.choices)[values.astype(int)]
                elif precision == "float":
                    values = values.astype(np.float32)
                coords[name] = (tuple(dims[a] for a in axes), values, _attributes(spec))
            else:
                value = self._columns[name]
                if value is None:
                    value = math.nan
                elif not isinstance(value, str) and precision == "float":
                    value = np.float32(value)
                coords[name] = ((), value, _attributes(spec))
        variables: Dict[str, Any] = {}
        for figure in model.figures:
            variables[figure.name] = (dims, getattr(self, figure.name), _attributes(figure))
        variables["ok"] = (dims, self.ok, {"long_name": "the calculation ran to its end"})
        variables["status"] = (dims, self.status, {"long_name": "the exit status of crtbeam run"})
        for field, meaning in (("outcome", "how the calculation ended"),
                               ("step", "where the calculation ended"),
                               ("code", "the run-time error's code"),
                               ("report", "the run-time error's report")):
            variables[field] = (dims, self._text(field), {"long_name": meaning})
        variables["warnings"] = (dims, self.warning_kinds,
                                 {"long_name": 'the kinds of the design warnings, joined by ";"'})
        return xr.Dataset(variables, coords=coords,
                          attrs={"model": model.name, "source": f"crtbeam {__version__}"})

    def __len__(self) -> int:
        return int(np.prod(self.shape)) if self.shape else 1

    def __repr__(self) -> str:
        return f"SweepResult(shape={self.shape}, failed={int((~self.ok).sum())})"


class SweepFile:
    """A sweep streamed to a file: ``path``, ``shape``, ``points`` and ``counts`` (how many
    points ended in each way: "done", "lensRejected", ...)."""

    def __init__(self, path: str, shape: Tuple[int, ...], counts: Mapping[str, int]):
        self.path = path
        self.shape = shape
        self.points = int(np.prod(shape)) if shape else 1
        self.counts = dict(counts)

    def __repr__(self) -> str:
        return f"SweepFile({self.path!r}, points={self.points}, counts={self.counts})"


def _array_column(model: Model, name: str, value: np.ndarray) -> np.ndarray:
    """An array argument of sweep as float64 of the numbers the model takes, checked."""
    declared = model._declarations.get(name)
    if declared is not None and declared.choices:
        names = value.astype(str)
        indices = np.full(names.shape, -1.0)
        for index, choice in enumerate(declared.choices):
            indices[names == choice] = index
        if np.any(indices < 0):
            wrong = names[indices < 0].reshape(-1)[0]
            raise ValueError(f"{name} is one of {', '.join(declared.choices)}, not {wrong!r}")
        return indices
    automatic = declared is not None and getattr(declared, "automatic", "")
    if automatic and value.dtype.kind == "O":  # None where the model works the value out
        value = np.array([math.nan if v is None else v for v in value.reshape(-1)],
                         dtype=np.float64).reshape(value.shape)
    if value.dtype.kind not in "iuf":
        raise ValueError(f"{name} must be numbers, not {value.dtype}")
    wide = value.astype(np.float64)
    if automatic:
        if np.any(np.isinf(wide)):
            raise ValueError(f"{name} holds a value that is not a finite number")
        known = wide[~np.isnan(wide)]
        _crtbeam.check_values(model.name, name, np.unique(known))
        return wide
    if not np.all(np.isfinite(wide)):
        raise ValueError(f"{name} holds a value that is not a finite number")
    precision = declared.precision if declared is not None else model.precision
    if precision == "float":
        with np.errstate(over="ignore", under="ignore"):
            narrow = wide.astype(np.float32)
        if np.any(np.abs(wide) > _FLOAT_MAX) or np.any((wide != 0) & (narrow == 0)):
            raise ValueError(f"{name} holds a value out of the range of a float")
        wide = narrow.astype(np.float64)
    if declared is not None:
        _crtbeam.check_values(model.name, name, np.unique(wide))
    return wide


def _jobs(jobs: Optional[int], default: int = 0) -> int:
    if jobs is None:
        return default or len(os.sched_getaffinity(0)) or 1
    if isinstance(jobs, bool) or not isinstance(jobs, (int, np.integer)) or not 1 <= jobs <= 1024:
        raise ValueError(f"jobs must be a whole number from 1 to 1024, not {jobs!r}")
    return int(jobs)


def _arguments(model: Model, lens: Any, inputs: Mapping[str, Any]):
    """The arguments of a sweep: numbers as they are, arrays checked and broadcast; the
    sweep's shape; the names of the arrays in the model's order."""
    unknown = [name for name in inputs if name not in model._declarations]
    if unknown:  # the module's message, with its "did you mean"
        _crtbeam.check_design(model.name, {unknown[0]: 0}, model.defaultLens)
    given = {"lens": _lens(model, lens), **inputs}
    scalars: Dict[str, Any] = {}
    arrays: Dict[str, np.ndarray] = {}
    for name, value in given.items():
        if value is None or type(value) in (int, float, str):
            scalars[name] = value
            continue
        array = np.asarray(value)
        if array.ndim == 0 and array.dtype.kind in "iufbUS":
            scalars[name] = array[()]
        else:
            arrays[name] = _array_column(model, name, array)
    try:
        shape = tuple(np.broadcast_shapes(*(a.shape for a in arrays.values())))
    except ValueError as error:
        shapes = ", ".join(f"{name} {a.shape}" for name, a in arrays.items())
        raise ValueError(f"the arguments' shapes do not broadcast together: {shapes}") from error
    varied = [name for name in ("lens",) + model.input_names if name in arrays]
    return scalars, arrays, shape, varied


def _text_path(out: Any) -> str:
    path = os.fsdecode(out)
    if not path:
        raise ValueError("out needs a file name")
    if not path.endswith((".csv", ".json")):
        raise ValueError(f"out is a .csv or .json file, not {path!r}")
    return path


def lens_rows(start: float, stop: float, *, model: str = _DEFAULT_MODEL, **inputs: Any) -> np.ndarray:
    """The lens positions from ``start`` to ``stop`` (m) where the model takes the lens of the
    design of ``inputs`` (the others at their start values): for the classic model the stored
    rows of its first pass, each a position the lens is placed at, as ``crtbeam sweep --vary
    lens=FROM:TO`` takes them, so that a sweep over them has no point without a lens.
    ``sweep(lens=slice(start, stop), ...)`` sweeps over them.

    Raises ``ValueError`` when there are none: a model that takes the lens anywhere (vary it
    over ``np.linspace``), or no stored row in the range.
    """
    chosen = _model(model)
    return _crtbeam.lens_rows(chosen.name, inputs, _number("start", start), _number("stop", stop))


def sweep(lens: Any = _MODEL_LENS, *, jobs: Optional[int] = None, model: str = _DEFAULT_MODEL,
          out: Union[None, str, os.PathLike] = None,
          executor: Optional[concurrent.futures.Executor] = None, chunk: Optional[int] = None,
          **inputs: Any) -> Union[SweepResult, SweepFile]:
    """Compute many columns in parallel on ``jobs`` threads (default: the machine's cores).

    ``lens`` (default the model's, 0.1 m) and every input may be a number or an array; they are
    broadcast together as NumPy does; ``lens=slice(start, stop)`` is the lens at each place
    from start to stop where the model takes it (``lens_rows`` of the inputs given as numbers),
    as ``crtbeam sweep --vary lens=FROM:TO`` takes it (``sweep(lens=np.linspace(0.02, 0.14, 100)[:, None],
    U2=[3e4, 4e4, 5e4])`` gives arrays of shape (100, 3)). The GIL is released while the
    calculations run, so other Python threads go on; Ctrl-C (KeyboardInterrupt) ends a long
    sweep within a fraction of a second, leaving nothing behind. Each point equals ``run`` of
    the same values to the bit; for the classic model points that share their inputs and differ
    only in the lens share one first pass. Failed points are recorded in ``ok``, ``status`` and
    ``outcome``, never raised.

    ``out="f.csv"`` (or ``.json``) streams the records of ``crtbeam sweep --csv`` (``--json``)
    to that file as the points complete, with the arrays as varied quantities, and returns a
    ``SweepFile`` with the counts instead of the arrays: the memory stays the same whatever the
    number of points. The file is put in place when complete; an interrupted or failed sweep
    leaves what was there.

    ``executor``: any ``concurrent.futures.Executor`` (a Dask ``Client(...).get_executor()``,
    ``mpi4py.futures.MPIPoolExecutor``, a process or thread pool) computes the sweep in
    chunks of ``chunk`` points (default: about 64 chunks), each a call of the module on
    ``jobs`` threads (default 1) with the GIL released; the result equals the local sweep
    bit for bit.

    Raises ``ValueError`` for arguments that are not accepted (also a value the model does not
    take, such as an Rk/Ra that is no key of the gun's table).
    """
    chosen = _model(model)
    if isinstance(lens, slice):
        if lens.step is not None or lens.start is None or lens.stop is None:
            raise ValueError("lens=slice(start, stop) is the lens at the places from start to stop "
                             "where the model takes it; an even grid is np.linspace(start, stop, count)")
        fixed = {name: value for name, value in inputs.items() if np.ndim(value) == 0}
        lens = lens_rows(lens.start, lens.stop, model=chosen.name, **fixed)
    scalars, arrays, shape, varied = _arguments(chosen, lens, inputs)
    path = None if out is None else _text_path(out)
    if executor is not None:
        if path is not None:
            raise ValueError("out is written by a sweep on this machine; with an executor, "
                             "write the result (to_dataframe().to_csv(...))")
        raw = _sweep_on(executor, chosen, scalars, arrays, shape, _jobs(jobs, 1), chunk)
    else:
        views = {name: np.broadcast_to(a, shape) for name, a in arrays.items()}
        given = {**scalars, **views}
        lens_value = given.pop("lens")
        raw = _crtbeam.sweep(chosen.name, lens_value, given, list(shape), _jobs(jobs), path,
                             varied, path is None)
    if path is not None:
        return SweepFile(path, shape, raw["counts"])
    used = raw["inputs"] if "inputs" in raw else _used(chosen, scalars)
    return SweepResult(chosen, raw, shape, {**used, **arrays})


def _used(model: Model, scalars: Mapping[str, Any]) -> Dict[str, Any]:
    """The numbers of a sweep's inputs given as numbers (and the start values of those not
    given), checked as the module takes them."""
    given = dict(scalars)
    lens = given.pop("lens", model.defaultLens)
    used = _crtbeam.sweep(model.name, lens, given, [0], 1, None, [], True)["inputs"]
    if "lens" not in scalars:
        used.pop("lens", None)
    return used


def _sweep_part(model: str, lens: Any, inputs: Dict[str, Any], count: int, jobs: int) -> Dict[str, Any]:
    """One chunk of a sweep (the arrays are of its points), as an executor's task computes it."""
    raw = _crtbeam.sweep(model, lens, inputs, [count], jobs, None, [], True)
    del raw["inputs"]
    return raw


def _chunks(count: int, chunk: Optional[int]) -> List[Tuple[int, int]]:
    if chunk is None:
        chunk = max(256, -(-count // 64))
    elif isinstance(chunk, bool) or not isinstance(chunk, (int, np.integer)) or chunk < 1:
        raise ValueError(f"chunk is a number of points (at least 1), not {chunk!r}")
    return [(begin, min(count, begin + int(chunk))) for begin in range(0, count, int(chunk))]


def _part_arguments(scalars: Mapping[str, Any], arrays: Mapping[str, np.ndarray],
                    shape: Tuple[int, ...], begin: int, end: int):
    """The lens and inputs of the points [begin, end) of a sweep, as _sweep_part takes them."""
    index = np.unravel_index(np.arange(begin, end), shape) if shape else ()
    given: Dict[str, Any] = dict(scalars)
    for name, array in arrays.items():
        given[name] = np.ascontiguousarray(np.broadcast_to(array, shape)[index], dtype=np.float64)
    lens = given.pop("lens")
    return lens, given


def _join(parts: Sequence[Mapping[str, Any]]) -> Dict[str, Any]:
    """The parts of a sweep (at least one) as one: the arrays end to end, the texts
    renumbered."""
    raw: Dict[str, Any] = {}
    texts: Dict[str, List[str]] = {field: [] for field in _NUMBERED_TEXTS}
    numbers: Dict[str, Dict[str, int]] = {field: {} for field in _NUMBERED_TEXTS}
    counts: Dict[str, int] = {}
    renumbered: Dict[str, List[np.ndarray]] = {field: [] for field in _NUMBERED_TEXTS}
    for part in parts:
        for field in _NUMBERED_TEXTS:
            own = numbers[field]
            table = np.array([own.setdefault(t, len(own)) for t in part["texts"][field]] or [0],
                             dtype=part[field].dtype)
            renumbered[field].append(table[part[field]] if len(part[field]) else part[field])
        for kind, n in part["counts"].items():
            counts[kind] = counts.get(kind, 0) + n
    for name, value in parts[0].items():
        if isinstance(value, np.ndarray):
            raw[name] = np.concatenate([p[name] for p in parts])
    for field in _NUMBERED_TEXTS:
        raw[field] = np.concatenate(renumbered[field])
        texts[field] = list(numbers[field])
    raw["texts"] = texts
    raw["counts"] = counts
    return raw


def _sweep_on(executor: concurrent.futures.Executor, model: Model, scalars, arrays, shape,
              jobs: int, chunk: Optional[int]) -> Dict[str, Any]:
    count = int(np.prod(shape)) if shape else 1
    used = _used(model, scalars)  # refused before anything is sent
    futures = []
    try:
        for begin, end in _chunks(count, chunk):
            lens, given = _part_arguments(scalars, arrays, shape, begin, end)
            futures.append(executor.submit(_sweep_part, model.name, lens, given, end - begin, jobs))
        pending = set(futures)
        while pending:  # in short waits, so that Ctrl-C is seen at once
            _, pending = concurrent.futures.wait(pending, timeout=0.05,
                                                 return_when=concurrent.futures.FIRST_EXCEPTION)
            for future in futures:
                if future.done() and future.exception() is not None:
                    raise future.exception()
        parts = [future.result() for future in futures]
    except BaseException:
        for future in futures:
            future.cancel()
        raise
    if not parts:
        parts = [_sweep_part(model.name, 0.1, {}, 0, 1)]
    raw = _join(parts)
    raw["inputs"] = used
    return raw


# ---- The search for the best design ---------------------------------------------------------------

_OPTION_WORDS = [
    (r"--minimize FIGURE", "minimize=FIGURE"),
    (r"--maximize FIGURE", "maximize=FIGURE"),
    (r"--target FIGURE=VALUE", 'target={FIGURE: VALUE}'),
    (r"--vary NAME=FROM:TO(:COUNT)?", "vary={NAME: (FROM, TO)}"),
    (r"--require", "require"),
    (r"--target", "target"),
    (r"--vary", "vary"),
    (r"with --set", "as a keyword argument"),
    (r"--set", "a keyword argument"),
    (r"with --lens", "as lens"),
    (r"--lens", "lens"),
    (r"--grid", "grid"),
    (r"--jobs", "jobs"),
    (r"--tolerance", "tolerance"),
]


def _in_python_terms(message: str) -> str:
    """A message of the command line's checks in the words of the Python arguments."""
    for pattern, words in _OPTION_WORDS:
        message = re.sub(pattern, words, message)
    return message


class OptimizeResult:
    """The answer of ``optimize``.

    ``feasible`` (a design met every target and requirement), ``lens`` and ``inputs`` (the
    best design, or the nearest when none is feasible; ``None`` when no design could be
    computed), ``design`` (the same as keyword arguments of ``run``), ``command`` (the
    ``crtbeam run`` command line that reproduces it), ``figures`` (a ``Section`` of the
    figures), ``constraints`` (one ``Section`` per target and requirement: constraint, kind,
    figure, reference, met), ``message`` (why no design is feasible), ``notice`` (why the grid
    was not refined, when NLopt could not be loaded), ``calculations``, ``gridCalculations``,
    ``seconds``, and the history: ``gridHistory`` (every grid point) and ``refinements``
    (each local run: start, method, result, history).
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

    @property
    def design(self) -> Optional[Dict[str, Any]]:
        """The best design as keyword arguments of ``run`` (None when none was computed)."""
        if self.inputs is None:
            return None
        return {"model": self.model, "lens": self.lens, **self.inputs}

    def run(self) -> Result:
        """The full calculation of the best design (``crtbeam.run`` of its lens and inputs)."""
        if self.design is None:
            raise CrtbeamError("no design could be computed")
        return run(**self.design)

    def __repr__(self) -> str:
        return f"OptimizeResult(feasible={self.feasible}, command={self.command!r})"


def _number(name: str, value: Any) -> float:
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, float, np.integer, np.floating)):
        raise ValueError(f"{name} must be a number, not {value!r}")
    try:
        number = float(value)
    except OverflowError:
        raise ValueError(f"{name} = {value!r} is out of the range of a float") from None
    if not math.isfinite(number):
        raise ValueError(f"{name} = {value!r} is not a finite number")
    return number


def _text(value: Any, name: str, precision: str) -> str:
    if isinstance(value, str):
        return value
    number = _number(name, value)
    if precision == "float":
        if abs(number) > _FLOAT_MAX:
            raise ValueError(f"{name} = {value!r} is out of the range of a float")
        return np.format_float_scientific(np.float32(number), unique=True, trim="-")
    return repr(number)


def _figure_name(model: Model, what: str, value: Any) -> Optional[str]:
    if value is None or isinstance(value, str):
        return value
    raise ValueError(f"{what} names a figure of {model.title} "
                     f"({', '.join(model.number_figures)}), not {value!r}")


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
    m). ``grid``: the points per varied parameter of the first, coarse grid (default by the
    number of parameters). The other inputs are fixed at the values given, or the model's start
    values.

    The search is that of ``crtbeam optimize``, in stages that spend few calculations: a
    coarse grid only as fine as finding the basin needs, then along one parameter a root finder
    for a single target, Brent's method, a step beside a bound or the edges of a flat objective,
    and NLopt's BOBYQA or COBYLA for several; designs that end in an error or do not converge
    are infeasible. The same arguments always give the same answer; Ctrl-C
    (KeyboardInterrupt) ends the search within a fraction of a second. Returns an
    ``OptimizeResult`` (``feasible`` False with a ``message`` when no design meets every
    constraint). Raises ``ValueError`` for a problem that is not well posed.
    """
    chosen = _model(model)
    if not isinstance(vary, Mapping) or not vary:
        raise ValueError('vary must name the parameters to vary, e.g. {"lens": (0.015, 0.14)}')
    if lens is not None and "lens" in vary:
        raise ValueError("the lens is both varied and given")
    minimize = _figure_name(chosen, "minimize", minimize)
    maximize = _figure_name(chosen, "maximize", maximize)
    if minimize is not None and maximize is not None:
        raise ValueError("give minimize or maximize, not both")
    if target is not None and not isinstance(target, Mapping):
        raise ValueError(f'target maps figures to values, e.g. {{"throw": "Lscreen"}}, not {target!r}')
    if not (minimize or maximize or target):
        raise ValueError("nothing to aim at: give minimize=FIGURE, maximize=FIGURE or "
                         "target={FIGURE: VALUE}")
    precisions = {i.name: i.precision for i in chosen.inputs}
    texts = []
    for name, bounds in vary.items():
        if not isinstance(name, str):
            raise ValueError(f"vary names parameters by text, not {name!r}")
        try:
            low, high = bounds
        except (TypeError, ValueError):
            raise ValueError(f"the bounds of {name} must be a pair (FROM, TO), not {bounds!r}") from None
        precision = precisions.get(name, chosen.precision)
        texts.append(f"{name}={_text(low, name, precision)}:{_text(high, name, precision)}")
    targets = []
    for figure, value in (target or {}).items():
        _figure_name(chosen, "target", figure)
        targets.append(f"{figure}={_text(value, figure, chosen.precision)}")
    if require is None:
        requirements: List[str] = []
    elif isinstance(require, str):
        requirements = [require]
    else:
        try:
            requirements = list(require)
        except TypeError:
            raise ValueError(f'require is a text such as "minRadius<=8e-6" or a list of them, '
                             f'not {require!r}') from None
    for text in requirements:
        if not isinstance(text, str):
            raise ValueError(f'a requirement is a text such as "minRadius<=8e-6", not {text!r}')
    tolerance_value = _number("tolerance", tolerance)
    if tolerance_value <= 0:
        raise ValueError(f"tolerance must be a positive number, not {tolerance!r}")
    if grid is not None and (isinstance(grid, bool) or not isinstance(grid, (int, np.integer))
                             or not 2 <= grid <= 1000000):
        raise ValueError(f"grid is the points per parameter, a whole number from 2 to "
                         f"1000000, not {grid!r}")
    lens_value = chosen.defaultLens if lens is None else lens
    try:
        raw = _crtbeam.optimize(chosen.name, texts, minimize, maximize, targets, requirements,
                                tolerance_value, inputs, lens_value, _jobs(jobs),
                                0 if grid is None else int(grid))
    except ValueError as error:
        raise ValueError(_in_python_terms(str(error))) from None
    return OptimizeResult(chosen, raw)
