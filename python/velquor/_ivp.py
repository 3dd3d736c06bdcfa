"""solve_ivp(): SciPy's ``scipy.integrate.solve_ivp`` over Velquor's C++ interface."""

import warnings

import numpy as np

from . import _velquor
from ._compiled import system_address, user_data_address
from ._integrate import Status, _trace_target, state_dtype, state_vector, warn_trace_lost

__all__ = ["solve_ivp", "OdeResult", "OdeSolution", "METHODS"]

# The methods this package has: the Cash-Karp 5(4) pair.
METHODS = ("CashKarp45",)

# The error controls: SciPy's (atol + rtol |y|, the default) and the step-scaled
# control of the routine ODESolve (rtol against |y| + |h y'|).
ERROR_CONTROLS = {"tolerances": _velquor.ErrorControl.tolerances, "step_scaled": _velquor.ErrorControl.step_scaled}

# SciPy's texts of the two successful outcomes.
MESSAGES = {
    0: "The solver successfully reached the end of the integration interval.",
    1: "A termination event occurred.",
}

# Options of SciPy's other methods, which have no effect on this one (as in
# SciPy, a warning names them).
NO_EFFECT = ("jac", "jac_sparsity", "lband", "uband", "min_step")


class OdeResult(dict):
    """The result of `solve_ivp`: a dict whose keys are also attributes.

    Keys: ``t``, ``y`` (shape (n, len(t))), ``sol``, ``t_events``,
    ``y_events``, ``nfev``, ``njev``, ``nlu``, ``status`` (-1: a step failed,
    0: the end reached, 1: a terminal event), ``message``, ``success``; and
    Velquor's ``nok``, ``nbad`` (steps accepted at the size tried, and
    reduced), ``tolerance_raised``.
    """

    def __getattr__(self, name):
        try:
            return self[name]
        except KeyError as e:
            raise AttributeError(name) from e

    __setattr__ = dict.__setitem__
    __delattr__ = dict.__delitem__

    def __dir__(self):
        return list(self.keys())

    def __repr__(self):
        if not self:
            return self.__class__.__name__ + "()"
        width = max(map(len, self.keys())) + 1
        return "\n".join(f"{k.rjust(width)}: {v!r}" for k, v in self.items())


class OdeSolution:
    """The dense solution of `solve_ivp`, callable anywhere in the interval integrated.

    ``sol(t)`` for a scalar t gives shape (n,), for an array of m points
    shape (n, m); each value is the C++ interface's dense output, the same
    bits as the values at given points. A point outside [t_min, t_max] is a
    ValueError. ``ts`` are the accepted points, ``n_segments`` the steps.
    """

    def __init__(self, solution):
        self._solution = solution
        self.ts = solution.xs
        self.n_segments = solution.steps
        start, end = solution.x_start, solution.x_end
        self.t_min, self.t_max = min(start, end), max(start, end)
        self.ascending = end >= start

    def __call__(self, t):
        t = np.asarray(t)
        values = self._solution(np.atleast_1d(t).ravel())
        return values[:, 0] if t.ndim == 0 else values

    def __repr__(self):
        return f"OdeSolution(t_min={self.t_min!r}, t_max={self.t_max!r}, n_segments={self.n_segments})"


def _event_entries(events, args):
    """Events as the extension takes them: (g, args, direction, terminal count)."""
    if events is None:
        return []
    if callable(events):
        events = (events,)
    entries = []
    for g in events:
        if not callable(g):
            raise ValueError("each event must be callable")
        terminal = getattr(g, "terminal", False)
        count = int(terminal) if not isinstance(terminal, bool) else (1 if terminal else 0)
        if count < 0:
            raise ValueError("an event's terminal count must not be negative")
        direction = float(getattr(g, "direction", 0))
        side = _velquor.Direction.rising if direction > 0 else (
            _velquor.Direction.falling if direction < 0 else _velquor.Direction.both)
        entries.append((g, args, side, count))
    return entries


