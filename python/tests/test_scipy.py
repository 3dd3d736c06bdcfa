"""solve_ivp side by side with SciPy's on the same problems: results within the tolerances, SciPy's shapes,
statuses and event semantics."""

import numpy as np
import pytest

scipy_integrate = pytest.importorskip("scipy.integrate")

import velquor  # noqa: E402
from conftest import lorenz  # noqa: E402


def decay(t, y, k):
    return [-k * y[0]]


def oscillator(t, y):
    return [y[1], -y[0]]


def growth(t, y):
    return [y[0] * y[0]]


def both(fun, t_span, y0, **kw):
    """(velquor's result, SciPy's RK45 result) of the same call."""
    return velquor.solve_ivp(fun, t_span, y0, **kw), scipy_integrate.solve_ivp(fun, t_span, y0, **kw)


# problem, t_span, y0, options: each compared at the end with SciPy's and with the exact solution where known
CASES = [
    ("decay with args", decay, (0.0, 2.0), [1.0], {"args": (1.5,)}, lambda t: [np.exp(-1.5 * t)]),
    ("backward", decay, (2.0, 0.0), [np.exp(-3.0)], {"args": (1.5,)}, lambda t: [np.exp(-1.5 * t)]),
    ("oscillator, atol per component", oscillator, (0.0, 10.0), [1.0, 0.0], {"atol": [1e-10, 1e-12]},
     lambda t: [np.cos(t), -np.sin(t)]),
    ("Lorenz over [0, 2]", lorenz, (0.0, 2.0), [1.0, 1.0, 1.0], {}, None),
    ("max_step", oscillator, (0.0, 10.0), [1.0, 0.0], {"max_step": 0.05}, lambda t: [np.cos(t), -np.sin(t)]),
    ("first_step", oscillator, (0.0, 10.0), [1.0, 0.0], {"first_step": 1e-4}, lambda t: [np.cos(t), -np.sin(t)]),
]


@pytest.mark.parametrize("name,fun,t_span,y0,options,exact", CASES, ids=[c[0] for c in CASES])
def test_the_same_solution_as_scipy(name, fun, t_span, y0, options, exact):
    rtol, atol = 1e-8, 1e-10
    options = {"rtol": rtol, "atol": atol, **options}
    ours, theirs = both(fun, t_span, y0, **options)
    assert (ours.status, ours.success, ours.message) == (theirs.status, theirs.success, theirs.message)
    assert ours.t[0] == theirs.t[0] and ours.t[-1] == theirs.t[-1]
    assert ours.y.shape[0] == len(y0) and ours.y.shape[1] == len(ours.t)
    assert np.all(np.diff(ours.t) * np.sign(t_span[1] - t_span[0]) > 0)
    if "max_step" in options:
        assert np.max(np.abs(np.diff(ours.t))) <= options["max_step"] * (1 + 1e-12)
    if "first_step" in options:
        assert abs(ours.t[1] - ours.t[0]) <= options["first_step"]
    # Lorenz over [0, 2] amplifies the error by about 1e3.
    bound = 1e3 * (1e-10 + rtol * np.abs(theirs.y[:, -1]))
    np.testing.assert_array_less(np.abs(ours.y[:, -1] - theirs.y[:, -1]), bound)
    if exact is not None:
        np.testing.assert_allclose(ours.y[:, -1], exact(t_span[1]), rtol=1e-6, atol=1e-8)
    assert (ours.njev, ours.nlu) == (0, 0) and ours.nfev > 0


