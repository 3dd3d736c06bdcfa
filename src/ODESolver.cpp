// The Cash-Karp step, its error control and the integration driver.
//
// Formulas are written over floats and Ext constants, so each one is
// evaluated in extended precision; `to_float` marks every rounding.
#include "ODESolver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <limits>

#include "CashKarp.h"
#include "Extended.h"
#include "LineWriter.h"
#include "Scratch.h"

namespace {

using velquor::abs;
using velquor::ext;
using velquor::Ext;
using velquor::LineWriter;
using velquor::Scratch;
using velquor::to_double;
using velquor::to_float;

// Step control. The factors are double constants, widened to Ext so that
// they join the extended evaluation.
constexpr Ext safety = 0.9;                 // in the shrink candidate and the growth formula
constexpr double shrink_exp = -0.25;        // exponent of errmax after a rejected trial
constexpr Ext min_shrink = 0.1;             // a rejected step shrinks to no less than this share
constexpr double grow_exp = -0.2;           // exponent of errmax for the next step
constexpr double grow_threshold = 1.98e-4;  // at or below it the next step grows by max_grow
constexpr Ext max_grow = 5.0;               // growth of the next step after a very accurate one

// Driver limits.
constexpr int max_steps = 10000;    // steps per call of ODESolve
constexpr Ext scale_floor = 1e-30;  // added to every component of the error scale

// errmax^exponent by the double-precision power function.
Ext power(float errmax, double exponent) { return ext(std::pow(static_cast<double>(errmax), exponent)); }

// A caller's error: reported in one line on standard error.
void report_invalid(const char* routine, const char* what) {
    std::fprintf(stderr, "Invalid argument in %s: %s\n", routine, what);
}

bool finite(float v) { return std::isfinite(v); }

// A tolerance the error test can divide by.
bool valid_tolerance(float tol) { return tol > 0.0F && finite(tol); }

// Writes a failure message on standard error, after the trace text of the
// step so far, so that the two streams keep their order.
void report(LineWriter& trace, const char* message) {
    trace.flush();
    std::fputs(message, stderr);
}

// One Cash-Karp step (see rkck). Returns false when the scratch vectors
// cannot be allocated (the caller reports it); yout and yerr are then not
// written.
bool cash_karp(const float* y, const float* dydx, int n, float x, float h, float* yout, float* yerr, DerivFunc rhs) {
    using namespace velquor::cash_karp;

    const Scratch scratch(n, 6);
    if (!scratch.ok()) {
        return false;
    }
    float* const ystage = scratch.vec(0);
    float* const k2 = scratch.vec(1);
    float* const k3 = scratch.vec(2);
    float* const k4 = scratch.vec(3);
    float* const k5 = scratch.vec(4);
    float* const k6 = scratch.vec(5);

    for (int i = 0; i < n; ++i) {
        ystage[i] = to_float(y[i] + (b21 * h) * dydx[i]);
    }
    rhs(to_float(x + a2 * h), ystage, k2);
    for (int i = 0; i < n; ++i) {
        ystage[i] = to_float(y[i] + h * (b31 * dydx[i] + b32 * k2[i]));
    }
    rhs(to_float(x + a3 * h), ystage, k3);
    for (int i = 0; i < n; ++i) {
        ystage[i] = to_float(y[i] + h * (b41 * dydx[i] + b42 * k2[i] + b43 * k3[i]));
    }
    rhs(to_float(x + a4 * h), ystage, k4);
    for (int i = 0; i < n; ++i) {
        ystage[i] = to_float(y[i] + h * (b51 * dydx[i] + b52 * k2[i] + b53 * k3[i] + b54 * k4[i]));
    }
    rhs(to_float(x + a5 * h), ystage, k5);
    for (int i = 0; i < n; ++i) {
        ystage[i] = to_float(y[i] + h * (b61 * dydx[i] + b62 * k2[i] + b63 * k3[i] + b64 * k4[i] + b65 * k5[i]));
    }
    rhs(to_float(x + a6 * h), ystage, k6);
    for (int i = 0; i < n; ++i) {
        yout[i] = to_float(y[i] + h * (c1 * dydx[i] + c3 * k3[i] + c4 * k4[i] + c6 * k6[i]));
    }
    for (int i = 0; i < n; ++i) {
        yerr[i] = to_float(h * (e1 * dydx[i] + e3 * k3[i] + e4 * k4[i] + e5 * k5[i] + e6 * k6[i]));
    }
    return true;
}

}  // namespace

