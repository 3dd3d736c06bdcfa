"""Compiled right-hand sides: ctypes function pointers and Numba cfuncs.

A compiled system has the C interface's signature::

    void f(double t, const double* y, double* dydx, void* user_data);  /* float64 */
    void f(float t, const float* y, float* dydx, void* user_data);     /* float32 */

It reads the n values of ``y`` and writes the n values of ``dydx``; n is
the caller's to know (a constant of the function, or in ``user_data``).
"""

import ctypes

import numpy as np

__all__ = ["signature", "system_address", "user_data_address"]


def signature(dtype):
    """The ctypes prototype of a compiled system for `dtype` (float32 or float64).

    Examples
    --------
    >>> import ctypes, numpy as np
    >>> import velquor
    >>> proto = velquor.signature(np.float64)
    >>> proto._argtypes_[0] is ctypes.c_double
    True
    """
    c = ctypes.c_float if np.dtype(dtype) == np.float32 else ctypes.c_double
    return ctypes.CFUNCTYPE(None, c, ctypes.POINTER(c), ctypes.POINTER(c), ctypes.c_void_p)


def _argtypes(fun):
    """The argument and result types of a compiled function, or None if `fun` is not one."""
    if hasattr(fun, "address") and hasattr(fun, "ctypes"):  # a Numba cfunc
        proto = fun.ctypes
        return proto.argtypes, proto.restype, fun.address
    if isinstance(fun, ctypes._CFuncPtr):  # a ctypes function pointer
        return fun.argtypes, fun.restype, ctypes.cast(fun, ctypes.c_void_p).value
    return None


def system_address(fun, dtype):
    """The address of `fun` if it is a compiled system for `dtype`, else 0.

    Raises ValueError if `fun` is compiled with another signature.
    """
    found = _argtypes(fun)
    if found is None:
        return 0
    argtypes, restype, address = found
    c = ctypes.c_float if np.dtype(dtype) == np.float32 else ctypes.c_double
    expected = [c, ctypes.POINTER(c), ctypes.POINTER(c), ctypes.c_void_p]
    if argtypes is None or [a for a in argtypes] != expected or restype is not None or not address:
        name = "float" if c is ctypes.c_float else "double"
        raise ValueError(
            f"a compiled fun for {np.dtype(dtype).name} must be "
            f"void f({name} t, const {name}* y, {name}* dydx, void* user_data) "
            f"with its argtypes set (velquor.signature({np.dtype(dtype).name}))"
        )
    return address


def user_data_address(user_data):
    """The address handed to a compiled system as its user data.

    None: 0 (NULL); an int: itself; a NumPy array: its data (the caller keeps
    the array alive for the call); a ctypes object or pointer: its address.
    """
    if user_data is None:
        return 0
    if isinstance(user_data, int):
        return user_data
    if isinstance(user_data, np.ndarray):
        return user_data.ctypes.data
    if isinstance(user_data, (ctypes._Pointer, ctypes.c_void_p)):
        return ctypes.cast(user_data, ctypes.c_void_p).value or 0
    try:
        return ctypes.addressof(user_data)
    except TypeError:
        raise ValueError("user_data must be None, an int address, a NumPy array or a ctypes object") from None
