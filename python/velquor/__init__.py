"""Velquor: adaptive Cash-Karp 5(4) integration of ordinary differential equations,
the same bits on every machine.

- `solve_ivp`: SciPy's ``scipy.integrate.solve_ivp``, its signature and results.
- `integrate`: the C++ interface's call, its settings, `Result` and `Samples`.
- Compiled right-hand sides (ctypes, Numba ``cfunc``) with the C signature
  of `signature`, integrated without the interpreter.
"""

from ._compiled import signature, user_data_address
from ._integrate import Result, Samples, Status, integrate

__all__ = ["integrate", "Result", "Samples", "Status", "signature", "user_data_address"]
