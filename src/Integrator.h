// The one text of the integrator's numerics: the Cash-Karp trial step, its
// error control and the driver loop, for a state type T (float or double).
//
// Every routine of the library is built from these templates: the program's
// rkck, rkstep and ODESolve, and the C++ and C interfaces. What varies
// between them is not the formulas but what surrounds them, given as policy
// types: where the trace goes (Tracer), how the error scale is found, what
// observes the accepted steps and what records samples.
//
// Conventions: each formula is written once over its leaves v(...), and
// evaluated as Checked.h says: its value is that of the formula evaluated in
// extended precision and rounded to T where it is stored. The few
// expressions left over Ext values are evaluated in extended precision
// directly; `round_to<T>` marks their roundings.
// Nothing here allocates, prints or reports: the callers own the workspace
// and turn an Outcome into their own messages.
#ifndef VELQUOR_INTEGRATOR_H
#define VELQUOR_INTEGRATOR_H

#include <cmath>
#include <cstddef>
#include <limits>
#include <type_traits>
#include <utility>

#include "CashKarp.h"
#include "Checked.h"
#include "Extended.h"
#include "StepPower.h"

namespace velquor::core {

// The derivative function of a system as the core calls it: a context and a
// plain function, so that one compiled loop serves function pointers,
// lambdas with captures and C callbacks alike. It may throw; the core keeps
// nothing that would leak.
template <class T>
struct System {
    void* context;
    void (*evaluate)(void* context, T x, const T* y, T* dydx);

