"""integrate(): the C++ interface's call, with its settings, Result, samples and observer."""

import numpy as np

from . import _velquor
from ._compiled import system_address, user_data_address

__all__ = ["integrate", "Result", "Samples", "Status", "ErrorControl", "Direction"]

Status = _velquor.Status
ErrorControl = _velquor.ErrorControl
Direction = _velquor.Direction


def state_dtype(y0, dtype):
    """The precision of a run: `dtype` if given, else float32 for a float32 `y0`, else float64."""
    if dtype is None:
        dtype = y0.dtype if isinstance(y0, np.ndarray) and y0.dtype == np.float32 else np.float64
    dtype = np.dtype(dtype)
    if dtype not in (np.dtype(np.float32), np.dtype(np.float64)):
        raise ValueError(f"dtype must be float32 or float64, not {dtype}")
    return dtype


def state_vector(y0, dtype, name="y0"):
    """`y0` as a one-dimensional array of `dtype`; a complex or higher-dimensional state is a ValueError."""
    a = np.asarray(y0)
    if np.iscomplexobj(a):
        raise ValueError(f"{name} is complex: velquor integrates real states (split it into real and imaginary parts)")
    if a.ndim != 1:
        raise ValueError(f"`{name}` must be 1-dimensional.")
    return np.ascontiguousarray(a, dtype=dtype)


class Samples:
    """A recorder of samples, as the C++ interface's ``velquor::Samples``.

    The starts of steps at least `spacing` apart in x (from the last sample),
    then the end point of a successful call, into `capacity` entries, the last
    kept for the end point. Each call that uses it starts it afresh.

    After the call: ``x`` (the points), ``y`` (shape (n, len(x))), ``filled``
    (a step start was due but the storage was full), ``len(samples)``.
    """

    def __init__(self, capacity, spacing=0.0):
        if int(capacity) != capacity:
            raise ValueError("capacity must be an integer")
        self.capacity = int(capacity)
        self.spacing = float(spacing)
        self.x = np.empty(0)
        self.y = np.empty((0, 0))
        self.filled = False

    def __len__(self):
        return len(self.x)

    def __repr__(self):
        return f"Samples(capacity={self.capacity}, spacing={self.spacing}, recorded={len(self)})"


class Result:
    """What integrate() leaves, on every outcome (the C++ interface's ``velquor::Result``).

    Attributes: ``status`` (a `Status`), ``message``, ``x`` (the last accepted
    point: x2 when reached), ``y`` (the state at ``x``), ``hdid``, ``hnext``
    (hand it on as ``first_step`` to continue), ``nok``, ``nbad``, ``nfev``,
    ``trace_lost`` (the trace file did not take all of the trace),
    ``tolerance_raised`` and ``warning`` (the tolerance was below 100 unit
    roundoffs and was raised to that; also a `UserWarning`), and ``reached``.
    """

    __slots__ = ("status", "message", "x", "y", "hdid", "hnext", "nok", "nbad", "nfev", "trace_lost",
                 "tolerance_raised", "warning")

    def __init__(self, fields):
        for name in self.__slots__:
            setattr(self, name, fields[name])

    @property
    def reached(self):
        return self.status == Status.reached

    def __repr__(self):
        return (
            f"Result(status={self.status.name}, message={self.message!r}, x={self.x!r}, y={self.y!r}, "
            f"hdid={self.hdid!r}, hnext={self.hnext!r}, nok={self.nok}, nbad={self.nbad}, nfev={self.nfev})"
        )


