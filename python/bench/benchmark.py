"""Time of velquor.solve_ivp against SciPy's RK45 and DOP853 and the C++ interface.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/benchmark.py [--rounds N] [--peer build/python/velquor_python_peer]

after cmake -S . -B build -DVELQUOR_PYTHON=ON && cmake --build build -j4.

Problems: the Lorenz system over [0, 50] at rtol = atol = 1e-10 (its Python
function once with NumPy scalar arithmetic, once over Python floats from
y.tolist(), the same function for every contender either time), and the heat
equation u_t = u_xx on 1000 interior points x of [0, 1] from u = 4 x (1 - x)
over [0, 0.002] at
rtol 1e-6, atol 1e-9. Contenders: SciPy's RK45 and DOP853 with a Python
right-hand side; velquor with the same Python right-hand side and with a
compiled one (a Numba cfunc); and the C++ interface on the same problem
(velquor_python_peer, timed inside its process, best of 3). The rounds
interleave the contenders (each round runs each once); a contender's
figure is its median over the rounds. Every run records every accepted step
(t_eval None), as SciPy does.

Printed: the median time of a run, the evaluations of the system per run, the
time per evaluation, the time per evaluation beyond the right-hand side's own
(its own: the median over the rounds of calling the Python function as many
times in a loop), and the ratios: SciPy's time per evaluation (and beyond
the right-hand side's) over velquor's with the same Python function, and
velquor's time with a compiled function over the C++ interface's. velquor
with either right-hand side and the C++ interface must take the same number
of evaluations (the same bits).
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

import numpy as np
import scipy.integrate

import velquor

HEAT_N = 1000
INV_DX2 = float(HEAT_N + 1) ** 2
HEAT_X = np.arange(1, HEAT_N + 1) / float(HEAT_N + 1)


def lorenz(t, y):
    return [10.0 * (y[1] - y[0]), y[0] * (28.0 - y[2]) - y[1], y[0] * y[1] - (8.0 / 3.0) * y[2]]


def lorenz_floats(t, y):
    """The same function over Python floats: y.tolist() first (NumPy scalar arithmetic costs more)."""
    a, b, c = y.tolist()
    return [10.0 * (b - a), a * (28.0 - c) - b, a * b - (8.0 / 3.0) * c]


def heat(t, u):
    left = np.concatenate(([0.0], u[:-1]))
    right = np.concatenate((u[1:], [0.0]))
    return ((left - 2.0 * u) + right) * INV_DX2


def compiled():
    """The two right-hand sides as Numba cfuncs with the C interface's signature."""
    import numba
    from numba import carray, types

    sig = types.void(types.float64, types.CPointer(types.float64), types.CPointer(types.float64), types.voidptr)

    @numba.cfunc(sig, nopython=True)
    def lorenz_c(t, y_, dydx_, user_data):
        y, dydx = carray(y_, 3), carray(dydx_, 3)
        dydx[0] = 10.0 * (y[1] - y[0])
        dydx[1] = y[0] * (28.0 - y[2]) - y[1]
        dydx[2] = y[0] * y[1] - (8.0 / 3.0) * y[2]

    @numba.cfunc(sig, nopython=True)
    def heat_c(t, u_, dudt_, user_data):
        u, dudt = carray(u_, HEAT_N), carray(dudt_, HEAT_N)
        for i in range(HEAT_N):
            left = u[i - 1] if i > 0 else 0.0
            right = u[i + 1] if i + 1 < HEAT_N else 0.0
            dudt[i] = ((left - 2.0 * u[i]) + right) * INV_DX2

    return {"lorenz": lorenz_c, "heat": heat_c}