    void operator()(T x, const T* y, T* dydx) const { evaluate(context, x, y, dydx); }
};

// Step control. The factors are double constants, widened to Ext so that
// they join the extended evaluation.
constexpr Ext safety = 0.9;                 // in the shrink candidate and the growth formula
constexpr Ext min_shrink = 0.1;             // a rejected step shrinks to no less than this share
constexpr double grow_threshold = 1.98e-4;  // at or below it the next step grows by max_grow
constexpr Ext max_grow = 5.0;               // growth of the next step after a very accurate one
// The exponents of errmax, -0.25 after a rejected trial and -0.2 for the
// next step, are those of StepPower.h.

// Calls of the system in one trial: stages 2 to 6.
constexpr int stages_per_trial = 5;

// Driver constants.
constexpr int default_max_steps = 10000;  // steps per call unless the caller says otherwise
constexpr Ext scale_floor = 1e-30;        // added to every component of the error scale

template <class T>
bool finite(T v) noexcept {
    return std::isfinite(v);
}

// The vectors of one trial, n values each. The sixth stage's derivative
// shares the second's vector (k2 is no longer read when k6 is evaluated),
// and the fifth-order result may be written over ystage, whose last use is
// the sixth stage.
template <class T>
struct Stages {
    T* ystage;
    T* k2;  // also k6
    T* k3;
    T* k4;
    T* k5;
};

// One Cash-Karp trial of size h from (x, y), dydx the derivative there:
// calls f five times, for stages 2 to 6 in order, then hands every
// component's fifth-order result and error estimate, each rounded to T, to
// result(i, slot, yout_i, yerr_i, evaluation), for i = 0 ... n-1, block by
// block as for_components runs it (evaluation serves result's own
// formulas), and done(start, end) after each block. before_call() runs
// before the first call of f (the trace is handed over there).
//
// The formulas: in stages 3 to 6 and in the result the bracketed sum is
// formed left to right, multiplied by h, and y added last; the error
// estimate is the sum multiplied by h; in stage 2 the coefficient is
// multiplied by h first.
template <class T, class BeforeCall, class Result, class Done>
void cash_karp_trial(const T* y, const T* dydx, int n, T x, T h, const Stages<T>& s, const System<T>& f,
                     BeforeCall&& before_call, Result&& result, Done&& done) {
    using K = cash_karp::Tableau<T>;
    T* const ystage = s.ystage;
    T* const k2 = s.k2;
    T* const k3 = s.k3;
    T* const k4 = s.k4;
    T* const k5 = s.k5;
    T* const k6 = s.k2;
    // The abscissa of a stage, x + a h.
    const auto node = [&](Ext a) { return evaluate<T>([&](auto v) { return v(x) + v(a) * v(h); }); };

    with_kernel<T>(n, [&](auto kernel) {
        constexpr Kernel k = decltype(kernel)::value;
        for_components<T, k>(n, [&](int i, int /*slot*/, auto& eval) {
            ystage[i] = eval([&](auto v) { return v(y[i]) + (v(K::b21) * v(h)) * v(dydx[i]); });
        });
        before_call();
        f(node(K::a2), ystage, k2);
        for_components<T, k>(n, [&](int i, int /*slot*/, auto& eval) {
            ystage[i] = eval([&](auto v) { return v(y[i]) + v(h) * (v(K::b31) * v(dydx[i]) + v(K::b32) * v(k2[i])); });
        });
        f(node(K::a3), ystage, k3);
        for_components<T, k>(n, [&](int i, int /*slot*/, auto& eval) {
            ystage[i] = eval([&](auto v) {
                return v(y[i]) + v(h) * (v(K::b41) * v(dydx[i]) + v(K::b42) * v(k2[i]) + v(K::b43) * v(k3[i]));
            });
        });
        f(node(K::a4), ystage, k4);
        for_components<T, k>(n, [&](int i, int /*slot*/, auto& eval) {
            ystage[i] = eval([&](auto v) {
                return v(y[i]) + v(h) * (v(K::b51) * v(dydx[i]) + v(K::b52) * v(k2[i]) + v(K::b53) * v(k3[i]) +
                                         v(K::b54) * v(k4[i]));
            });
        });
        f(node(K::a5), ystage, k5);
        for_components<T, k>(n, [&](int i, int /*slot*/, auto& eval) {
            ystage[i] = eval([&](auto v) {
                return v(y[i]) + v(h) * (v(K::b61) * v(dydx[i]) + v(K::b62) * v(k2[i]) + v(K::b63) * v(k3[i]) +
                                         v(K::b64) * v(k4[i]) + v(K::b65) * v(k5[i]));
            });
        });
        f(node(K::a6), ystage, k6);
        for_components<T, k>(
            n,
            [&](int i, int slot, auto& eval) {
                const T yout = eval([&](auto v) {
                    return v(y[i]) + v(h) * (v(K::c1) * v(dydx[i]) + v(K::c3) * v(k3[i]) + v(K::c4) * v(k4[i]) +
                                             v(K::c6) * v(k6[i]));
                });
                const T yerr = eval([&](auto v) {
                    return v(h) * (v(K::e1) * v(dydx[i]) + v(K::e3) * v(k3[i]) + v(K::e4) * v(k4[i]) +
                                   v(K::e5) * v(k5[i]) + v(K::e6) * v(k6[i]));
                });
                result(i, slot, yout, yerr, eval);
            },
            done);
    });
}

// The error scale of a component: |y| + |dydx h| + scale_floor, with h the
// step before any clamp. The driver computes it for every trial from the
// step's start instead of keeping a vector of it; the values are the same.
template <class T>
struct ScaleFromStart {
    const T* y;
    const T* dydx;
    T h;
    template <class Evaluation>
    T operator()(int i, Evaluation& eval) const {
        return eval([&](auto v) { return abs(v(y[i])) + abs(v(dydx[i]) * v(h)) + v(scale_floor); });
    }
};

// The error scale the caller supplies, one value per component.
template <class T>
struct ScaleFromArray {
    const T* yscale;
    template <class Evaluation>
    T operator()(int i, Evaluation& /*eval*/) const {
        return yscale[i];
    }
};

enum class StepOutcome {
    accepted,
    underflow,  // the step no longer moves x, or can no longer shrink
};

// The input and output of one controlled step.
template <class T>
struct StepState {
    T x;                       // in: start; out: advanced by hdid when accepted
    T hdid = 0;                // out: step taken
    T hnext = 0;               // out: next step proposed
    bool finite_state = true;  // out: every component of the new state is finite
    int trials = 0;            // out: trials made, each with five calls of f
};

// One error-controlled step from (st.x, y): tries h and shrinks it until the
// largest scaled error is at most tol. On acceptance the new state is in
// ynew (which may be s.ystage) and st holds x, hdid and hnext; y is not
// written. On underflow nothing but the trace and the stage vectors has
// changed. trace gets an errmax line per trial and is handed over before
// each trial's calls of f. A backward integration (negative h) shrinks
// towards zero by magnitude; `backward` false keeps the forward rule for
// any sign, as the routine rkstep has it.
template <class T, class Tracer, class Scale>
StepOutcome controlled_step(const T* y, const T* dydx, int n, StepState<T>& st, T h, T tol, const Scale& scale, T* ynew,
                            const Stages<T>& s, const System<T>& f, Tracer& trace, bool backward) {
    T errmax = 0;
    bool finite_state = true;
    for (;;) {
        ++st.trials;
        // The largest scaled error; a ratio that is not a number never wins.
        // The ratios of a block of components are taken when the block is
        // done.
        errmax = 0;
        finite_state = true;
        T ratios[component_block];
        cash_karp_trial(
            y, dydx, n, st.x, h, s, f, [&] { trace.handover(); },
            [&](int i, int slot, T yout, T yerr, auto& eval) {
                ynew[i] = yout;
                ratios[slot] = std::fabs(quotient(yerr, scale(i, eval)));
            },
            [&](int start, int end) {
                for (int i = start; i < end; ++i) {
                    finite_state = finite_state && finite(ynew[i]);
                    const T r = ratios[i - start];
                    if (r > errmax) {
                        errmax = r;
                    }
                }
            });
        trace.errmax(errmax);
        errmax = quotient(errmax, tol);
        if (errmax <= 1) {
            break;
        }
        // Rejected (or not a number): shrink, but to no less than a tenth.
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
    st.finite_state = finite_state;
    return StepOutcome::accepted;
}

// What ended a driver call.
enum class DriveStatus {
    reached,
    step_underflow,
    step_below_hmin,
    step_limit,
    non_finite_state,
};

// The problem of one driver call. The first step is at most the interval:
// h0 is already clamped by the caller and carries the direction's sign.
template <class T>
struct Problem {
    System<T> f;
    int n;
    T x1;
    T x2;
    T tol;
    T h0;
    T hmin;  // a proposed step of at most this magnitude ends the call
    int max_steps;
};

// The first step of an integration from x1 to x2: hstart (whose sign is the
// direction's), but no longer than the interval.
template <class T>
T first_step(T x1, T x2, T hstart) {
    const Ext span = x2 - ext(x1);
    return abs(ext(hstart)) > abs(span) ? round_to<T>(span) : hstart;
}

// The driver's working vectors, 7 n values in all, owned by the caller.
template <class T>
struct DriveVectors {
    T* y;  // in: the state at x1
    T* dydx;
    Stages<T> stages;  // ystage holds each trial's new state
    static constexpr int count = 7;

    // Lays the vectors out in one block of count * n values.
    static DriveVectors in(T* block, int n) {
        const auto v = [&](int k) { return block + static_cast<std::size_t>(k) * static_cast<std::size_t>(n); };
        return {v(0), v(1), {v(2), v(3), v(4), v(5), v(6)}};
    }
};

// What the driver leaves: where it stopped and with which steps.
template <class T>
struct DriveResult {
    DriveStatus status = DriveStatus::reached;
    T x = 0;               // the last accepted point (x1 if none)
    const T* y = nullptr;  // the state there, in one of the working vectors
    T hdid = 0;            // the last step taken (0 if none)
    T hnext = 0;           // the step proposed after it (h0 if none)
    T hplanned = 0;        // the last step as planned, before any clamp at x2
    T htried = 0;          // the last step as first tried, after the clamp
    int nok = 0;
    int nbad = 0;
    long evaluations = 0;  // calls of f
};

// Policy types of the driver: each has the members the loop calls, and the
// empty ones compile away.
struct NoTrace {
    void step_number(int /*nstep*/) {}
    void handover() {}
    template <class T>
    void errmax(T /*errmax*/) {}
    template <class T>
    void point(T /*x*/, const T* /*y*/, int /*n*/) {}
    template <class T>
    void step_sizes(T /*hdid*/, T /*hnext*/, Ext /*x_minus_x2*/) {}
    void driver_message(const char* /*text*/) {}
};

struct NoObserver {
    template <class T>
    void operator()(T /*x*/, const T* /*y*/, T /*h*/) {}
};

struct NoSamples {
    template <class T>
    void start(T /*x*/, bool /*backward*/) {}
    template <class T>
    void step_start(T /*x*/, const T* /*y*/) {}
    template <class T>
    void end(T /*x*/, const T* /*y*/) {}
};

// The driver: integrates p from x1 towards x2, the state starting in v.y.
// Before each step: the step number, the derivative, a sample of the step's
// start, the clamp at x2; then a controlled step, its trace, its count and
// the end tests. observe(x, y, hdid) follows every accepted step (and the
// start, with h = 0); samples sees the step starts and the end point.
// 'trace.driver_message' gets the driver's own failure texts, which the
// program prints with the trace.
template <class T, class Tracer, class Observer, class Samples>
DriveResult<T> drive(const Problem<T>& p, DriveVectors<T> v, Tracer& trace, Observer& observe, Samples& samples) {
    const int n = p.n;
    const bool backward = p.x2 < p.x1;
    // Where a difference d = (some x) - x2 lies in the direction of
    // integration: beyond x2, or at or beyond it.
    const auto beyond = [&](Ext d) { return backward ? d < 0 : d > 0; };
    const auto reached = [&](Ext d) { return backward ? d <= 0 : d >= 0; };
    T* y = v.y;
    T* ynew = v.stages.ystage;

    DriveResult<T> r;
    r.x = p.x1;
    r.y = y;
    r.hnext = p.h0;
    T h = p.h0;
    StepState<T> st{p.x1};
    observe(st.x, static_cast<const T*>(y), T(0));
    samples.start(st.x, backward);

    for (int nstep = 1; nstep <= p.max_steps; ++nstep) {
        trace.step_number(nstep);
        trace.handover();
        ++r.evaluations;
        p.f(st.x, y, v.dydx);
        samples.step_start(st.x, static_cast<const T*>(y));
        // The scale uses the step before this step's clamp.
        const ScaleFromStart<T> scale{y, v.dydx, h};
        r.hplanned = h;
        if (beyond(st.x + ext(h) - p.x2)) {
            h = evaluate<T>([&](auto v) { return v(p.x2) - v(st.x); });
        }

        r.htried = h;
        const T xstart = st.x;
        st.trials = 0;
        const StepOutcome outcome =
            controlled_step(y, v.dydx, n, st, h, p.tol, scale, ynew, v.stages, p.f, trace, backward);
        r.evaluations += stages_per_trial * static_cast<long>(st.trials);
        if (outcome != StepOutcome::accepted) {
            r.status = DriveStatus::step_underflow;
            return r;
        }
        // The new state becomes the current one; the old stays in what is
        // now ystage until the next trial.
        std::swap(y, ynew);
        v.stages.ystage = ynew;

        trace.point(st.x, static_cast<const T*>(y), n);
        trace.step_sizes(st.hdid, st.hnext, st.x - ext(p.x2));
        if (st.hdid == h) {
            ++r.nok;
        } else {
            ++r.nbad;
        }

        if (!st.finite_state) {
            // The last accepted point with a finite state is the one before.
            r.status = DriveStatus::non_finite_state;
            r.x = xstart;
            r.y = ynew;
            trace.driver_message("Non-finite state in ODESolve\n");
            return r;
        }
        r.x = st.x;
        r.y = y;
        r.hdid = st.hdid;
        r.hnext = st.hnext;
        if constexpr (!std::is_same_v<Observer, NoObserver>) {
            trace.handover();  // the caller's code never runs with a line half written
            observe(st.x, static_cast<const T*>(y), st.hdid);
        }

        if (reached(st.x - ext(p.x2))) {
            samples.end(st.x, static_cast<const T*>(y));
            return r;
        }
        if ((backward ? -st.hnext : st.hnext) <= p.hmin) {
            r.status = DriveStatus::step_below_hmin;
            trace.driver_message("Step size below hmin in ODESolve\n");
            return r;
        }
        h = st.hnext;
    }
    r.status = DriveStatus::step_limit;
    trace.driver_message("Too many steps in ODESolve\n");
    return r;
}

}  // namespace velquor::core

#endif  // VELQUOR_INTEGRATOR_H