def integrate(fun, y, x1, x2, *, args=(), dtype=None, observer=None, samples=None, trace=None, user_data=None,
              vectorized=False, **settings):
    """Integrate ``dy/dx = fun(x, y)`` from `x1` to `x2` with the C++ interface's semantics.

    Parameters
    ----------
    fun : callable or compiled function
        ``fun(x, y, *args)`` returning the n derivatives (array, list or
        tuple), or a compiled function (see `velquor.signature`).
    y : array_like, shape (n,)
        The state at `x1`; not modified.
    x1, x2 : float
        The interval, either direction.
    args : tuple, optional
        Extra arguments of `fun`.
    dtype : float32 or float64, optional
        The precision; by default that of a float32 `y`, else float64.
    observer : callable, optional
        ``observer(x, y, h)``: at the start (h = 0) and after every accepted
        step; or ``observer(x, y, dydx, h)`` (a callable of four arguments),
        which also gets the derivative at (x, y).
    samples : Samples, optional
        Filled with the samples of the call.
    trace : str, callable or file-like, optional
        The step trace: to the file of that name, to ``trace(text)`` or to
        ``trace.write(text)``, whole lines at a time.
    user_data : optional
        Handed to a compiled `fun` (see `velquor.user_data_address`).
    vectorized : bool, optional
        Call `fun` with y of shape (n, 1).
    **settings
        The C++ interface's settings by name, those not given keep its
        defaults: ``tolerance`` (rtol), ``atol`` (a scalar or n values),
        ``error_control`` (an `ErrorControl` or its name), ``first_step``,
        ``max_step``, ``hmin``, ``max_steps``.

    Returns
    -------
    Result
        On every outcome; ``result.y`` is the state at ``result.x``.

    Raises
    ------
    ValueError
        On a caller's error, with the library's message ("invalid argument: ...").

    Examples
    --------
    >>> import velquor
    >>> r = velquor.integrate(lambda x, y: [-y[0]], [1.0], 0.0, 1.0, tolerance=1e-10, atol=1e-12)
    >>> r.message, round(float(r.y[0]), 9)
    ('x2 reached', 0.367879441)
    """
    dtype = state_dtype(y if isinstance(y, np.ndarray) else None, dtype)
    y = state_vector(y, dtype, "y")
    address = system_address(fun, dtype)
    if not address and not callable(fun):
        raise ValueError("fun must be callable or a compiled function")
    if isinstance(settings.get("error_control"), str):
        controls = {c.name: c for c in ErrorControl.__members__.values()}
        if settings["error_control"] not in controls:
            raise ValueError(f"error_control must be one of {', '.join(map(repr, controls))}")
        settings["error_control"] = controls[settings["error_control"]]
    if "atol" in settings and np.ndim(settings["atol"]) > 0:
        settings["atol"] = np.ascontiguousarray(settings["atol"], dtype=dtype)
    capacity, spacing = (samples.capacity, samples.spacing) if samples is not None else (-1, 0.0)
    out = _velquor.integrate(fun, tuple(args), address, user_data_address(user_data), bool(vectorized), y,
                             float(x1), float(x2), settings, _trace_target(trace), capacity, spacing, observer,
                             _takes_derivative(observer), dtype == np.float32)
    if out["status"] == Status.invalid_argument:
        raise ValueError(out["message"])
    if out["tolerance_raised"]:
        import warnings

        warnings.warn(out["warning"], stacklevel=2)
    warn_trace_lost(out)
    if samples is not None:
        samples.x, samples.y, samples.filled = out["samples_x"], out["samples_y"], out["samples_filled"]
    return Result(out)


def warn_trace_lost(out):
    """A warning when the trace file did not take all of the trace (the results are complete)."""
    if out["trace_lost"]:
        import warnings

        warnings.warn("the trace file did not take all of the trace", stacklevel=3)


def _takes_derivative(observer):
    """Whether an observer takes (x, y, dydx, h) rather than (x, y, h)."""
    import inspect

    if observer is None:
        return False
    try:
        signature = inspect.signature(observer)
    except (TypeError, ValueError):
        return False
    try:
        signature.bind(0, 0, 0)
        return False
    except TypeError:
        pass
    try:
        signature.bind(0, 0, 0, 0)
        return True
    except TypeError:
        return False


def _trace_target(trace):
    """The trace as the extension takes it: None, a file name, or a callable that receives text."""
    import os

    if trace is None or isinstance(trace, str):
        return trace
    if isinstance(trace, os.PathLike):
        return os.fspath(trace)
    if callable(trace):
        return trace
    if hasattr(trace, "write"):
        return trace.write
    raise ValueError("trace must be a file name, a callable or an object with a write method")