@pytest.mark.parametrize("t_eval", [np.linspace(0, 10, 41), np.linspace(10, 0, 41)], ids=["forward", "backward"])
def test_t_eval_and_dense_output(t_eval):
    t_span = (t_eval[0], t_eval[-1])
    y0 = [np.cos(t_eval[0]), -np.sin(t_eval[0])]
    ours, theirs = both(oscillator, t_span, y0, t_eval=t_eval, dense_output=True, rtol=1e-9, atol=1e-12)
    assert np.array_equal(ours.t, theirs.t)
    assert ours.y.shape == theirs.y.shape == (2, 41)
    exact = np.array([np.cos(t_eval), -np.sin(t_eval)])
    np.testing.assert_allclose(ours.y, exact, atol=1e-7)
    # The dense solution: SciPy's shapes, anywhere in the interval, the same bits as t_eval at its points.
    assert ours.sol(t_eval[3]).shape == (2,)
    assert ours.sol(t_eval).shape == (2, 41)
    assert np.array_equal(ours.sol(t_eval), ours.y)
    between = np.linspace(min(t_span), max(t_span), 333)
    np.testing.assert_allclose(ours.sol(between), theirs.sol(between), atol=1e-6)
    assert (ours.sol.t_min, ours.sol.t_max) == (min(t_span), max(t_span))
    with pytest.raises(ValueError, match="outside"):
        ours.sol(max(t_span) + 1.0)


def ground(t, y):
    return y[0]


ground.terminal = True
ground.direction = -1


def apex(t, y):
    return y[1]


def ball(t, y):
    return [y[1], -9.81]


def crossing(t, y):
    return y[0]


def rising(t, y):
    return y[0]


rising.direction = 1


def second_rising(t, y):
    return y[0]


second_rising.terminal = 2
second_rising.direction = 1


# events, t_span, y0, fun: SciPy's events beside ours
EVENT_CASES = [
    ("terminal falling ball", ball, (0.0, 10.0), [10.0, 0.0], [ground, apex]),
    ("zero crossings", oscillator, (0.0, 20.0), [0.0, 1.0], [crossing, rising]),
    ("terminal count 2", oscillator, (0.0, 40.0), [0.0, 1.0], [second_rising]),
]


@pytest.mark.parametrize("name,fun,t_span,y0,events", EVENT_CASES, ids=[c[0] for c in EVENT_CASES])
def test_events_as_scipy(name, fun, t_span, y0, events):
    ours = velquor.solve_ivp(fun, t_span, y0, events=events, rtol=1e-10, atol=1e-12)
    if any(type(getattr(e, "terminal", False)) is int for e in events):
        theirs = None  # SciPy 1.10 takes terminal as a bool only
    else:
        theirs = scipy_integrate.solve_ivp(fun, t_span, y0, events=events, rtol=1e-10, atol=1e-12)
    assert len(ours.t_events) == len(events) == len(ours.y_events)
    for i in range(len(events)):
        assert ours.y_events[i].shape == (len(ours.t_events[i]), len(y0))
        for t, y in zip(ours.t_events[i], ours.y_events[i]):
            assert abs(events[i](t, y)) < 1e-9
        if theirs is not None:
            # SciPy also reports a zero at t0 itself, which is no crossing and no event here.
            later = theirs.t_events[i] != t_span[0]
            assert len(ours.t_events[i]) == np.count_nonzero(later)
            np.testing.assert_allclose(ours.t_events[i], theirs.t_events[i][later], atol=1e-8)
            np.testing.assert_allclose(ours.y_events[i], theirs.y_events[i][later], atol=1e-7)
    terminal = [e for e in events if getattr(e, "terminal", False)]
    if terminal:
        assert (ours.status, ours.message) == (1, "A termination event occurred.") and ours.success
        index = events.index(terminal[0])
        assert ours.t[-1] == ours.t_events[index][-1]
        assert np.array_equal(ours.y[:, -1], ours.y_events[index][-1])
        if theirs is not None:
            assert theirs.status == 1 and theirs.t[-1] == pytest.approx(ours.t[-1], abs=1e-8)
    if name == "terminal falling ball":
        np.testing.assert_allclose(ours.t_events[0], [np.sqrt(20 / 9.81)], rtol=1e-12)
        assert len(ours.t_events[1]) == 0  # the apex is the start
    if name == "zero crossings":
        np.testing.assert_allclose(ours.t_events[0], np.pi * np.arange(1, 7), rtol=1e-9)
        np.testing.assert_allclose(ours.t_events[1], 2 * np.pi * np.arange(1, 4), rtol=1e-9)
    if name == "terminal count 2":
        np.testing.assert_allclose(ours.t_events[0], [2 * np.pi, 4 * np.pi], rtol=1e-9)
        assert ours.t[-1] == ours.t_events[0][-1]


