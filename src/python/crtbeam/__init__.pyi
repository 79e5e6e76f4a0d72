"""Type stub of the crtbeam package (the calculation of a cathode-ray tube's column)."""

import concurrent.futures
import os
from typing import Any, Dict, Iterable, List, Mapping, Optional, Tuple, Union, overload

import numpy as np

class Model:
    name: str
    available: bool
    message: str
    title: str
    precision: str
    defaultLens: float
    inputs: List[Section]
    figures: List[Section]
    lens: Optional[Section]
    spot: str
    excitation: str
    def __init__(self, raw: Mapping[str, Any]) -> None: ...
    @property
    def input_names(self) -> Tuple[str, ...]: ...
    @property
    def defaults(self) -> Dict[str, Any]: ...
    @property
    def number_figures(self) -> Dict[str, str]: ...

MODELS: Dict[str, Model]
INPUTS: Tuple[str, ...]
DEFAULTS: Dict[str, float]
FIGURES: Dict[str, str]
RKRA_KEYS: Tuple[float, ...]
DEFAULT_LENS: float

class CrtbeamError(Exception): ...

class MathError(CrtbeamError, ArithmeticError):
    code: str
    report: str
    status: int
    step: str
    result: Result
    def __init__(self, code: str, report: str, status: int, step: str, result: Result) -> None: ...

class LensRejected(CrtbeamError):
    lens: float
    status: int
    result: Result
    def __init__(self, lens: float, result: Result) -> None: ...

class Section:
    def __init__(self, values: Mapping[str, Any]) -> None: ...
    def _asdict(self) -> Dict[str, Any]: ...
    def __getattr__(self, name: str) -> Any: ...

class Trajectory:
    Z: np.ndarray
    R: np.ndarray
    dRdZ: np.ndarray
    U: np.ndarray
    D2U: np.ndarray
    halvings: np.ndarray
    def __init__(self, columns: Mapping[str, np.ndarray]) -> None: ...
    def __len__(self) -> int: ...
    def __getattr__(self, name: str) -> np.ndarray: ...

__version__: str

class Outcome(Section):
    calculation: str
    status: int
    step: str
    code: str
    report: str
    message: str
    @property
    def ok(self) -> bool: ...

class DesignWarning(Section):
    kind: str
    @property
    def pass_(self) -> Optional[int]: ...
    Z: float
    value: float
    message: str

class Result:
    model: str
    inputs: Section
    gun: Section
    firstPass: Section
    lens: Section
    secondPass: Section
    results: Section
    trajectory: Trajectory
    outcome: Outcome
    warnings: List[DesignWarning]
    lensZ: float
    screenZ: float
    throw: float
    minRadius: float
    beta: float
    lensPower: float
    NI: float
    Rk: float
    Ra: float
    firstPassConverged: Optional[bool]
    secondPassConverged: Optional[bool]
    def __init__(self, model: Model, native: Any) -> None: ...
    def __getattr__(self, name: str) -> Any: ...
    @property
    def figures(self) -> Dict[str, Any]: ...
    @property
    def design(self) -> Dict[str, Any]: ...
    def save_design(self, path: Union[str, os.PathLike]) -> None: ...
    def write_results(self, path: Union[str, os.PathLike]) -> None: ...
    @overload
    def column(self, path: None = ..., size: Tuple[int, int] = ..., *, format: Optional[str] = ...) -> Picture: ...
    @overload
    def column(self, path: Union[str, os.PathLike], size: Tuple[int, int] = ...) -> None: ...
    def to_dataframe(self) -> Any: ...
    def _repr_html_(self) -> str: ...
    def _repr_svg_(self) -> Optional[str]: ...

class Picture(bytes):
    FORMATS: Dict[str, str]
    format: str
    def __new__(cls, data: bytes, format: str) -> Picture: ...
    @property
    def mimetype(self) -> str: ...
    def save(self, path: Union[str, os.PathLike]) -> None: ...

def load_design(path: Union[str, os.PathLike]) -> Dict[str, Any]: ...

