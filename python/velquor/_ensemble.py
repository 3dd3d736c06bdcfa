"""Ensembles: many integrations of one system at once, on this machine's
threads or on a Dask cluster, with the same bits for every member however
the members are split.

A member system has the C interface's member signature
(``velquor_member_system_d`` / ``_f``)::

    void f(double t, const double* y, double* dydx, const double* params, void* user_data);  /* float64 */
    void f(float t, const float* y, float* dydx, const float* params, void* user_data);       /* float32 */

``params`` is the member's row of the parameter array; ``user_data`` is
NULL. Or a Python function ``fun(t, y, params) -> dydx``.
"""

import contextlib
import ctypes
import math
import os
import uuid

import numpy as np

from . import _velquor

__all__ = ["ensemble", "EnsembleResult", "member_signature", "NumbaMembers", "LibraryMembers", "local_cluster"]


def _ctype(dtype):
    return ctypes.c_float if np.dtype(dtype) == np.float32 else ctypes.c_double


def member_signature(dtype=np.float64):
    """The ctypes prototype of a compiled member system for `dtype`.

    Examples
    --------
    >>> import ctypes, numpy as np
    >>> import velquor
    >>> velquor.member_signature(np.float64)._argtypes_[3] is ctypes.POINTER(ctypes.c_double)
    True
    """
    c = _ctype(dtype)
    return ctypes.CFUNCTYPE(None, c, ctypes.POINTER(c), ctypes.POINTER(c), ctypes.POINTER(c), ctypes.c_void_p)


def _check_argtypes(argtypes, restype, dtype):
    c = _ctype(dtype)
    expected = [c, ctypes.POINTER(c), ctypes.POINTER(c), ctypes.POINTER(c), ctypes.c_void_p]
    if argtypes is None or list(argtypes) != expected or restype is not None:
        name = "float" if c is ctypes.c_float else "double"
        raise ValueError(
            f"a compiled member system for {np.dtype(dtype).name} must be void f({name} t, const {name}* y, "
            f"{name}* dydx, const {name}* params, void* user_data) (velquor.member_signature)"
        )


# Numba's compiled functions in this process, by the token of the
# NumbaMembers that asked for them and the type.
_compiled = {}
# The NumbaMembers that stand for a Numba cfunc passed here, kept with it.
_cfunc_specs = {}


class NumbaMembers:
    """A member system written in Python and compiled by Numba where it runs.

    ``pyfunc(t, y, dydx, params, user_data)`` writes ``dydx`` (Numba's
    nopython mode). It is compiled as a ``cfunc`` with the member signature
    the first time a process needs it, and once per process: the object is
    picklable (it pickles the Python function), so that a Dask worker, in
    which the address of a function compiled here means nothing, compiles it
    for itself.
    """

    def __init__(self, pyfunc, dtype=np.float64, token=None):
        self.pyfunc = pyfunc
        self.dtype = np.dtype(dtype)
        # What the copies of this object in other processes share: a worker
        # that receives the Python function anew with every chunk (one
        # defined in __main__ travels by value) compiles it once.
        self.token = token or uuid.uuid4().hex

    def address(self):
        """The address of the function compiled in this process."""
        key = (self.token, self.dtype)
        cfunc = _compiled.get(key)
        if cfunc is None:
            import numba
            from numba import types

            t = types.float32 if self.dtype == np.float32 else types.float64
            p = types.CPointer(t)
            cfunc = numba.cfunc(types.void(t, p, p, p, types.voidptr), nopython=True)(self.pyfunc)
            _compiled[key] = cfunc
        return cfunc.address

    def __reduce__(self):
        return (type(self), (self.pyfunc, self.dtype, self.token))


class LibraryMembers:
    """A member system in a shared library, found by path and symbol in each process.

    The library must be at `path` on every machine that runs members (a Dask
    worker loads it there); the function has the member signature.
    """

    def __init__(self, path, symbol, dtype=np.float64):
        self.path = os.fspath(path)
        self.symbol = symbol
        self.dtype = np.dtype(dtype)

    def address(self):
        """The address of the function in this process."""
        function = getattr(ctypes.CDLL(self.path), self.symbol)
        return ctypes.cast(function, ctypes.c_void_p).value

    def __reduce__(self):
        return (LibraryMembers, (self.path, self.symbol, self.dtype))


