"""velquor.ensemble: the same bits for every member however the members are
split (serial single calls, 1 to N threads, Dask chunks of two sizes on a
LocalCluster of 4 worker processes, a worker that dies and has its chunks
rerun), a member whose system raises or diverges reported alone, and
Ctrl-C stopping every member.

10,000 Lorenz members with sampled parameters over [0, 4] (chaotic
enough that every member follows its own path) at tolerance 1e-8: a few
thousand evaluations each, about a second of integration per run on one
core; the whole file takes about 15 seconds on two cores.
"""

import os

import numpy as np
import pytest

import velquor

M = 10_000
SPAN = (0.0, 4.0)
TOLERANCE = 1e-8


def lorenz(t, y, dydx, p, user_data):
    dydx[0] = p[0] * (y[1] - y[0])
    dydx[1] = y[0] * (p[1] - y[2]) - y[1]
    dydx[2] = y[0] * y[1] - p[2] * y[2]


def lorenz_single(t, y, dydx, user_data):
    """The same system for a single call, its parameters behind user_data."""
    p = numba.carray(user_data, 3, np.float64)
    dydx[0] = p[0] * (y[1] - y[0])
    dydx[1] = y[0] * (p[1] - y[2]) - y[1]
    dydx[2] = y[0] * y[1] - p[2] * y[2]


def blows_up_or_lorenz(t, y, dydx, p, user_data):
    """Lorenz, or y' = y^2 for a member whose fourth parameter is 1."""
    if p[3] == 1.0:
        dydx[0] = y[0] * y[0]
        dydx[1] = 0.0
        dydx[2] = 0.0
    else:
        dydx[0] = p[0] * (y[1] - y[0])
        dydx[1] = y[0] * (p[1] - y[2]) - y[1]
        dydx[2] = y[0] * y[1] - p[2] * y[2]


numba = pytest.importorskip("numba")
LORENZ = velquor.NumbaMembers(lorenz)


def members(m=M, seed=2024):
    rng = np.random.default_rng(seed)
    y0 = np.column_stack([rng.uniform(-10, 10, m), rng.uniform(-10, 10, m), rng.uniform(10, 30, m)])
    params = np.column_stack([rng.uniform(8, 12, m), rng.uniform(20, 35, m), rng.uniform(2, 3, m)])
    return y0, params


FIELDS = ("y", "status", "x", "hdid", "hnext", "nok", "nbad", "nfev")


def assert_same_bits(a, b):
    for name in FIELDS:
        x, y = np.asarray(getattr(a, name)), np.asarray(getattr(b, name))
        assert x.shape == y.shape, name
        assert x.tobytes() == y.tobytes(), f"{name} differs in members {np.flatnonzero(x != y)[:10]}"
    assert a.error == b.error


@pytest.fixture(scope="module")
def lorenz_members():
    return members()


@pytest.fixture(scope="module")
def threaded(lorenz_members):
    y0, params = lorenz_members
    return velquor.ensemble(LORENZ, SPAN, y0, params, rtol=TOLERANCE, threads=1)


@pytest.fixture(scope="module")
def cluster():
    distributed = pytest.importorskip("distributed")
    with velquor.local_cluster(4, silence_logs=50) as client:
        yield client


def test_members_are_their_single_calls(lorenz_members, threaded):
    y0, params = lorenz_members
    p = numba.types.CPointer(numba.types.float64)
    single = numba.cfunc(numba.types.void(numba.types.float64, p, p, numba.types.voidptr))(lorenz_single)
    for i in range(M):
        r = velquor.integrate(single, y0[i], *SPAN, user_data=params[i], tolerance=TOLERANCE)
        assert r.status.value == threaded.status[i] and r.nfev == threaded.nfev[i], i
        assert r.y.tobytes() == threaded.y[i].tobytes(), i
        assert np.float64(r.x).tobytes() == threaded.x[i].tobytes(), i
    assert threaded.success.all()
    assert np.array_equal(y0, members()[0])  # the caller's states are left as they are


@pytest.mark.parametrize("threads", [2, 7, os.cpu_count(), None])
def test_any_number_of_threads_gives_the_same_bits(lorenz_members, threaded, threads):
    y0, params = lorenz_members
    r = velquor.ensemble(LORENZ, SPAN, y0, params, rtol=TOLERANCE, threads=threads)
    assert r.threads == min(threads or os.cpu_count(), M)
    assert_same_bits(r, threaded)