def _arguments(args):
    if args is None:
        return ()
    try:
        return tuple(args)
    except TypeError as e:
        raise TypeError(f"Supplied 'args' cannot be unpacked. Please supply `args` as a tuple (e.g. `args=({args},)`)") from e


def _tolerances(rtol, atol, n, dtype):
    """rtol as one value (the C++ interface has one relative tolerance) and atol as a scalar or n values."""
    r = np.asarray(rtol, dtype=np.float64)
    if r.ndim > 0:
        if r.size == 0 or np.any(r != r.flat[0]):
            raise ValueError("rtol must be one value: velquor has one relative tolerance for every component")
        r = r.flat[0]
    a = np.asarray(atol, dtype=np.float64)
    if a.ndim > 0:
        if a.shape != (n,):
            raise ValueError("`atol` has wrong shape.")
        a = np.ascontiguousarray(a, dtype=dtype)
    else:
        a = float(a)
    return float(r), a


def solve_ivp(fun, t_span, y0, method="CashKarp45", t_eval=None, dense_output=False, events=None,
              vectorized=False, args=None, *, rtol=1e-3, atol=1e-6, first_step=None, max_step=np.inf, dtype=None,
              error_control="tolerances", trace=None, user_data=None, max_steps=0, **options):
    """Solve an initial value problem for a system of ODEs, as SciPy's ``solve_ivp``.

    Integrates ``dy/dt = fun(t, y)`` from ``t_span[0]`` to ``t_span[1]`` with
    the Cash-Karp 5(4) pair, every expression evaluated with a 64-bit
    significand: the same inputs give the same bits on every machine.

    Parameters
    ----------
    fun : callable or compiled function
        ``fun(t, y, *args)`` returning dy/dt (array, list or tuple of n
        values); y has shape (n,) (shape (n, 1) with `vectorized`). Or a
        compiled function ``void f(T t, const T* y, T* dydx, void* user_data)``
        (a ctypes function pointer or a Numba ``cfunc``, see
        `velquor.signature`), called without the interpreter.
    t_span : 2-tuple of floats
        (t0, tf); tf < t0 integrates backward.
    y0 : array_like, shape (n,)
        The initial state (real).
    method : str, optional
        ``'CashKarp45'``, the only method; another name is a ValueError.
    t_eval : array_like or None, optional
        Times at which to store the solution, sorted in the direction of
        integration and within `t_span`; None: the points of every step.
    dense_output : bool, optional
        Return the continuous solution as ``sol``.
    events : callable or list of callables, optional
        ``g(t, y, *args)``, whose zeros are located; attributes ``terminal``
        (bool, or the occurrence count that ends the integration) and
        ``direction`` (positive: rising only; negative: falling only; 0: both).
    vectorized : bool, optional
        `fun` takes y of shape (n, 1).
    args : tuple, optional
        Extra arguments of `fun` and of the events.
    rtol, atol : float or array_like, optional
        The tolerances: a step is accepted when each component's error
        estimate is at most ``atol_i + rtol * max(|y_i|)`` over the step. rtol
        is one value; below 100 unit roundoffs of the precision it is raised
        to that with a warning.
    first_step : float or None, optional
        The first step's magnitude; None: chosen from the system.
    max_step : float, optional
        The largest step magnitude.
    dtype : float32 or float64, optional
        The precision; by default that of a float32 `y0`, else float64.
    error_control : {'tolerances', 'step_scaled'}, optional
        ``'step_scaled'``: rtol is the largest error of a step relative to
        ``|y| + |h y'|`` (the routine ODESolve's control); atol has no effect.
    trace : str, callable or file-like, optional
        The step trace: to the file of that name, to ``trace(text)`` or to
        ``trace.write(text)``.
    user_data : optional
        Handed to a compiled `fun` (an int address, a NumPy array, a ctypes
        object).
    max_steps : int, optional
        Steps allowed; 0 (default): no limit.

    Returns
    -------
    OdeResult
        ``t``, ``y``, ``sol``, ``t_events``, ``y_events``, ``nfev``, ``njev``
        (0), ``nlu`` (0), ``status``, ``message``, ``success``.

    Raises
    ------
    ValueError
        A caller's error, with the library's message. An exception raised by
        `fun` or an event propagates unchanged.

    Examples
    --------
    >>> import numpy as np
    >>> from velquor import solve_ivp
    >>> def hit_ground(t, y): return y[0]
    >>> hit_ground.terminal, hit_ground.direction = True, -1
    >>> sol = solve_ivp(lambda t, y: [y[1], -9.81], (0, 10), [10.0, 0.0], events=hit_ground, rtol=1e-10)
    >>> sol.status, round(float(sol.t_events[0][0]), 8), round(np.sqrt(20 / 9.81), 8)
    (1, 1.42784312, 1.42784312)
    """
    if method not in METHODS:
        raise ValueError(f"method {method!r} is not available: velquor has {', '.join(map(repr, METHODS))} "
                         "(the Cash-Karp 5(4) pair)")
    if error_control not in ERROR_CONTROLS:
        raise ValueError(f"error_control must be one of {', '.join(map(repr, ERROR_CONTROLS))}, not {error_control!r}")
    ignored = [name for name in options if name in NO_EFFECT]
    unknown = [name for name in options if name not in NO_EFFECT]
    if unknown:
        raise TypeError(f"solve_ivp() got an unexpected keyword argument {unknown[0]!r}")
    if ignored:
        warnings.warn(f"The following arguments have no effect for a chosen solver: {', '.join(ignored)}.",
                      stacklevel=2)
    t0, tf = map(float, t_span)
    dtype = state_dtype(y0 if isinstance(y0, np.ndarray) else None, dtype)
    y0 = state_vector(y0, dtype)
    n = y0.size
    args = _arguments(args)
    address = system_address(fun, dtype)
    if not address and not callable(fun):
        raise ValueError("fun must be callable or a compiled function")
    rtol, atol = _tolerances(rtol, atol, n, dtype)
    settings = {"tolerance": rtol, "atol": atol, "error_control": ERROR_CONTROLS[error_control],
                "max_step": float(max_step), "max_steps": int(max_steps)}
    if first_step is not None:
        if not first_step > 0:
            raise ValueError("`first_step` must be positive.")
        settings["first_step"] = float(first_step)
    if t_eval is not None:
        t_eval = np.asarray(t_eval, dtype=np.float64)
        if t_eval.ndim != 1:
            raise ValueError("`t_eval` must be 1-dimensional.")
    entries = _event_entries(events, args)

    out = _velquor.solve(fun, args, address, user_data_address(user_data), bool(vectorized), y0, t0, tf, settings,
                         t_eval, bool(dense_output), entries, _trace_target(trace), t_eval is None,
                         dtype == np.float32)
    status = out["status"]
    if status == Status.invalid_argument:
        raise ValueError(out["message"])
    if out["tolerance_raised"]:
        warnings.warn(out["warning"], stacklevel=2)
    warn_trace_lost(out)

    t_events = y_events = None
    if entries:
        t_events = [[] for _ in entries]
        y_events = [[] for _ in entries]
        for index, x, y in out["events"]:
            t_events[index].append(x)
            y_events[index].append(y)
        t_events = [np.asarray(ts, dtype=dtype) for ts in t_events]
        y_events = [np.asarray(ys, dtype=dtype).reshape(-1, n) for ys in y_events]

    code = 0 if status == Status.reached else (1 if status == Status.event else -1)
    solution = out["solution"]
    return OdeResult(
        t=out["t"], y=out["y"], sol=OdeSolution(solution) if solution is not None else None, t_events=t_events,
        y_events=y_events, nfev=int(out["nfev"]), njev=0, nlu=0, status=code,
        message=MESSAGES.get(code, out["message"]), success=code >= 0, nok=out["nok"], nbad=out["nbad"],
        tolerance_raised=bool(out["tolerance_raised"]))
