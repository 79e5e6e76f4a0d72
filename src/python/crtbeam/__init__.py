"""crtbeam: the electron-optical column of a cathode-ray tube, from Python.

A Pierce gun, an immersion lens, a magnetic lens and a screen: from twelve input parameters
crtbeam integrates the beam envelope from the cathode through the immersion lens, places the
magnetic lens, integrates again to the beam waist and reports where the screen must be, the
spot radius, the convergence angle and the ampere-turns of the coil.

    >>> import crtbeam
    >>> r = crtbeam.run(lens=0.1)
    >>> r.throw, r.minRadius < 1e-5
    (0.044230424, True)

Three functions:

- ``run(lens=0.1, **inputs)``: one calculation, with every member of the JSON summary of
  ``crtbeam run --json`` and the trajectory as NumPy arrays.
- ``sweep(lens=array, **inputs)``: many calculations in parallel (the GIL is released), with
  NumPy broadcasting over the arguments; figures come back as arrays of the broadcast shape,
  or stream to a file (``out="f.csv"``); ``executor=`` runs it on any
  ``concurrent.futures.Executor`` (a Dask cluster: also ``crtbeam.dask``).
- ``optimize(vary={...}, minimize=..., target={...}, require=[...], **inputs)``: the best
  design within bounds, as ``crtbeam optimize`` finds it.

In a notebook a ``Result`` shows its figures in a designer's units with its warnings (and its
column picture to a front end that shows SVG); ``Result.column()`` draws the column picture in
memory and returns it as a ``Picture`` (SVG, PNG or PDF bytes) that a notebook shows inline;
``SweepResult.to_xarray()`` and ``to_dataframe()`` give a sweep as labelled arrays and tables.

Designs kept in files: ``load_design(path)`` reads a design file (.toml) or the JSON summary
of a run as keyword arguments of ``run`` (``crtbeam.run(**d)``, or ``run(design=d, U2=3e4)``
with inputs over it), and ``Result.save_design(path)`` writes the design file that ``crtbeam
run --save-design`` writes; ``crtbeam run --design`` reads either.

Each takes ``model=`` (``"classic"``, the default, as ``--model`` of the commands); ``MODELS``
holds every model with its tables of inputs and figures. The inputs are keyword arguments with
the names of ``crtbeam run --set``; for the classic model: j, R0, Ua, RkRa, TK, Z0, Rc, S, U2,
Rx, Lscreen, Rm (SI units: A/m2, m, V, K). Those not given keep the model's start values
(``DEFAULTS`` for the classic model: those of the input form). The classic model stores every
value as a 32-bit float, so each is rounded to one, and shown as the shortest decimal that
reads back as that float (0.0011, as the JSON summary writes it).

Errors: ``MathError`` (a run-time error of the calculation, with its code such as ``M6103``
and the exact report), ``LensRejected`` (no stored point of the first pass takes the lens),
``ValueError`` for inputs that are not numbers, unknown names, values the model does not take
(an Rk/Ra that is no key of the gun's table) and a model that is not available;
``KeyboardInterrupt`` (Ctrl-C) ends a long sweep or search at once. A failing design never
ends the interpreter.
"""

from ._api import (
    DEFAULT_LENS,
    DEFAULTS,
    FIGURES,
    INPUTS,
    MODELS,
    RKRA_KEYS,
    CrtbeamError,
    DesignWarning,
    LensRejected,
    MathError,
    Model,
    OptimizeResult,
    Outcome,
    Picture,
    Result,
    Section,
    SweepFile,
    SweepResult,
    Trajectory,
    __version__,
    lens_rows,
    load_design,
    optimize,
    run,
    sweep,
)

__all__ = [
    "run",
    "sweep",
    "optimize",
    "load_design",
    "lens_rows",
    "Result",
    "SweepResult",
    "SweepFile",
    "OptimizeResult",
    "Section",
    "Trajectory",
    "Outcome",
    "Picture",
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


def __getattr__(name):
    # crtbeam.dask is imported when first named, so that importing crtbeam does not import Dask.
    if name == "dask":
        import importlib

        return importlib.import_module(".dask", __name__)
    raise AttributeError(f"module 'crtbeam' has no attribute {name!r}")


def __dir__():
    return sorted(__all__ + ["__version__", "dask"])