def _system(fun, dtype, remote):
    """(Python function or None, address, what a worker gets) for `fun`."""
    if isinstance(fun, (NumbaMembers, LibraryMembers)):
        if fun.dtype != np.dtype(dtype):
            raise ValueError(f"the member system is compiled for {fun.dtype.name}, the states are {np.dtype(dtype).name}")
        return None, (0 if remote else fun.address()), fun
    if hasattr(fun, "address") and hasattr(fun, "ctypes"):  # a Numba cfunc
        _check_argtypes(fun.ctypes.argtypes, fun.ctypes.restype, dtype)
        pyfunc = getattr(fun, "_pyfunc", None)
        if pyfunc is None:
            return None, fun.address, None
        remote_spec = _cfunc_specs.setdefault(id(fun), (fun, NumbaMembers(pyfunc, dtype)))[1]
        return None, fun.address, remote_spec
    if isinstance(fun, ctypes._CFuncPtr):  # a ctypes function pointer: valid in this process only
        _check_argtypes(fun.argtypes, fun.restype, dtype)
        return None, ctypes.cast(fun, ctypes.c_void_p).value, None
    if callable(fun):
        return fun, 0, fun
    raise TypeError("fun must be a callable, a Numba cfunc, a ctypes function, NumbaMembers or LibraryMembers")


class EnsembleResult:
    """The members' outcomes, each in its member's slot (row i: member i).

    Attributes
    ----------
    y : ndarray (m, n)
        Each member's state at its ``x``: its end point when it succeeded,
        else the last accepted point.
    status : ndarray (m,) of int
        ``velquor.Status`` values: 0 reached; 8 (``system_error``) when its
        ``fun`` raised (the text in ``error``); the others as a single call's.
    success : ndarray (m,) of bool
        ``status == 0``.
    x, hdid, hnext, nok, nbad, nfev : ndarray (m,)
        As a single call's result (after ``system_error``: x, hdid and y of
        the last accepted step, nfev the calls made, nok = nbad = 0).
    message : list of str
        Each member's status text.
    error : list of str
        ``"TypeName: message"`` of the exception its system raised, else "".
    t : ndarray (k,) or None
        The points of ``t_eval``.
    values : ndarray (m, n, k) or None
        Member i's component c at point j in ``values[i, c, j]``; NaN where
        it did not get to (``points_reached``).
    failed : ndarray of int
        The indices of the members that did not succeed.
    """

    _arrays = ("status", "x", "hdid", "hnext", "nok", "nbad", "nfev", "points_reached", "tolerance_raised")

    def __init__(self, parts, m, n, t_eval, dtype):
        self.y = np.empty((m, n), dtype=dtype)
        for name in self._arrays:
            setattr(self, name, None)
        self.message = [None] * m
        self.error = [None] * m
        self.t = None if t_eval is None else np.asarray(t_eval, dtype=dtype)
        self.values = None if t_eval is None else np.empty((m, n, len(self.t)), dtype=dtype)
        for start, part in parts:
            self._place(start, part, m)
        if any(e is None for e in self.error):
            raise RuntimeError("members were lost between the chunks")  # never: every chunk is placed
        self.success = self.status == 0
        self.failed = np.flatnonzero(~self.success)

    def _place(self, start, part, m):
        count = len(part["status"])
        end = start + count
        if end > m:
            raise RuntimeError("a chunk holds members beyond the ensemble")
        self.y[start:end] = part["y"]
        for name in self._arrays:
            values = np.asarray(part[name])
            if getattr(self, name) is None:
                setattr(self, name, np.zeros(m, dtype=values.dtype))
            getattr(self, name)[start:end] = values
        self.message[start:end] = part["message"]
        self.error[start:end] = part["error"]
        if self.values is not None:
            self.values[start:end] = part["values"]

    def __repr__(self):
        return f"EnsembleResult({len(self.status)} members, {len(self.failed)} failed)"


