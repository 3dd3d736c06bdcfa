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
#ifndef VELQUOR_ODESOLVER_H
#define VELQUOR_ODESOLVER_H

// The derivative function of a system of n equations: reads y[0..n-1] at x
// and writes dy/dx into dydx[0..n-1]. The function knows its own n.
using DerivFunc = void (*)(float x, const float* y, float* dydx);

// One Cash-Karp step of size h from (x, y), with dydx the derivative there.
// Writes the fifth-order state at x + h into yout and, per component, the
// difference of the fifth- and fourth-order results into yerr. Calls rhs five
// times; reads y and dydx only. If its scratch memory cannot be had, it
// reports that on standard error and writes yout = y and yerr = infinity, so
// that no error test accepts the step. A negative n, a null rhs or a null
// vector is a caller's error, reported the same way ("Invalid argument in
// rkck: ..."); yout and yerr then get that result too where they can be
// written.
void rkck(const float* y, const float* dydx, int n, float x, float h, float* yout, float* yerr,
          DerivFunc rhs);

// One error-controlled step: tries h, shrinks it until the largest error
// |yerr[i] / yscale[i]| is at most tol, and prints "errmax: %f" for every
// trial. On success (0) advances *x by *hdid, replaces y with the new state and
// proposes *hnext. On failure (1: the step underflowed against *x, or no
// scratch memory) y, *x, *hdid and *hnext are left as they were. Every
// rejection makes the step smaller, so the trials end: a step that can no
// longer shrink (one that is not finite, or the smallest subnormal) fails as
// an underflow. A caller's error also gives 1, with one line on standard
// error: a negative n, a null rhs or pointer, a null vector for n > 0, or a
// tol that is not positive and finite.
int rkstep(float* y, const float* dydx, int n, float* x, float h, float tol, const float* yscale,
           float* hdid, float* hnext, DerivFunc rhs);

// Integrates from x1 to x2 >= x1, starting from ystate and the step hstart,
// and prints a trace of every step on standard output. Records into xs and
// ys[0..n-1] (capacity maxrec each; 0 turns recording off) the starts of steps
// at least dxsample apart, then the end point. Counts steps taken at the size
// tried in *nok and reduced ones in *nbad.
// Result 0: x2 reached, ystate holds the state there. Result 1: a step
// underflowed, a proposed step was at or below hmin, 10000 steps did not
// reach x2, or no memory; ystate is untouched, and *nok, *nbad, *nrec and the
// samples recorded so far stay valid. A caller's error is reported in one
// line on standard error ("Invalid argument in ODESolve: ...") and gives 1
// before anything is integrated: a negative n or maxrec, a null rhs, count
// pointer or ystate, null sample storage with maxrec > 0, x1 or x2 not finite,
// x2 below x1 or x2 - x1 beyond the float range, hstart not finite, or tol
// not positive and finite.
int ODESolve(float* ystate, int n, float x1, float x2, float tol, float hstart, float hmin, int* nok,
             int* nbad, DerivFunc rhs, float* xs, float** ys, float dxsample, int* nrec, int maxrec);

#endif  // VELQUOR_ODESOLVER_H