@pytest.mark.parametrize("chunk_size", [None, 313])
def test_dask_chunks_give_the_same_bits(lorenz_members, threaded, cluster, chunk_size):
    y0, params = lorenz_members
    # NumbaMembers, or a Numba cfunc, which reaches the workers as its Python function.
    t, p = numba.types.float64, numba.types.CPointer(numba.types.float64)
    fun = LORENZ if chunk_size is None else numba.cfunc(numba.types.void(t, p, p, p, numba.types.voidptr))(lorenz)
    r = velquor.ensemble(fun, SPAN, y0, params, rtol=TOLERANCE, client=cluster, chunk_size=chunk_size)
    assert r.chunks == (16 if chunk_size is None else -(-M // chunk_size))
    assert_same_bits(r, threaded)


# The chunks this process has integrated, for DiesAtItsThirdChunk.
chunks_here = []


class DiesAtItsThirdChunk(velquor.NumbaMembers):
    """Lorenz, whose first worker to reach its third chunk dies there (the
    results of its first two, held in its memory, die with it); any other
    worker, and the one that takes its place, integrates."""

    def __init__(self, pyfunc, marker, token=None):
        super().__init__(pyfunc, token=token)
        self.marker = marker

    def address(self):
        chunks_here.append(1)
        if len(chunks_here) == 3:
            try:
                os.close(os.open(self.marker, os.O_CREAT | os.O_EXCL | os.O_WRONLY))
            except FileExistsError:
                pass
            else:
                os._exit(1)
        return super().address()

    def __reduce__(self):
        return (DiesAtItsThirdChunk, (self.pyfunc, self.marker, self.token))


def test_a_worker_that_dies_has_its_chunks_rerun(lorenz_members, threaded, cluster, tmp_path):
    y0, params = lorenz_members
    marker = tmp_path / "died"
    workers = set(cluster.scheduler_info()["workers"])
    r = velquor.ensemble(DiesAtItsThirdChunk(lorenz, str(marker)), SPAN, y0, params, rtol=TOLERANCE,
                         client=cluster, chunk_size=250)
    assert marker.exists(), "no worker died"
    assert set(cluster.scheduler_info()["workers"]) != workers  # one was replaced
    assert r.chunks == 40
    assert_same_bits(r, threaded)


def raises_or_blows_up(t, y, p):
    """The Python twin of blows_up_or_lorenz, which raises for a member whose fourth parameter is 3."""
    if p[3] == 3.0 and t > 0.25:
        raise ValueError("member 3 gives up")
    if p[3] == 1.0:
        v = float(y[0])  # a Python float overflows to inf without a warning
        return [v * v, 0.0, 0.0]
    return [p[0] * (y[1] - y[0]), y[0] * (p[1] - y[2]) - y[1], y[0] * y[1] - p[2] * y[2]]


@pytest.mark.parametrize("where", ["threads", "dask"])
def test_a_member_that_raises_or_diverges_is_reported_alone(cluster, where):
    y0, params = members(40)
    kind = np.zeros((40, 1))
    kind[3] = 3.0
    kind[5] = 1.0
    params = np.hstack([params, kind])
    y0[5, 0] = 1e10  # y' = y^2 from 1e10 leaves the range long before t = 1
    client = cluster if where == "dask" else None
    settings = dict(rtol=TOLERANCE, first_step=0.01, max_steps=100_000)
    python = velquor.ensemble(raises_or_blows_up, SPAN, y0, params, client=client, chunk_size=7, **settings)
    compiled = velquor.ensemble(velquor.NumbaMembers(blows_up_or_lorenz), SPAN, y0, params, client=client,
                                chunk_size=7, threads=3 if client is None else None, **settings)
    alone = velquor.ensemble(velquor.NumbaMembers(blows_up_or_lorenz), SPAN, y0[np.arange(40) != 5],
                             params[np.arange(40) != 5], **settings)

    assert list(python.failed) == [3, 5]
    assert velquor.Status(python.status[3]) == velquor.Status.system_error
    assert python.error[3] == "ValueError: member 3 gives up"
    assert python.message[3] == "the system threw an exception"
    assert 0 < python.x[3] <= 0.25 and python.nfev[3] > 0
    assert [e for i, e in enumerate(python.error) if i != 3] == [""] * 39
    assert python.status[5] not in (0, 8)

    assert list(compiled.failed) == [5]
    assert compiled.status[5] not in (0, 8) and compiled.error[5] == ""
    others = np.arange(40) != 5
    assert compiled.y[others].tobytes() == alone.y.tobytes()
    assert compiled.nfev[others].tobytes() == alone.nfev.tobytes()
    # The Python and the compiled system give the same bits where neither raised.
    same = np.arange(40) != 3
    assert python.y[same].tobytes() == compiled.y[same].tobytes()
    assert python.status[same].tobytes() == compiled.status[same].tobytes()


def test_callers_errors():
    y0, params = members(4)
    cases = [
        (dict(y0s=y0[0]), "two-dimensional"),
        (dict(params=params[:3]), "a row per member"),
        (dict(threads=0), "threads must be at least 1"),
        (dict(span=(0.0, np.nan)), "invalid argument: x1 or x2 is not finite"),
    ]
    for change, text in cases:
        kwargs = dict(span=SPAN, y0s=y0, params=params, rtol=TOLERANCE)
        kwargs.update(change)
        span = kwargs.pop("span")
        if "x1 or x2" in text:  # a member's own error, in its result
            r = velquor.ensemble(LORENZ, span, **kwargs)
            assert list(r.failed) == [0, 1, 2, 3] and r.message[0] == text
            continue
        with pytest.raises(ValueError, match=text):
            velquor.ensemble(LORENZ, span, **kwargs)
    pointer = velquor.member_signature(np.float64)(lambda t, y, dydx, p, u: None)
    with pytest.raises(ValueError, match="valid in this process only"):
        velquor.ensemble(pointer, SPAN, y0, params, client="tcp://127.0.0.1:1")


@pytest.mark.parametrize("compiled", [True, False])
def test_ctrl_c_stops_every_member(compiled):
    import signal
    import threading
    import time

    m = 20_000 if compiled else 200
    y0 = np.tile([1.0, 1.0, 20.0], (m, 1))
    params = np.tile([10.0, 28.0, 8 / 3, 0.0], (m, 1))
    fun = LORENZ if compiled else raises_or_blows_up
    LORENZ.address()  # compiled before the clock starts
    timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
    start = time.monotonic()
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            velquor.ensemble(fun, (0.0, 50.0), y0, params, rtol=1e-10, threads=2)  # minutes of work
    finally:
        timer.cancel()
    assert time.monotonic() - start < 5


def test_values_at_points(cluster):
    y0, params = members(50)
    points = np.linspace(0.0, 4.0, 9)
    local = velquor.ensemble(LORENZ, SPAN, y0, params, t_eval=points, rtol=TOLERANCE, threads=3)
    dask = velquor.ensemble(LORENZ, SPAN, y0, params, t_eval=points, rtol=TOLERANCE, client=cluster, chunk_size=8)
    assert local.values.shape == (50, 3, 9) and (local.points_reached == 9).all()
    assert local.values.tobytes() == dask.values.tobytes()
    np.testing.assert_array_equal(local.t, points)
    for i in range(0, 50, 10):  # the dense output at each point, bit for bit as a single solve_ivp gives it
        single = velquor.solve_ivp(raises_or_blows_up, SPAN, y0[i], t_eval=points, args=(np.append(params[i], 0.0),),
                                   rtol=TOLERANCE, atol=1e-6)
        assert local.values[i].tobytes() == np.ascontiguousarray(single.y).tobytes()


def test_intervals_of_their_own():
    y0, params = members(30)
    starts = np.linspace(-1.0, 1.0, 30)
    ends = np.where(np.arange(30) % 3 == 0, starts - 0.2, starts + 3.0)  # every third backward (briefly: it diverges)
    r = velquor.ensemble(LORENZ, (starts, ends), y0, params, rtol=TOLERANCE, max_steps=100_000, threads=4)
    for i in range(30):
        single = velquor.solve_ivp(raises_or_blows_up, (starts[i], ends[i]), y0[i], args=(np.append(params[i], 0.0),),
                                   rtol=TOLERANCE, atol=1e-6, max_steps=100_000)
        assert r.x[i] == ends[i] and r.y[i].tobytes() == np.ascontiguousarray(single.y[:, -1]).tobytes(), i