def _settings(rtol, atol, first_step, max_step, hmin, max_steps, error_control):
    s = {}
    if rtol is not None:
        s["tolerance"] = float(rtol)
    if atol is not None:
        s["atol"] = np.asarray(atol, dtype=np.float64) if np.ndim(atol) > 0 else float(atol)
    if first_step is not None:
        s["first_step"] = float(first_step)
    if max_step is not None:
        s["max_step"] = float(max_step)
    if hmin is not None:
        s["hmin"] = float(hmin)
    if max_steps is not None:
        s["max_steps"] = int(max_steps)
    if error_control is not None:
        s["error_control"] = error_control
    return s


def _run_chunk(fun, dtype, y0s, params, x1, x2, x1s, x2s, settings, t_eval, threads):
    """One chunk of members, in whatever process runs it (a Dask worker)."""
    pyfun, address, _ = _system(fun, dtype, remote=False)
    return _velquor.ensemble(pyfun, address or 0, y0s, params, x1, x2, x1s, x2s, settings, t_eval, threads,
                             np.dtype(dtype) == np.float32)


@contextlib.contextmanager
def local_cluster(n_workers=None, threads_per_worker=1, **kwargs):
    """A Dask ``LocalCluster`` of worker processes on this machine and its client, closed on leaving.

    >>> with velquor.local_cluster(4) as client:          # doctest: +SKIP
    ...     r = velquor.ensemble(fun, (0, 1), y0s, params, client=client)
    """
    from distributed import Client, LocalCluster

    workers = n_workers or os.cpu_count() or 1
    with LocalCluster(n_workers=workers, threads_per_worker=threads_per_worker, processes=True,
                      dashboard_address=None, **kwargs) as cluster, Client(cluster) as client:
        yield client


@contextlib.contextmanager
def _client_for(client, workers):
    """The Dask client a call uses: the caller's, one to a scheduler address, or an embedded LocalCluster's."""
    if client is None or client == "local" or client is True:
        with local_cluster(workers) as c:
            yield c
    elif isinstance(client, str):
        from distributed import Client

        with Client(client) as c:
            yield c
    else:
        yield client


