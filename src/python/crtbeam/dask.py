"""crtbeam's sweeps as Dask collections: ``crtbeam.dask.sweep(...)`` takes the arguments of
``crtbeam.sweep`` and returns a ``DaskSweep`` whose figures are dask arrays of the sweep's
shape, computed in chunks of points on the workers of the Dask scheduler in use (a
``distributed.Client``, a ``dask_jobqueue`` cluster on a batch system, or Dask's threads).
Each chunk is one call of the module with the GIL released; the figures equal those of the
local sweep bit for bit.

    >>> import numpy as np, crtbeam.dask
    >>> s = crtbeam.dask.sweep(lens=np.linspace(0.02, 0.14, 10000), U2=4e4)
    >>> spot = s.minRadius            # a dask array, nothing computed yet
    >>> result = s.compute()          # a crtbeam.SweepResult
"""

from __future__ import annotations

from typing import Any, Dict, List, Optional

import dask
import dask.array as da
import numpy as np

from . import _api

__all__ = ["sweep", "DaskSweep"]


class DaskSweep:
    """A sweep as Dask collections: the model's figures, ``ok``, ``status`` and ``warnings``
    as dask arrays of the sweep's ``shape`` (attributes by the names of ``SweepResult``),
    ``parts`` the delayed chunks (each the raw result of its points, in C order), and
    ``compute()`` the whole as a ``SweepResult``."""

    def __init__(self, model: _api.Model, shape, parts: List[Any], sizes: List[int],
                 columns: Dict[str, Any], dtypes: Dict[str, np.dtype]):
        self.model = model.name
        self.shape = tuple(shape)
        self.parts = parts
        self._model = model
        self._columns = columns
        for name, dtype in dtypes.items():
            pieces = [da.from_delayed(dask.delayed(_field)(part, name), (size,), dtype=dtype)
                      for part, size in zip(parts, sizes)]
            flat = da.concatenate(pieces) if pieces else da.zeros((0,), dtype=dtype)
            setattr(self, name, flat.reshape(self.shape) if self.shape != (flat.shape[0],) else flat)

    def compute(self, **options: Any) -> _api.SweepResult:
        """Every chunk computed (``dask.compute`` with options) and joined into the
        ``SweepResult`` that ``crtbeam.sweep`` of the same arguments returns."""
        parts = list(dask.compute(*self.parts, **options))
        if not parts:
            parts = [_api._sweep_part(self.model, 0.1, {}, 0, 1)]
        return _api.SweepResult(self._model, _api._join(parts), self.shape, self._columns)

    def __repr__(self) -> str:
        return f"DaskSweep(shape={self.shape}, parts={len(self.parts)})"


def _field(part: Dict[str, Any], name: str) -> np.ndarray:
    return part[name]


def sweep(lens: Any = _api._MODEL_LENS, *, jobs: Optional[int] = None,
          model: str = _api._DEFAULT_MODEL, chunk: Optional[int] = None,
          **inputs: Any) -> DaskSweep:
    """The sweep of ``crtbeam.sweep`` (the same arguments, broadcast the same way) as a
    ``DaskSweep``: chunks of ``chunk`` points (default: about 64 chunks), each computed on
    ``jobs`` threads (default 1) by one task."""
    chosen = _api._model(model)
    scalars, arrays, shape, _ = _api._arguments(chosen, lens, inputs)
    threads = _api._jobs(jobs, 1)
    count = int(np.prod(shape)) if shape else 1
    parts, sizes = [], []
    for begin, end in _api._chunks(count, chunk):
        part_lens, given = _api._part_arguments(scalars, arrays, shape, begin, end)
        parts.append(dask.delayed(_api._sweep_part, pure=True)(
            chosen.name, part_lens, given, end - begin, threads))
        sizes.append(end - begin)
    sample = _api._sweep_part(chosen.name, 0.1, {}, 0, 1)
    dtypes = {name: value.dtype for name, value in sample.items()
              if isinstance(value, np.ndarray) and name not in _api._NUMBERED_TEXTS}
    columns = {**_api._used(chosen, scalars), **arrays}
    return DaskSweep(chosen, shape, parts, sizes, columns, dtypes)