PROBLEMS = {
    "lorenz": dict(fun=lorenz, t_span=(0.0, 50.0), y0=np.ones(3), rtol=1e-10, atol=1e-10),
    "lorenz over floats": dict(fun=lorenz_floats, peer="lorenz", t_span=(0.0, 50.0), y0=np.ones(3), rtol=1e-10,
                               atol=1e-10),
    "heat": dict(fun=heat, t_span=(0.0, 0.002), y0=4.0 * HEAT_X * (1.0 - HEAT_X), rtol=1e-6, atol=1e-9),
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--peer", default=os.path.join(os.path.dirname(velquor.__file__), "..",
                                                       "velquor_python_peer"))
    a = parser.parse_args()
    compiled_rhs = compiled()
    for name, p in PROBLEMS.items():
        runs = {
            "SciPy RK45, Python rhs": lambda: scipy.integrate.solve_ivp(p["fun"], p["t_span"], p["y0"], method="RK45",
                                                                        rtol=p["rtol"], atol=p["atol"]),
            "SciPy DOP853, Python rhs": lambda: scipy.integrate.solve_ivp(p["fun"], p["t_span"], p["y0"],
                                                                          method="DOP853", rtol=p["rtol"],
                                                                          atol=p["atol"]),
            "velquor, Python rhs": lambda: velquor.solve_ivp(p["fun"], p["t_span"], p["y0"], rtol=p["rtol"],
                                                             atol=p["atol"]),
            "velquor, compiled rhs": lambda: velquor.solve_ivp(compiled_rhs[p.get("peer", name)], p["t_span"],
                                                               p["y0"], rtol=p["rtol"], atol=p["atol"]),
        }
        times = {k: [] for k in runs}
        times["C++ interface"] = []
        own = []
        nfev = {}
        runs["velquor, compiled rhs"]()  # compiles nothing more, but touches the code once
        for _ in range(a.rounds):
            for label, run in runs.items():
                start = time.perf_counter()
                r = run()
                times[label].append(time.perf_counter() - start)
                assert r.success, (label, r.message)
                nfev[label] = r.nfev
            out = subprocess.run([a.peer, p.get("peer", name), repr(p["rtol"]), repr(p["atol"]), "3"], check=True,
                                 capture_output=True, text=True).stdout.split()
            times["C++ interface"].append(float(out[0]))
            nfev["C++ interface"] = int(out[1])
            fun, y, count = p["fun"], p["y0"].copy(), nfev["velquor, Python rhs"]
            start = time.perf_counter()
            for _ in range(count):
                fun(0.0, y)
            own.append((time.perf_counter() - start) / count)
        assert nfev["velquor, Python rhs"] == nfev["velquor, compiled rhs"] == nfev["C++ interface"], nfev
        median = {k: statistics.median(v) for k, v in times.items()}
        per_eval = {k: median[k] / nfev[k] for k in median}
        rhs = statistics.median(own)
        print(f"\n{name}: {len(p['y0'])} equations over {p['t_span']}, rtol {p['rtol']:g}, atol {p['atol']:g}, "
              f"median of {a.rounds} interleaved rounds")
        print(f"| {'contender':<26} | {'time (s)':>10} | {'evaluations':>11} | {'µs per evaluation':>17} "
              f"| {'µs beyond the rhs':>17} |")
        print(f"|{'-' * 28}|{'-' * 12}|{'-' * 13}|{'-' * 19}|{'-' * 19}|")
        for k in median:
            beyond = f"{(per_eval[k] - rhs) * 1e6:>17.3f}" if "Python" in k else " " * 17
            print(f"| {k:<26} | {median[k]:>10.4f} | {nfev[k]:>11} | {per_eval[k] * 1e6:>17.3f} | {beyond} |")
        print(f"the Python rhs alone: {rhs * 1e6:.3f} µs per call")
        print(f"SciPy RK45 / velquor (Python rhs), per evaluation: "
              f"{per_eval['SciPy RK45, Python rhs'] / per_eval['velquor, Python rhs']:.1f}")
        print(f"SciPy DOP853 / velquor (Python rhs), per evaluation: "
              f"{per_eval['SciPy DOP853, Python rhs'] / per_eval['velquor, Python rhs']:.1f}")
        print(f"SciPy RK45 / velquor (Python rhs), per evaluation beyond the rhs: "
              f"{(per_eval['SciPy RK45, Python rhs'] - rhs) / (per_eval['velquor, Python rhs'] - rhs):.1f}")
        print(f"SciPy RK45 / velquor (Python rhs), per run: "
              f"{median['SciPy RK45, Python rhs'] / median['velquor, Python rhs']:.1f}")
        print(f"velquor compiled rhs / C++ interface, per run: "
              f"{median['velquor, compiled rhs'] / median['C++ interface']:.2f}")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