def ensemble(fun, t_span, y0s, params=None, *, t_eval=None, rtol=None, atol=None, first_step=None, max_step=None,
             hmin=None, max_steps=None, error_control=None, threads=None, client=None, distributed=False,
             workers=None, chunk_size=None):
    """Integrates m members of one system, each from its own state with its own parameters.

    Parameters
    ----------
    fun : callable, Numba cfunc, ctypes function, NumbaMembers or LibraryMembers
        The system. A compiled one (the member signature of this module)
        runs without the interpreter on `threads` threads; a Python
        ``fun(t, y, params) -> dydx`` runs in the calling thread (it holds
        the interpreter's lock, so more threads would not help). For Dask,
        `fun` must be re-creatable in another process: a Python function, a
        `NumbaMembers`, a `LibraryMembers`, or a Numba cfunc (sent as its
        Python function and compiled in each worker); a ctypes function
        pointer is valid in this process only and is refused.
    t_span : (t0, tf)
        The interval of every member, or (t0s, tfs): arrays of m starts
        and ends, one interval per member (either direction).
    y0s : array_like (m, n)
        The initial states; float32 or float64 (their dtype is the precision).
    params : array_like (m, p), optional
        Each member's parameters, handed to `fun` as its row.
    t_eval : array_like (k,), optional
        Points at which every member's state is wanted (each within each
        member's interval, sorted in its direction): ``result.values``.
    rtol, atol, first_step, max_step, hmin, max_steps, error_control
        The settings of a single call (``velquor.integrate``), the same for
        every member; those not given keep the C++ interface's defaults.
    threads : int, optional
        Threads of this machine (default: all of them); of each chunk on a
        Dask worker (default 1: Dask runs as many chunks at once as the
        worker has threads).
    client : distributed.Client, str or None
        A Dask client, or a scheduler address ("tcp://host:8786") to
        connect to for the call: the members are split into chunks that the
        cluster integrates. "local" (or ``distributed=True``): a
        ``LocalCluster`` of `workers` processes on this machine, started and
        closed by the call.
    workers : int, optional
        The embedded LocalCluster's worker processes (default: the cores).
    chunk_size : int, optional
        Members per Dask chunk (default: about four chunks per worker thread).

    Returns
    -------
    EnsembleResult
        Every member's outcome in its own slot; the same bits for any
        threads, chunk size and cluster.

    Raises
    ------
    ValueError
        A caller's error (shapes, settings), with the library's message.
    KeyboardInterrupt
        Ctrl-C stops every member of a local call promptly.

    Examples
    --------
    >>> import numpy as np, velquor
    >>> def decay(t, y, p):
    ...     return -p[0] * y
    >>> r = velquor.ensemble(decay, (0.0, 1.0), np.ones((3, 1)), np.array([[1.0], [2.0], [3.0]]), rtol=1e-10,
    ...                      atol=1e-12)
    >>> bool(r.success.all()), np.allclose(r.y[:, 0], np.exp(-np.array([1.0, 2.0, 3.0])))
    (True, True)
    """
    y0s = np.asarray(y0s)
    dtype = np.float32 if y0s.dtype == np.float32 else np.float64
    y0s = np.ascontiguousarray(y0s, dtype=dtype)
    if y0s.ndim != 2:
        raise ValueError("y0s must be a two-dimensional array (members, equations)")
    m, n = y0s.shape
    params = np.zeros((m, 0), dtype=dtype) if params is None else np.ascontiguousarray(params, dtype=dtype)
    if params.ndim != 2 or params.shape[0] != m:
        raise ValueError("params must be a two-dimensional array with a row per member")
    t0, tf = t_span
    x1s = x2s = None
    x1 = x2 = 0.0
    if np.ndim(t0) > 0 or np.ndim(tf) > 0:
        x1s = np.ascontiguousarray(np.broadcast_to(t0, (m,)), dtype=dtype)
        x2s = np.ascontiguousarray(np.broadcast_to(tf, (m,)), dtype=dtype)
    else:
        x1, x2 = float(t0), float(tf)
    points = None if t_eval is None else np.ascontiguousarray(t_eval, dtype=dtype)
    settings = _settings(rtol, atol, first_step, max_step, hmin, max_steps, error_control)

    if client is None and not distributed:
        if threads is not None and threads < 1:
            raise ValueError("threads must be at least 1")
        part = _run_chunk(fun, dtype, y0s, params, x1, x2, x1s, x2s, settings, points, threads or 0)
        result = EnsembleResult([(0, part)], m, n, points, dtype)
        result.threads = part["threads"]
        return result

    _, _, remote = _system(fun, dtype, remote=True)
    if remote is None:
        raise ValueError("a ctypes function pointer is valid in this process only: for Dask pass a LibraryMembers "
                         "(a shared library's path and symbol), a NumbaMembers or the Python function")
    chunk_threads = threads or 1
    with _client_for(None if client is None else client, workers) as c:
        if chunk_size is None:
            slots = max(1, sum(c.nthreads().values()))
            chunk_size = max(1, math.ceil(m / (4 * slots)))
        if chunk_size < 1:
            raise ValueError("chunk_size must be at least 1")
        starts = list(range(0, m, chunk_size))
        call = uuid.uuid4().hex
        futures = []
        for start in starts:
            end = min(start + chunk_size, m)
            futures.append(c.submit(_run_chunk, remote, dtype, y0s[start:end], params[start:end], x1, x2,
                                    None if x1s is None else x1s[start:end], None if x2s is None else x2s[start:end],
                                    settings, points, chunk_threads, key=f"velquor-ensemble-{call}-{start}",
                                    pure=False))
        parts = c.gather(futures)
    result = EnsembleResult(list(zip(starts, parts)), m, n, points, dtype)
    result.threads = None
    result.chunks = len(starts)
    return result