def run(
    lens: float = ...,
    *,
    model: str = ...,
    design: Union[Mapping[str, Any], str, os.PathLike, None] = ...,
    j: float = ...,
    R0: float = ...,
    Ua: float = ...,
    RkRa: float = ...,
    TK: float = ...,
    Z0: float = ...,
    Rc: float = ...,
    S: float = ...,
    U2: float = ...,
    Rx: float = ...,
    Lscreen: float = ...,
    Rm: float = ...,
    **inputs: Any,
) -> Result: ...

_ArrayLike = Union[float, Iterable[float], np.ndarray]

class SweepResult:
    model: str
    shape: Tuple[int, ...]
    lens: np.ndarray
    inputs: Dict[str, np.ndarray]
    lensZ: np.ndarray
    screenZ: np.ndarray
    throw: np.ndarray
    minRadius: np.ndarray
    beta: np.ndarray
    lensPower: np.ndarray
    NI: np.ndarray
    Rk: np.ndarray
    Ra: np.ndarray
    status: np.ndarray
    ok: np.ndarray
    warnings: np.ndarray
    firstPassConverged: np.ndarray
    secondPassConverged: np.ndarray
    outcome: np.ndarray
    code: np.ndarray
    step: np.ndarray
    report: np.ndarray
    warning_kinds: np.ndarray
    counts: Dict[str, int]
    def __getattr__(self, name: str) -> np.ndarray: ...
    def __len__(self) -> int: ...
    def to_dataframe(self) -> Any: ...
    def to_xarray(self) -> Any: ...

class SweepFile:
    path: str
    shape: Tuple[int, ...]
    points: int
    counts: Dict[str, int]

def sweep(
    lens: _ArrayLike = ...,
    *,
    jobs: Optional[int] = ...,
    model: str = ...,
    out: Union[None, str, os.PathLike] = ...,
    executor: Optional[concurrent.futures.Executor] = ...,
    chunk: Optional[int] = ...,
    j: _ArrayLike = ...,
    R0: _ArrayLike = ...,
    Ua: _ArrayLike = ...,
    RkRa: _ArrayLike = ...,
    TK: _ArrayLike = ...,
    Z0: _ArrayLike = ...,
    Rc: _ArrayLike = ...,
    S: _ArrayLike = ...,
    U2: _ArrayLike = ...,
    Rx: _ArrayLike = ...,
    Lscreen: _ArrayLike = ...,
    Rm: _ArrayLike = ...,
    **inputs: Any,
) -> Union[SweepResult, SweepFile]: ...

class OptimizeResult:
    model: str
    feasible: bool
    calculations: int
    gridCalculations: int
    seconds: float
    grid: List[int]
    message: str
    notice: str
    lens: Optional[float]
    inputs: Optional[Dict[str, Any]]
    values: Optional[Dict[str, float]]
    command: Optional[str]
    figures: Optional[Section]
    constraints: List[Section]
    gridHistory: List[Dict[str, Any]]
    refinements: List[Dict[str, Any]]
    def __init__(self, model: Model, raw: Mapping[str, Any]) -> None: ...
    @property
    def design(self) -> Optional[Dict[str, Any]]: ...
    def run(self) -> Result: ...

def optimize(
    vary: Mapping[str, Tuple[float, float]],
    *,
    minimize: Optional[str] = ...,
    maximize: Optional[str] = ...,
    target: Optional[Mapping[str, Union[float, str]]] = ...,
    require: Union[None, str, Iterable[str]] = ...,
    tolerance: float = ...,
    lens: Optional[float] = ...,
    jobs: Optional[int] = ...,
    grid: Optional[int] = ...,
    model: str = ...,
    j: float = ...,
    R0: float = ...,
    Ua: float = ...,
    RkRa: float = ...,
    TK: float = ...,
    Z0: float = ...,
    Rc: float = ...,
    S: float = ...,
    U2: float = ...,
    Rx: float = ...,
    Lscreen: float = ...,
    Rm: float = ...,
    **inputs: Any,
) -> OptimizeResult: ...
