"""A right-hand side written in C, compiled here and passed as a ctypes function pointer.

    PYTHONPATH=build/python /usr/bin/python3 python/examples/ctypes_rhs.py

The heat equation u_t = u_xx on 1000 interior points of [0, 1] (zero at both
ends), from u = sin(pi x), over [0, 0.002]. The C function has the C
interface's signature, void f(double t, const double* y, double* dydx,
void* user_data), with n in user_data; ctypes loads it from a shared library
(built with the system's C compiler), and velquor.signature(np.float64)
gives it the argument types that solve_ivp checks. Its result matches the
exact solution exp(-pi^2 t) sin(pi x) of the continuous problem to the
discretisation's error.
"""

import ctypes
import os
import subprocess
import tempfile

import numpy as np

import velquor

SOURCE = r"""
void heat(double t, const double* u, double* dudt, void* user_data) {
    const int n = *(const int*)user_data;
    const double inv_dx2 = (double)(n + 1) * (double)(n + 1);
    (void)t;
    for (int i = 0; i < n; ++i) {
        const double left = i > 0 ? u[i - 1] : 0.0, right = i + 1 < n ? u[i + 1] : 0.0;
        dudt[i] = ((left - 2.0 * u[i]) + right) * inv_dx2;
    }
}
"""


def main():
    with tempfile.TemporaryDirectory() as d:
        c, so = os.path.join(d, "heat.c"), os.path.join(d, "heat.so")
        with open(c, "w") as f:
            f.write(SOURCE)
        subprocess.run([os.environ.get("CC", "cc"), "-O2", "-ffp-contract=off", "-shared", "-fPIC", "-o", so, c],
                       check=True)
        heat = velquor.signature(np.float64)(("heat", ctypes.CDLL(so)))
        n = ctypes.c_int(1000)
        x = np.arange(1, n.value + 1) / (n.value + 1)
        sol = velquor.solve_ivp(heat, (0, 0.002), np.sin(np.pi * x), user_data=n, rtol=1e-6, atol=1e-9)
    exact = np.exp(-np.pi**2 * 0.002) * np.sin(np.pi * x)
    print(f"heat equation, {n.value} points: {sol.message} after {sol.nfev} evaluations; "
          f"largest error against the exact solution {np.max(np.abs(sol.y[:, -1] - exact)):.2e}")


if __name__ == "__main__":
    main()
