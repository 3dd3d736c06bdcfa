// Adaptive integration of systems of ordinary differential equations with the
// embedded Runge-Kutta pair of Cash and Karp: a fifth-order step with a
// fourth-order error estimate, step rejection and growth, and a driver that
// integrates over an interval, records samples and prints a step trace.
//
// All values are single precision; every expression is evaluated with a
// 64-bit significand and rounded to float where it is stored, so a run gives
// the same numbers, bit for bit, wherever it is built. Routines return 0 on
// success and 1 on failure, having written one line about the failure to
// standard error (the driver's own failures also to standard output).
//
// These are the program's routines, with their parameter lists; the C++
// interface <velquor/velquor.hpp> and the C interface <velquor/velquor.h>
// offer the same integrator with named settings, user data, a result on
// every outcome, double precision and no output unless asked. A message on
// standard error always follows everything printed on standard output
// before it (standard output is flushed first).
#ifndef VELQUOR_ODESOLVER_H
#define VELQUOR_ODESOLVER_H

#include <velquor/export.h>

// Every routine takes plain arrays of n floats owned by the caller and keeps no
// pointer to them after it returns; its scratch memory is its own and is
// released on every path.

// The derivative function of a system of n equations: reads y[0..n-1] at x
// and writes dy/dx into dydx[0..n-1]. The function knows its own n. It may
// not write y: the integrator hands it its own vectors.
using DerivFunc = void (*)(float x, float* y, float* dydx);

// One Cash-Karp step of size h from (x, y), with dydx the derivative there; calls rhs five times.
// Reads y and dydx only. Writes yout: the fifth-order state at x + h; yerr: fifth- minus fourth-order result.
// yout and yerr may lie over any part of y and dydx, but not over each other.
// No scratch memory, or a caller's error (negative n, null rhs or vector, yout and yerr overlapping): one
// line on standard error, and yout = y and yerr = infinity where they can be written, which no error test
// accepts.
VELQUOR_API void rkck(const float* y, const float* dydx, int n, float x, float h, float* yout, float* yerr,
                      DerivFunc rhs);

// One error-controlled step from (*x, y): tries h and shrinks it until max |yerr[i] / yscale[i]| <= tol,
// printing "errmax: %f" for every trial. Reads dydx, yscale. Result 0: *x advanced by *hdid, y the new
// state, *hnext the next step proposed (h = 0 is accepted at once and goes nowhere; a trial with an error
// estimate or new component that is not finite is rejected, and printed as "errmax: inf"). Result 1, with
// one line on standard error: the step underflowed against *x (also a step at the bottom of the subnormal
// range, which can no longer shrink), no scratch memory, or a caller's error ("Invalid argument in
// rkstep: ...": negative n, null rhs or pointer, h NaN or infinite, tol not positive and finite); y, *x,
// *hdid and *hnext are then left as they were.
VELQUOR_API int rkstep(float* y, const float* dydx, int n, float* x, float h, float tol, const float* yscale,
                       float* hdid, float* hnext, DerivFunc rhs);

// Integrates from x1 to x2 >= x1, from ystate and the first step hstart (cut to x2 - x1 if longer), with a
// trace of every step on standard output, handed to the stream before every call of rhs. Writes *nok and
// *nbad (steps taken at the size tried, and reduced) and *nrec samples into xs and ys[0..n-1] (maxrec each,
// the last one kept for the end point; 0 records none): the starts of steps at least dxsample apart, then
// the end point. Allocates once, before the first step.
// Result 0: x2 reached, ystate holds the state there. Result 1 (a step underflowed, a proposed step was at
// or below hmin, 10000 steps did not reach x2, or no memory; reported in one line): ystate is untouched, and *nok,
// *nbad, *nrec and the samples recorded so far stay valid. A caller's error gives 1 before anything is integrated, with
// "Invalid argument in ODESolve: ..." on standard error: a negative n or maxrec, a null rhs, count pointer or ystate,
// null sample storage with maxrec > 0, ystate over xs or a row of ys, x1 or x2 not finite, x2 below x1 or x2 - x1
// beyond the float range, hstart not finite, negative, or zero with x2 > x1, tol not positive and finite, hmin NaN, or
// (with maxrec > 0) dxsample negative or NaN.
VELQUOR_API int ODESolve(float* ystate, int n, float x1, float x2, float tol, float hstart, float hmin, int* nok,
                         int* nbad, DerivFunc rhs, float* xs, float** ys, float dxsample, int* nrec, int maxrec);

#endif  // VELQUOR_ODESOLVER_H