void rkck(const float* y, const float* dydx, int n, float x, float h, float* yout, float* yerr, DerivFunc rhs) {
    const bool vectors = n == 0 || (y != nullptr && dydx != nullptr && yout != nullptr && yerr != nullptr);
    const char* const invalid = n < 0            ? "n is negative"
                                : !vectors       ? "y, dydx, yout or yerr is null"
                                : rhs == nullptr ? "rhs is null"
                                                 : nullptr;
    if (invalid == nullptr && cash_karp(y, dydx, n, x, h, yout, yerr, rhs)) {
        return;
    }
    if (invalid != nullptr) {
        report_invalid("rkck", invalid);
        if (n <= 0 || !vectors) {
            return;  // nothing that could be written
        }
    } else {
        std::fputs("Out of memory in rkck\n", stderr);
    }
    // A result that no error test accepts.
    for (int i = 0; i < n; ++i) {
        yout[i] = y[i];
        yerr[i] = std::numeric_limits<float>::infinity();
    }
}

namespace {

// rkstep, adding its errmax lines to trace, which is handed to the stream
// before any message on standard error and otherwise left to the caller.
int controlled_step(float* y, const float* dydx, int n, float* x, float h, float tol, const float* yscale, float* hdid,
                    float* hnext, DerivFunc rhs, LineWriter& trace) {
    const Scratch scratch(n, 2);
    if (!scratch.ok()) {
        report(trace, "Out of memory in rkstep\n");
        return 1;
    }
    float* const ynew = scratch.vec(0);
    float* const yerr = scratch.vec(1);

    float errmax = 0.0F;
    for (;;) {
        if (!cash_karp(y, dydx, n, *x, h, ynew, yerr, rhs)) {
            report(trace, "Out of memory in rkck\n");
            return 1;
        }
        // The largest scaled error; a ratio that is not a number never wins.
        errmax = 0.0F;
        for (int i = 0; i < n; ++i) {
            const float r = to_float(abs(ext(yerr[i]) / yscale[i]));
            if (r > errmax) {
                errmax = r;
            }
        }
        trace.text("errmax: ").fixed(static_cast<double>(errmax)).text("\n");
        errmax = to_float(ext(errmax) / tol);
        if (errmax <= 1.0F) {
            break;
        }
        // Rejected (or not a number): shrink, but to no less than a tenth.
        const float candidate = to_float(safety * h * power(errmax, shrink_exp));
        const float floor = to_float(min_shrink * h);
        const float shrunk = candidate >= floor ? candidate : floor;
        // The step must get smaller with every rejection, or the trials would
        // repeat for ever: a step that is not finite, or one at the bottom of
        // the subnormal range, where rounding gives back the same step,
        // underflows as surely as one that no longer moves x.
        const bool smaller = abs(ext(shrunk)) < abs(ext(h));
        h = shrunk;
        if (!smaller || to_float(ext(*x) + h) == *x) {
            report(trace, "underflow in rkstep\n");
            return 1;
        }
    }

    *hnext = errmax > grow_threshold ? to_float(safety * h * power(errmax, grow_exp)) : to_float(max_grow * h);
    *hdid = h;
    *x = to_float(ext(*x) + h);
    for (int i = 0; i < n; ++i) {
        y[i] = ynew[i];
    }
    return 0;
}

// What is wrong with the arguments of an ODESolve call, or nullptr.
const char* odesolve_argument_error(const float* ystate, int n, float x1, float x2, float tol, float hstart,
                                    const int* nok, const int* nbad, DerivFunc rhs, const float* xs, float* const* ys,
                                    const int* nrec, int maxrec) {
    if (n < 0) {
        return "n is negative";
    }
    if (maxrec < 0) {
        return "maxrec is negative";
    }
    if (rhs == nullptr) {
        return "rhs is null";
    }
    if (nok == nullptr || nbad == nullptr || nrec == nullptr) {
        return "nok, nbad or nrec is null";
    }
    if (n > 0 && ystate == nullptr) {
        return "ystate is null";
    }
    if (maxrec > 0 && (xs == nullptr || (n > 0 && ys == nullptr) ||
                       std::any_of(ys, ys + n, [](const float* row) { return row == nullptr; }))) {
        return "xs or ys is null with maxrec > 0";
    }
    if (!finite(x1) || !finite(x2)) {
        return "x1 or x2 is not finite";
    }
    if (x2 < x1) {
        return "x2 is below x1";
    }
    if (!finite(to_float(x2 - ext(x1)))) {
        return "x2 - x1 overflows";
    }
    if (!finite(hstart)) {
        return "hstart is not finite";
    }
    if (!valid_tolerance(tol)) {
        return "tol is not positive and finite";
    }
    return nullptr;
}

// What is wrong with the arguments of an rkstep call, or nullptr.
const char* rkstep_argument_error(const float* y, const float* dydx, int n, const float* x, float tol,
                                  const float* yscale, const float* hdid, const float* hnext, DerivFunc rhs) {
    if (n < 0) {
        return "n is negative";
    }
    if (rhs == nullptr) {
        return "rhs is null";
    }
    if (x == nullptr || hdid == nullptr || hnext == nullptr) {
        return "x, hdid or hnext is null";
    }
    if (n > 0 && (y == nullptr || dydx == nullptr || yscale == nullptr)) {
        return "y, dydx or yscale is null";
    }
    if (!valid_tolerance(tol)) {
        return "tol is not positive and finite";
    }
    return nullptr;
}

}  // namespace

