// The built-in test system of Velquor.
#ifndef VELQUOR_ODE_H
#define VELQUOR_ODE_H

// The damped linear oscillator y'' + 0.2 y' + y = 0 as two first-order
// equations: dydx[0] = y[1], dydx[1] = -0.2 y[1] - y[0]. A DerivFunc for
// n = 2; x is not used.
void ODE_1(float x, const float* y, float* dydx);

#endif  // VELQUOR_ODE_H
