"""The package's own promises: the C++ interface's bits, compiled right-hand sides, errors and interrupts,
integrate(), precision, tolerance reports and the trace."""

import _thread
import os
import threading
import time

import numpy as np
import pytest

import velquor
from conftest import lorenz, lorenz32, reference, same_bits

# dtype, Python rhs, rtol, atol, x2 of the Lorenz run that tests/reference.cpp makes with the C++ interface
BIT_CASES = [
    (np.float64, lorenz, 1e-10, 1e-10, 20.0),
    (np.float64, lorenz, 1e-6, 1e-9, -0.4),
    (np.float32, lorenz32, 1e-4, 1e-6, 10.0),
]


@pytest.mark.parametrize("dtype,fun,rtol,atol,x2", BIT_CASES, ids=["double", "double backward", "float"])
def test_the_same_bits_as_the_cxx_interface(dtype, fun, rtol, atol, x2):
    ref = reference(dtype, rtol, atol, x2)

    def high(t, y):
        return y[2] - 25

    t_eval = [x2 * k / 10 for k in range(11)]
    r = velquor.solve_ivp(fun, (0.0, x2), np.array([1, 1, 1], dtype=dtype), t_eval=t_eval, events=high, rtol=rtol,
                          atol=atol)
    assert r.status == ref["status"] == 0 and r.nfev == ref["nfev"]
    assert r.y.dtype == dtype and r.t.dtype == dtype
    assert same_bits(np.column_stack([r.t, r.y.T]), ref["points"])
    assert same_bits(np.column_stack([r.t_events[0], r.y_events[0]]), ref["events"])
    # The end state of the whole run, also without the points and events (which shorten no step).
    plain = velquor.solve_ivp(fun, (0.0, x2), np.array([1, 1, 1], dtype=dtype), rtol=rtol, atol=atol)
    assert same_bits(np.concatenate([[plain.t[-1]], plain.y[:, -1]]), ref["end"])


@pytest.mark.parametrize("kind", ["ctypes", "numba", "vectorized"])
@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_a_compiled_or_vectorized_rhs_gives_the_bits_of_the_python_one(clib, kind, dtype):
    python = lorenz if dtype == np.float64 else lorenz32
    if kind == "ctypes":
        fun = clib["lorenz_d" if dtype == np.float64 else "lorenz_f"]
    elif kind == "numba":
        numba = pytest.importorskip("numba")
        from numba import carray, types

        T = types.float64 if dtype == np.float64 else types.float32
        c = dtype(0).dtype.type

        @numba.cfunc(types.void(T, types.CPointer(T), types.CPointer(T), types.voidptr), nopython=True)
        def fun(t, y_, dydx_, user_data):
            y, dydx = carray(y_, 3), carray(dydx_, 3)
            dydx[0] = c(10) * (y[1] - y[0])
            dydx[1] = y[0] * (c(28) - y[2]) - y[1]
            dydx[2] = y[0] * y[1] - (c(8) / c(3)) * y[2]
    else:
        def fun(t, y):
            assert y.shape == (3, 1)
            return np.array(python(t, y[:, 0]))

    rtol = 1e-7 if dtype == np.float64 else 1e-4
    options = dict(rtol=rtol, atol=1e-9, dense_output=True, t_eval=np.linspace(0, 5, 11))
    y0 = np.ones(3, dtype=dtype)
    ours = velquor.solve_ivp(fun, (0, 5), y0, vectorized=(kind == "vectorized"), **options)
    theirs = velquor.solve_ivp(python, (0, 5), y0, **options)
    assert ours.nfev == theirs.nfev and same_bits(ours.y, theirs.y)
    assert same_bits(ours.sol(np.linspace(0, 5, 7)), theirs.sol(np.linspace(0, 5, 7)))


def test_compiled_rhs_user_data_and_wrong_signatures(clib):
    k = np.array([0.5])
    r = velquor.solve_ivp(clib["decay_d"], (0, 2), [1.0], user_data=k, rtol=1e-10, atol=1e-12)
    assert r.y[0, -1] == pytest.approx(np.exp(-1.0), rel=1e-9)
    with pytest.raises(ValueError, match="compiled fun for float32 must be"):
        velquor.solve_ivp(clib["lorenz_d"], (0, 1), np.ones(3, dtype=np.float32))
    untyped = clib["lib"].lorenz_d  # a ctypes function without its argtypes
    with pytest.raises(ValueError, match="argtypes"):
        velquor.solve_ivp(untyped, (0, 1), np.ones(3))


class Mine(Exception):
    pass


def raises_after(calls, exception):
    count = [0]

    def fun(t, y, *rest):
        count[0] += 1
        if count[0] > calls:
            raise exception
        return [-y[0]]

    return fun