int rkstep(float* y, const float* dydx, int n, float* x, float h, float tol, const float* yscale, float* hdid,
           float* hnext, DerivFunc rhs) {
    const char* const invalid = rkstep_argument_error(y, dydx, n, x, tol, yscale, hdid, hnext, rhs);
    if (invalid != nullptr) {
        report_invalid("rkstep", invalid);
        return 1;
    }
    LineWriter trace(stdout);  // handed over at the latest when it goes out of scope
    return controlled_step(y, dydx, n, x, h, tol, yscale, hdid, hnext, rhs, trace);
}

// One loop over the steps, in the order of the algorithm, with its exits where they occur.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
int ODESolve(float* ystate, int n, float x1, float x2, float tol, float hstart, float hmin, int* nok, int* nbad,
             DerivFunc rhs, float* xs, float** ys, float dxsample, int* nrec, int maxrec) {
    for (int* const count : {nok, nbad, nrec}) {
        if (count != nullptr) {
            *count = 0;
        }
    }
    const char* const invalid =
        odesolve_argument_error(ystate, n, x1, x2, tol, hstart, nok, nbad, rhs, xs, ys, nrec, maxrec);
    if (invalid != nullptr) {
        report_invalid("ODESolve", invalid);
        return 1;
    }

    const Scratch work(n, 3);
    if (!work.ok()) {
        std::fputs("Out of memory in ODESolve\n", stderr);
        return 1;
    }
    float* const yscale = work.vec(0);
    float* const y = work.vec(1);
    float* const dydx = work.vec(2);

    float x = x1;
    float h = hstart;
    for (int i = 0; i < n; ++i) {
        y[i] = ystate[i];
    }

    const auto record = [&](float xsample) {
        xs[*nrec] = xsample;
        for (int i = 0; i < n; ++i) {
            ys[i][*nrec] = y[i];
        }
        ++*nrec;
    };

    // Placed so that the first step records its start whenever that lies at
    // least dxsample beyond it.
    float xlast = x;
    if (maxrec != 0) {
        xlast = to_float(x - ext(2.0 * static_cast<double>(dxsample)));
    }

    // The trace of a step goes to standard output in one write at its end,
    // or before a message on standard error.
    LineWriter trace(stdout);
    for (int nstep = 1; nstep <= max_steps; ++nstep) {
        trace.integer(nstep).text("\n");
        rhs(x, y, dydx);
        // The scale uses the step before this step's clamp.
        for (int i = 0; i < n; ++i) {
            yscale[i] = to_float(abs(ext(y[i])) + abs(dydx[i] * ext(h)) + scale_floor);
        }
        if (maxrec > 0 && *nrec < maxrec - 1 && x - ext(xlast) >= dxsample) {
            record(x);
            xlast = x;
        }
        if (x + ext(h) - x2 > 0) {
            h = to_float(x2 - ext(x));
        }

        float hdid = 0.0F;
        float hnext = 0.0F;
        if (controlled_step(y, dydx, n, &x, h, tol, yscale, &hdid, &hnext, rhs, trace) != 0) {
            return 1;  // rkstep has reported why
        }

        trace.fixed(static_cast<double>(x)).text(", ");
        for (int i = 0; i < n; ++i) {
            trace.fixed(static_cast<double>(y[i])).text(", ");
        }
        trace.text("\nhdid: ").fixed(static_cast<double>(hdid)).text(" hnext: ").fixed(static_cast<double>(hnext));
        trace.text(" x-x2: ").fixed(to_double(x - ext(x2))).text("\n").flush();

        if (hdid == h) {
            ++*nok;
        } else {
            ++*nbad;
        }

        if (x - ext(x2) >= 0) {
            for (int i = 0; i < n; ++i) {
                ystate[i] = y[i];
            }
            if (maxrec > 0) {
                record(x);
            }
            return 0;
        }
        if (hnext <= hmin) {
            std::printf("Step size below hmin in ODESolve\n");
            std::fputs("Step size below hmin in ODESolve\n", stderr);
            return 1;
        }
        h = hnext;
    }
    std::printf("Too many steps in ODESolve\n");
    std::fputs("Too many steps in ODESolve\n", stderr);
    return 1;
}
