"""The Lorenz system with a Numba cfunc as the right-hand side: integrated without the interpreter.

    PYTHONPATH=build/python /usr/bin/python3 python/examples/numba_rhs.py

The cfunc has the C interface's signature (velquor.signature(np.float64)):
void f(double t, const double* y, double* dydx, void* user_data); its
parameters come through user_data (a NumPy array). It gives the same bits as
the same function written in Python, in a fraction of the time.
"""

import time

import numba
import numpy as np
from numba import carray, types

from velquor import solve_ivp


@numba.cfunc(types.void(types.float64, types.CPointer(types.float64), types.CPointer(types.float64), types.voidptr),
             nopython=True)
def lorenz_compiled(t, y_, dydx_, user_data):
    y, dydx, p = carray(y_, 3), carray(dydx_, 3), carray(user_data, 3, np.float64)
    dydx[0] = p[0] * (y[1] - y[0])
    dydx[1] = y[0] * (p[1] - y[2]) - y[1]
    dydx[2] = y[0] * y[1] - p[2] * y[2]


def lorenz(t, y, sigma, rho, beta):
    return [sigma * (y[1] - y[0]), y[0] * (rho - y[2]) - y[1], y[0] * y[1] - beta * y[2]]


def main():
    parameters = np.array([10.0, 28.0, 8.0 / 3.0])
    options = dict(t_eval=np.linspace(0, 50, 5001), rtol=1e-10, atol=1e-10)
    start = time.perf_counter()
    fast = solve_ivp(lorenz_compiled, (0, 50), [1.0, 1.0, 1.0], user_data=parameters, **options)
    compiled = time.perf_counter() - start
    start = time.perf_counter()
    slow = solve_ivp(lorenz, (0, 50), [1.0, 1.0, 1.0], args=tuple(parameters), **options)
    python = time.perf_counter() - start
    assert np.array_equal(fast.y, slow.y) and fast.nfev == slow.nfev
    print(f"Lorenz over [0, 50] at 1e-10: {fast.nfev} evaluations; y(50) = {fast.y[:, -1]}")
    print(f"the same bits with the Python function; compiled {compiled * 1e3:.1f} ms, Python {python * 1e3:.1f} ms")


if __name__ == "__main__":
    main()