def test_an_exception_in_fun_or_an_event_propagates_unchanged():
    error = Mine("from fun", 42)
    with pytest.raises(Mine) as caught:
        velquor.solve_ivp(raises_after(20, error), (0, 10), [1.0])
    assert caught.value is error and caught.traceback[-1].name == "fun"

    def event(t, y):
        if t > 1:
            raise KeyError("from the event")
        return y[0] - 0.1

    with pytest.raises(KeyError, match="from the event"):
        velquor.solve_ivp(lambda t, y: -y, (0, 10), [1.0], events=event)
    with pytest.raises(ZeroDivisionError):
        velquor.integrate(lambda x, y: [1 / 0], [1.0], 0.0, 1.0)
    with pytest.raises(Mine):
        velquor.integrate(lambda x, y: [-y[0]], [1.0], 0.0, 1.0, observer=raises_after(3, Mine()))


def interrupt_soon():
    threading.Timer(0.2, _thread.interrupt_main).start()


def test_keyboard_interrupt_stops_a_python_and_a_compiled_rhs_promptly(clib):
    def slow(t, y):
        return [y[1], -y[0]]

    for fun in (slow, clib["lorenz_d"]):
        y0 = [1.0, 0.0] if fun is slow else [1.0, 1.0, 1.0]
        interrupt_soon()
        start = time.monotonic()
        with pytest.raises(KeyboardInterrupt):
            velquor.solve_ivp(fun, (0, 1e9), y0, max_step=1e-3, t_eval=[0.0])
        assert time.monotonic() - start < 5


# call, message: a caller's error is a ValueError with the library's or SciPy's message
CALLERS_ERRORS = [
    (lambda: velquor.solve_ivp(lorenz, (0, 1), [1, 1, 1], method="RK45"), "'RK45' is not available"),
    (lambda: velquor.solve_ivp(lorenz, (0, 1), [1, 1, 1], rtol=[1e-3, 1e-4, 1e-3]), "one value"),
    (lambda: velquor.solve_ivp(lorenz, (0, 1), [1, 1, 1], atol=[1e-6, 1e-6]), "`atol` has wrong shape"),
    (lambda: velquor.solve_ivp(lorenz, (0, 1), [1, 1, 1], atol=-1.0), "invalid argument: .*atol"),
    (lambda: velquor.solve_ivp(lorenz, (0, 1), [1, 1, 1], t_eval=[0.5, 2.0]), "invalid argument: .*point"),
    (lambda: velquor.solve_ivp(lorenz, (0, 1), [1, 1, 1], t_eval=[0.5, 0.2]), "invalid argument: .*point"),
    (lambda: velquor.solve_ivp(lorenz, (0, 1), [1, 1, 1], max_step=0), "invalid argument: .*max_step"),
    (lambda: velquor.solve_ivp(lorenz, (0, 1), [1, 1, 1], first_step=-1), "`first_step` must be positive"),
    (lambda: velquor.solve_ivp(lorenz, (0, np.inf), [1, 1, 1]), "invalid argument: x1 or x2 is not finite"),
    (lambda: velquor.solve_ivp(lorenz, (0, 1), [[1, 1, 1]]), "1-dimensional"),
    (lambda: velquor.solve_ivp(lorenz, (0, 1), [1j, 1, 1]), "complex"),
    (lambda: velquor.solve_ivp(lorenz, (0, 1), [1, 1, 1], dtype=np.float16), "float32 or float64"),
    (lambda: velquor.solve_ivp(lorenz, (0, 1), [1, 1, 1], error_control="other"), "error_control"),
    (lambda: velquor.solve_ivp(lambda t, y: [1.0], (0, 1), [1, 1, 1]), "fun returned 1 values where 3"),
    (lambda: velquor.integrate(lorenz, [1, 1, 1], 0.0, 1.0, tolerance=0.0), "invalid argument: tolerance"),
]


@pytest.mark.parametrize("call,message", CALLERS_ERRORS, ids=[m for _, m in CALLERS_ERRORS])
def test_callers_errors(call, message):
    with pytest.raises(ValueError, match=message):
        call()


def test_options_of_other_methods_warn_as_in_scipy_and_unknown_ones_are_errors():
    with pytest.warns(UserWarning, match="no effect for a chosen solver: jac"):
        velquor.solve_ivp(lambda t, y: -y, (0, 1), [1.0], jac=lambda t, y: -1)
    with pytest.raises(TypeError, match="unexpected keyword argument 'tolerance_of_mine'"):
        velquor.solve_ivp(lambda t, y: -y, (0, 1), [1.0], tolerance_of_mine=1)