def test_events_with_args_and_t_eval():
    def below(t, y, k):
        return y[0] - 0.5

    below.terminal = True
    t_eval = np.linspace(0, 2, 21)
    ours = velquor.solve_ivp(decay, (0, 2), [1.0], t_eval=t_eval, events=below, args=(1.0,), rtol=1e-10, atol=1e-12)
    theirs = scipy_integrate.solve_ivp(decay, (0, 2), [1.0], t_eval=t_eval, events=below, args=(1.0,), rtol=1e-10,
                                       atol=1e-12)
    assert ours.status == theirs.status == 1
    assert np.array_equal(ours.t, theirs.t)  # the points before the event
    np.testing.assert_allclose(ours.t_events[0], [np.log(2)], rtol=1e-8)


# fun, t_span, y0, options: integrations that fail, as SciPy reports them (status -1, success False)
FAILURES = [
    ("blow-up", growth, (0.0, 2.0), [1.0], {}),
    ("step limit", oscillator, (0.0, 100.0), [1.0, 0.0], {"max_steps": 10}),
]


@pytest.mark.parametrize("name,fun,t_span,y0,options", FAILURES, ids=[c[0] for c in FAILURES])
def test_failures(name, fun, t_span, y0, options):
    ours = velquor.solve_ivp(fun, t_span, y0, **options)
    assert ours.status == -1 and not ours.success
    assert ours.message in ("step size underflow", "non-finite state", "too many steps")
    assert len(ours.t) == ours.y.shape[1] > 1 and np.all(np.isfinite(ours.y))  # what was computed is kept
    if name == "blow-up":
        theirs = scipy_integrate.solve_ivp(fun, t_span, y0)
        assert theirs.status == -1
        assert ours.t[-1] == pytest.approx(1.0, abs=1e-2) and theirs.t[-1] == pytest.approx(1.0, abs=1e-2)


def test_a_scipy_script_runs_after_changing_the_import():
    script = """
import numpy as np
from velquor import solve_ivp

def exponential_decay(t, y): return -0.5 * y
sol = solve_ivp(exponential_decay, [0, 10], [2, 4, 8])
t = np.linspace(0, 15, 300)
def upward_cannon(t, y): return [y[1], -0.5]
def hit_ground(t, y): return y[0]
hit_ground.terminal = True
hit_ground.direction = -1
cannon = solve_ivp(upward_cannon, [0, 100], [0, 10], events=hit_ground)
def lotkavolterra(t, z, a, b, c, d):
    x, y = z
    return [a*x - b*x*y, -c*y + d*x*y]
lv = solve_ivp(lotkavolterra, [0, 15], [10, 5], args=(1.5, 1, 3, 1), dense_output=True)
z = lv.sol(t[t <= 15])
"""
    scope = {}
    exec(compile(script, "scipy-example", "exec"), scope)
    assert scope["sol"].success and scope["sol"].y.shape[0] == 3
    np.testing.assert_allclose(scope["sol"].y[:, -1], np.array([2, 4, 8]) * np.exp(-5), rtol=1e-2)
    np.testing.assert_allclose(scope["cannon"].t_events[0], [40.0], rtol=1e-6)
    assert scope["z"].shape[0] == 2


# t_span, y0: edge cases whose shapes follow SciPy's
EDGES = [("empty interval", (1.0, 1.0), [1.0, 2.0]), ("no equations", (0.0, 1.0), [])]


@pytest.mark.parametrize("name,t_span,y0", EDGES, ids=[e[0] for e in EDGES])
def test_edge_cases_have_scipys_shapes(name, t_span, y0):
    ours, theirs = both(lambda t, y: -y, t_span, y0)
    assert ours.status == theirs.status == 0
    assert ours.y.shape[0] == theirs.y.shape[0] == len(y0) and ours.y.shape[1] == len(ours.t)
    assert ours.t[0] == theirs.t[0] and ours.t[-1] == theirs.t[-1]
