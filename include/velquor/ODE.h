// The built-in test system of Velquor.
#ifndef VELQUOR_ODE_H
#define VELQUOR_ODE_H

#include <velquor/export.h>

// The damped linear oscillator y'' + 0.2 y' + y = 0 as two first-order
// equations: dydx[0] = y[1], dydx[1] = -0.2 y[1] - y[0]. A DerivFunc for
// n = 2; x is not used, and y is only read.
VELQUOR_API void ODE_1(float x, float* y, float* dydx);

#endif  // VELQUOR_ODE_H