@pytest.mark.parametrize("dtype,rtol", [(np.float32, 1e-9), (np.float64, 1e-16)])
def test_a_tolerance_the_precision_cannot_reach_is_raised_with_a_warning(dtype, rtol):
    with pytest.warns(UserWarning, match="rtol|tolerance"):
        r = velquor.solve_ivp(lambda t, y: -y, (0, 1), np.ones(1, dtype=dtype), rtol=rtol, atol=0.0)
    assert r.tolerance_raised and r.success
    with pytest.warns(UserWarning, match="raised"):
        low = velquor.integrate(lambda t, y: -y, np.ones(1, dtype=dtype), 0.0, 1.0, tolerance=rtol, atol=0.0)
    assert low.tolerance_raised and same_bits(low.y, r.y[:, -1])
    assert abs(r.y[0, -1] - np.exp(-1)) < 1e3 * np.finfo(dtype).eps


def test_float32_from_y0_or_dtype():
    a = velquor.solve_ivp(lorenz32, (0, 1), np.ones(3, dtype=np.float32))
    b = velquor.solve_ivp(lorenz32, (0, 1), [1, 1, 1], dtype=np.float32)
    assert a.y.dtype == b.y.dtype == np.float32 and same_bits(a.y, b.y)


def test_the_step_scaled_control_is_the_routines_own():
    # The step-scaled control of integrate() and of solve_ivp are one and the same C++ path.
    r = velquor.integrate(lorenz, [1.0, 1.0, 1.0], 0.0, 2.0, tolerance=1e-6,
                          error_control=velquor.ErrorControl.step_scaled)
    s = velquor.solve_ivp(lorenz, (0, 2), [1.0, 1.0, 1.0], rtol=1e-6, error_control="step_scaled")
    assert r.reached and s.success
    assert same_bits(r.y, s.y[:, -1]) and r.nfev == s.nfev


def test_integrate_mirrors_the_cxx_interface():
    seen = []
    samples = velquor.Samples(capacity=4, spacing=2.0)
    y0 = np.array([1.0, 0.0])
    r = velquor.integrate(lambda x, y: [y[1], -y[0]], y0, 0.0, 10.0, tolerance=1e-9, atol=1e-12, samples=samples,
                          observer=lambda x, y, h: seen.append((x, h)))
    assert r.reached and r.status == velquor.Status.reached and r.message == "x2 reached"
    assert y0.tolist() == [1.0, 0.0]  # the caller's state is not modified
    np.testing.assert_allclose(r.y, [np.cos(10), -np.sin(10)], atol=1e-7)
    assert seen[0] == (0.0, 0.0) and len(seen) == r.nok + r.nbad + 1 and seen[-1][0] == r.x == 10.0
    assert r.nfev > 0 and r.hnext > 0
    assert len(samples) == 4 and samples.x[-1] == 10.0 and samples.y.shape == (2, 4) and samples.filled
    # The observer of four arguments gets the derivative too.
    derivatives = []
    velquor.integrate(lambda x, y: [y[1], -y[0]], y0, 0.0, 1.0, observer=lambda x, y, dydx, h: derivatives.append(
        (y.copy(), dydx)))
    assert all(np.array_equal(d, [y[1], -y[0]]) for y, d in derivatives) and len(derivatives) > 2
    # The same as solve_ivp's last point.
    s = velquor.solve_ivp(lambda x, y: [y[1], -y[0]], (0, 10), y0, rtol=1e-9, atol=1e-12)
    assert same_bits(r.y, s.y[:, -1]) and r.nfev == s.nfev


def test_the_trace_to_a_file_and_to_a_callable_is_the_same_text(tmp_path):
    path = tmp_path / "trace.txt"
    pieces = []
    runs = [velquor.solve_ivp(lambda t, y: -y, (0, 1), [1.0], trace=target) for target in (str(path),
                                                                                           pieces.append)]
    text = path.read_text()
    assert text == "".join(pieces) and text.count("hdid:") == runs[0].nok + runs[0].nbad
    assert same_bits(runs[0].y, runs[1].y)
    if os.path.exists("/dev/full"):  # a file that takes nothing: the results are whole, the loss is reported
        with pytest.warns(UserWarning, match="did not take all of the trace"):
            lost = velquor.solve_ivp(lambda t, y: -y, (0, 1), [1.0], trace="/dev/full")
        assert same_bits(lost.y, runs[0].y)
    with pytest.raises(ValueError, match="Cannot open file"):
        velquor.solve_ivp(lambda t, y: -y, (0, 1), [1.0], trace=str(tmp_path / "no" / "such" / "dir"))
