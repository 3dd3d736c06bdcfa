"""Fixtures of the package's tests: problems written as Python functions and as compiled ones."""

import ctypes
import os
import shutil
import subprocess

import numpy as np
import pytest

# The Lorenz system, in Python (float64: Python floats; float32: NumPy float32
# scalars, so that every operation rounds to float as in C).
SIGMA, RHO, BETA = 10.0, 28.0, 8.0 / 3.0


def lorenz(t, y):
    return [SIGMA * (y[1] - y[0]), y[0] * (RHO - y[2]) - y[1], y[0] * y[1] - BETA * y[2]]


F32 = np.float32
SIGMA32, RHO32, BETA32 = F32(10), F32(28), F32(8) / F32(3)


def lorenz32(t, y):
    return [SIGMA32 * (y[1] - y[0]), y[0] * (RHO32 - y[2]) - y[1], y[0] * y[1] - BETA32 * y[2]]


# The same in C, as compiled right-hand sides with the C interface's signature.
C_SOURCE = r"""
#define LORENZ(T, NAME)                                                     \
    void NAME(T t, const T* y, T* dydx, void* user_data) {                   \
        (void)t; (void)user_data;                                            \
        const T sigma = 10, rho = 28, beta = (T)8 / (T)3;                    \
        dydx[0] = sigma * (y[1] - y[0]);                                     \
        dydx[1] = y[0] * (rho - y[2]) - y[1];                                \
        dydx[2] = y[0] * y[1] - beta * y[2];                                 \
    }
LORENZ(double, lorenz_d)
LORENZ(float, lorenz_f)
/* y' = -k y with k in user_data */
void decay_d(double t, const double* y, double* dydx, void* user_data) {
    (void)t;
    dydx[0] = -*(const double*)user_data * y[0];
}
"""


@pytest.fixture(scope="session")
def clib(tmp_path_factory):
    """The C right-hand sides, compiled into a shared library (skipped without a C compiler)."""
    cc = shutil.which(os.environ.get("CC", "cc")) or shutil.which("gcc")
    if cc is None:
        pytest.skip("no C compiler")
    d = tmp_path_factory.mktemp("clib")
    (d / "rhs.c").write_text(C_SOURCE)
    subprocess.run([cc, "-O2", "-ffp-contract=off", "-shared", "-fPIC", "-o", str(d / "rhs.so"), str(d / "rhs.c")],
                   check=True, timeout=60)
    lib = ctypes.CDLL(str(d / "rhs.so"))
    import velquor

    return {
        "lorenz_d": velquor.signature(np.float64)(("lorenz_d", lib)),
        "lorenz_f": velquor.signature(np.float32)(("lorenz_f", lib)),
        "decay_d": velquor.signature(np.float64)(("decay_d", lib)),
        "lib": lib,
    }


def reference(dtype, rtol, atol, x2):
    """The C++ interface's results for the Lorenz run of tests/reference.cpp, as hexadecimal strings."""
    exe = os.environ.get("VELQUOR_REFERENCE")
    if not exe or not os.path.exists(exe):
        pytest.skip("VELQUOR_REFERENCE names no reference program")
    out = subprocess.run([exe, "float" if dtype == np.float32 else "double", repr(rtol), repr(atol), repr(x2)],
                         check=True, capture_output=True, text=True, timeout=60).stdout
    lines = [line.split() for line in out.splitlines()]

    def rows(kind):
        return np.array([[float.fromhex(v) for v in line[1:]] for line in lines if line[0] == kind]).reshape(-1, 4)

    return {"status": int(lines[0][1]), "nfev": int(lines[1][1]), "points": rows("point"), "events": rows("event"),
            "end": rows("end")[0]}


def same_bits(a, b):
    """Whether a and b hold the same values bit for bit (as float64, which holds every float32 exactly)."""
    a, b = np.asarray(a, dtype=np.float64), np.asarray(b, dtype=np.float64)
    return a.shape == b.shape and np.array_equal(a.view(np.uint64), b.view(np.uint64))
