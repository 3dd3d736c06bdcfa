"""Velquor: adaptive Cash-Karp 5(4) integration of ordinary differential equations,
the same bits on every machine.

- `solve_ivp`: SciPy's ``scipy.integrate.solve_ivp``, its signature and
  results: ``from velquor import solve_ivp`` in a SciPy script.
- `integrate`: the C++ interface's call, its settings, `Result` and `Samples`.
- `ensemble`: many members of one system at once, on this machine's threads
  or on a Dask cluster, the same bits however they are split.
- Compiled right-hand sides (ctypes, Numba ``cfunc``) with the C signature
  of `signature`, integrated without the interpreter.
"""

from ._compiled import signature, user_data_address
from ._ensemble import EnsembleResult, LibraryMembers, NumbaMembers, ensemble, local_cluster, member_signature
from ._integrate import Direction, ErrorControl, Result, Samples, Status, integrate
from ._ivp import METHODS, OdeResult, OdeSolution, solve_ivp

__all__ = ["solve_ivp", "OdeResult", "OdeSolution", "METHODS", "integrate", "Result", "Samples", "Status", "ErrorControl", "Direction",
           "signature", "user_data_address", "ensemble", "EnsembleResult", "member_signature", "NumbaMembers",
           "LibraryMembers", "local_cluster"]
__version__ = "1.0.0"
