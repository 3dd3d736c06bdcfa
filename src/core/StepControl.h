// The step control: one error-controlled step, which tries a step size,
// shrinks it until the largest scaled error is within the tolerance and
// proposes the next one.
#ifndef VELQUOR_CORE_STEPCONTROL_H
#define VELQUOR_CORE_STEPCONTROL_H

#include <cmath>
#include <limits>

#include "core/System.h"
#include "core/Trial.h"
#include "numeric/Checked.h"
#include "numeric/Extended.h"
#include "numeric/StepPower.h"

namespace velquor::core {

// Step control. The factors are double constants, widened to Ext so that
// they join the extended evaluation.
constexpr Ext safety = 0.9;                 // in the shrink candidate and the growth formula
constexpr Ext min_shrink = 0.1;             // a rejected step shrinks to no less than this share
constexpr double grow_threshold = 1.98e-4;  // at or below it the next step grows by max_grow
constexpr Ext max_grow = 5.0;               // growth of the next step after a very accurate one
// The exponents of errmax, -0.25 after a rejected trial and -0.2 for the
// next step, are those of StepPower.h.

enum class StepOutcome {
    accepted,
    underflow,  // the step no longer moves x, or can no longer shrink
};

// The largest of errmax and the scaled errors ratios[0 ... count-1] of a
// block of components; a ratio that is not a number never wins. The ratio
// of a component in pending, formed from its error estimate's outer bound,
// is at least the exact one (the quotient grows with the magnitude of the
// estimate, and the scale is exact) or is infinite or not a number: it
// cannot raise the maximum when it is at most the maximum so far, and the
// component is settled otherwise, which writes its exact ratio.
template <class T, class Pending>
T largest_ratio(T errmax, T* ratios, int count, Pending& pending) {
    T bounds[component_block];
    pending.for_each([&](int slot) {
        bounds[slot] = ratios[slot];
        ratios[slot] = 0;  // out of the maximum until settled
    });
    for (int slot = 0; slot < count; ++slot) {
        if (ratios[slot] > errmax) {
            errmax = ratios[slot];
        }
    }
    pending.for_each([&](int slot) {
        if (!(bounds[slot] <= errmax)) {
            pending.settle(slot);
            errmax = ratios[slot] > errmax ? ratios[slot] : errmax;
        }
    });
    return errmax;
}

// The input and output of one controlled step.
template <class T>
struct StepState {
    T x;             // in: start; out: advanced by hdid when accepted
    T hdid = 0;      // out: step taken
    T hnext = 0;     // out: next step proposed
    int trials = 0;  // out: trials made, each with five calls of f
};

// The errmax of a trial whose error estimate or new state is not finite:
// its error is unknown, and it is rejected like one far above any tolerance,
// with the largest shrink.
template <class T>
constexpr T unknown_error = std::numeric_limits<T>::infinity();

// One error-controlled step from (st.x, y): tries h and shrinks it until the
// largest scaled error is at most tol. A trial with an error estimate or a
// component of its new state that is not finite has the errmax
// unknown_error, so an accepted step has a finite state. On acceptance the new state is in
// ynew (which may be s.ystage) and st holds x, hdid and hnext; y is not
// written. On underflow nothing but the trace and the stage vectors has
// changed. trace gets an errmax line per trial and is handed over before
// each trial's calls of f. A backward integration (negative h) shrinks
// towards zero by magnitude; `backward` false keeps the forward rule for
// any sign, as the routine rkstep has it.
template <class T, class F, class Tracer, class Scale>
StepOutcome controlled_step(const T* y, const T* dydx, int n, StepState<T>& st, T h, T tol, const Scale& scale, T* ynew,
                            const Stages<T>& s, const F& f, Tracer& trace, bool backward) {
    T errmax = 0;
    for (;;) {
        ++st.trials;
        // The largest scaled error; a ratio that is not a number (a zero
        // error over a zero scale, or a scale that is not a number) never
        // wins. The ratios of a block of components are taken when the block
        // is done, those of error estimates known only by their bounds as
        // largest_ratio says.
        errmax = 0;
        bool known = true;  // every error estimate and new component finite
        T ratios[component_block];
        unsigned finite_results[component_block];  // 1 or 0: an unsigned store keeps the loop on vectors
        cash_karp_trial(
            y, dydx, n, st.x, h, s, f, [&] { trace.handover(); },
            [&](int i, int slot, T yout, T yerr, auto& eval) {
                ynew[i] = yout;
                ratios[slot] = std::fabs(eval.quotient(yerr, scale(i, yout, eval)));
                finite_results[slot] = static_cast<unsigned>(finite(yout)) & static_cast<unsigned>(finite(yerr));
            },
            [&](int start, int end, auto& pending) {
                // An error estimate known by a bound that is not finite is
                // settled first: the bound does not tell whether the estimate
                // itself is finite (a finite bound does: the estimate is no
                // larger).
                pending.for_each([&](int slot) {
                    if (finite_results[slot] == 0) {
                        pending.settle(slot);
                    }
                });
                errmax = largest_ratio(errmax, ratios, end - start, pending);
                unsigned all_finite = 1;
                for (int slot = 0; slot < end - start; ++slot) {
                    all_finite &= finite_results[slot];
                }
                known = known && all_finite != 0;
            });
        if (!known) {
            errmax = unknown_error<T>;
        }
        trace.errmax(errmax);
        errmax = quotient(errmax, tol);
        if (errmax <= 1) {
            break;
        }
        // Rejected: shrink, but to no less than a tenth (an unknown error
        // gives a candidate of 0, so exactly a tenth).
        const double power = power_minus_quarter(errmax);
        const T candidate = evaluate<T>([&](auto v) { return v(safety) * v(h) * v(power); });
        const T floor = evaluate<T>([&](auto v) { return v(min_shrink) * v(h); });
        const bool take_candidate = backward ? candidate <= floor : candidate >= floor;
        const T shrunk = take_candidate ? candidate : floor;
        // The step must get smaller with every rejection, or the trials would
        // repeat for ever: a step that is not finite, or one at the bottom of
        // the subnormal range, where rounding gives back the same step,
        // underflows as surely as one that no longer moves x.
        const bool smaller = abs(ext(shrunk)) < abs(ext(h));
        h = shrunk;
        if (!smaller || evaluate<T>([&](auto v) { return v(st.x) + v(h); }) == st.x) {
            return StepOutcome::underflow;
        }
    }
    if (errmax > grow_threshold) {
        const double power = power_minus_fifth(errmax);
        st.hnext = evaluate<T>([&](auto v) { return v(safety) * v(h) * v(power); });
    } else {
        st.hnext = evaluate<T>([&](auto v) { return v(max_grow) * v(h); });
    }
    st.hdid = h;
    st.x = evaluate<T>([&](auto v) { return v(st.x) + v(h); });
    return StepOutcome::accepted;
}

}  // namespace velquor::core

#endif  // VELQUOR_CORE_STEPCONTROL_H
