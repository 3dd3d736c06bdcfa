// The driver: the loop over the steps of one integration from x1 to x2,
// with the clamp at the end point, the counts and the end tests, and the
// policy types that say where its trace, observations and samples go.
#ifndef VELQUOR_CORE_DRIVER_H
#define VELQUOR_CORE_DRIVER_H

#include <cstddef>
#include <type_traits>
#include <utility>

#include "core/ErrorControl.h"
#include "core/StepControl.h"
#include "core/System.h"
#include "core/Trial.h"
#include "numeric/Extended.h"

namespace velquor::core {

// Steps per call unless the caller says otherwise.
constexpr int default_max_steps = 10000;

// What ended a driver call.
enum class DriveStatus {
    reached,
    step_underflow,
    step_below_hmin,
    step_limit,
};

// The numbers of the steps of one call, 1 ... limit: next() gives the next
// one, or 0 once the limit is reached. It never counts past the limit, so
// every limit up to INT_MAX ends the loop.
class StepNumbers {
public:
    explicit StepNumbers(int limit, int taken = 0) noexcept : limit_(limit), taken_(taken) {}
    int next() noexcept { return taken_ < limit_ ? ++taken_ : 0; }

private:
    int limit_;
    int taken_;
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

    StepNumbers numbers(p.max_steps);
    while (const int nstep = numbers.next()) {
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

#endif  // VELQUOR_CORE_DRIVER_H
