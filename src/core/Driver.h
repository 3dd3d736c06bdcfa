// The driver: the loop over the steps of one integration from x1 to x2,
// with the clamp at the end point, the counts and the end tests, and the
// policy types that say where its trace, observations and samples go.
#ifndef VELQUOR_CORE_DRIVER_H
#define VELQUOR_CORE_DRIVER_H

#include <cstddef>
#include <limits>
#include <type_traits>
#include <utility>

#include "core/DenseOutput.h"
#include "core/ErrorControl.h"
#include "core/InitialStep.h"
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
    event,          // a terminal event
    output_failed,  // the dense output's recorder could not go on (no memory)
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
// h0 is already clamped by the caller and carries the direction's sign;
// with automatic_first_step it is found from the system at x1 instead. The
// members after max_steps have the routines' defaults: the step's own
// scale, no largest step. F is the system: a System<T> (a context and a
// function, as the compiled interfaces call every system), or the caller's
// callable itself, which the compiler may then inline into the stages.
template <class T, class F = System<T>>
struct Problem {
    F f;
    int n;
    T x1;
    T x2;
    T tol;  // the tolerance on the ratio of the step's own scale
    T h0;
    T hmin;  // a proposed step of at most this magnitude ends the call
    int max_steps;
    Control control = Control::step_scaled;
    Tolerances<T> tolerances = {};  // for Control::tolerances
    T max_step = std::numeric_limits<T>::infinity();
    bool automatic_first_step = false;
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
    // With a dense output, the derivative at each step's end, which becomes
    // the next step's, and the step's middle value; not among the 7 n values
    // of the block. (The stages k3, k4 and k6 of the accepted trial are still
    // in the stage vectors after the step, k6 in k2's.)
    T* dydx_end = nullptr;
    T* y_mid = nullptr;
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
    long long evaluations = 0;  // calls of f (as many as 6 INT_MAX + 1: wider than a 32-bit long)
    int event = -1;             // the terminal event (status event)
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

// No dense output: the driver evaluates the derivative at the start of each
// step, as the routine ODESolve does. A dense output (`active`) has the
// derivative at each step's end evaluated right after the step, and gets
// start(x, y, dydx) at the start and step(s, hdid) after every accepted step
// with a finite state, which returns what the driver does next; after a
// terminal event, observe(x, y, dydx, h) at the event if
// observes_derivative().
struct NoDense {
    static constexpr bool active = false;
};

enum class DenseAction {
    go_on,
    event,   // a terminal event: the state at event_x() is in event_y()
    failed,  // the recorder cannot go on
};

struct NoSamples {
    template <class T>
    void start(T /*x*/, bool /*backward*/) {}
    template <class T>
    void step_start(T /*x*/, const T* /*y*/) {}
    template <class T>
    void end(T /*x*/, const T* /*y*/) {}
};

// The magnitude of the first step of p from (x1, y), found from the system
// (automatic_first_step) with the scale of p's control; one call of the
// system, counted in *calls. The stage vectors are free before the first
// trial and serve as scratch.
template <class T, class F>
T first_step_of(const Problem<T, F>& p, const T* y, const T* dydx, const Stages<T>& s, long long* calls) {
    if (p.control == Control::step_scaled) {
        return automatic_first_step(p.f, p.n, p.x1, y, dydx, p.x2, p.max_step, ScaleFromStart<T>{y, dydx, T(0)}, p.tol,
                                    s.k3, s.ystage, s.k2, calls);
    }
    return with_scale_by_tolerances(y, p.tolerances, [&](const auto& scale) {
        return automatic_first_step(p.f, p.n, p.x1, y, dydx, p.x2, p.max_step, scale, T(1), s.k3, s.ystage, s.k2,
                                    calls);
    });
}

// One controlled step of p from (st.x, y) by p's control: the step's own
// scale (formed before the clamp at x2, as own_scale) with p.tol, or the
// tolerances with the bound 1.
template <class T, class F, class Tracer>
StepOutcome step_by_control(const Problem<T, F>& p, const T* y, const T* dydx, StepState<T>& st, T h,
                            const ScaleFromStart<T>& own_scale, T* ynew, const Stages<T>& s, Tracer& trace,
                            bool backward) {
    if (p.control == Control::step_scaled) {
        return controlled_step(y, dydx, p.n, st, h, p.tol, own_scale, ynew, s, p.f, trace, backward);
    }
    return with_scale_by_tolerances(y, p.tolerances, [&](const auto& scale) {
        return controlled_step(y, dydx, p.n, st, h, T(1), scale, ynew, s, p.f, trace, backward);
    });
}

// After an accepted step from xstart (its start state y0 in v.stages.ystage,
// its derivative in v.dydx) to st.x with the state y: the derivative at the
// step's end into v.dydx_end, the step's middle value, the dense output's
// turn; then the end's derivative becomes the next step's (in v.dydx). True
// when the call ends there, r then saying how (a terminal event: its point
// and state, the observers called there).
template <class T, class F, class Tracer, class Observer, class Dense>
bool dense_after_step(const Problem<T, F>& p, DriveVectors<T>& v, const T* y, T xstart, const StepState<T>& st,
                      Tracer& trace, Observer& observe, Dense& dense, DriveResult<T>& r) {
    const T* const y0 = v.stages.ystage;
    trace.handover();
    ++r.evaluations;
    p.f(st.x, y, v.dydx_end);
    dense_midpoint(p.n, st.hdid, y0, v.dydx, v.stages.k3, v.stages.k4, v.stages.k2, v.dydx_end, v.y_mid);
    const DenseAction action = dense.step(DenseStep<T>{xstart, st.x, y0, v.dydx, y, v.dydx_end, v.y_mid, p.n}, st.hdid);
    std::swap(v.dydx, v.dydx_end);
    if (action == DenseAction::go_on) {
        return false;
    }
    if (action == DenseAction::failed) {
        r.status = DriveStatus::output_failed;
        return true;
    }
    r.status = DriveStatus::event;
    r.event = dense.event();
    r.x = dense.event_x();
    r.y = dense.event_y();
    r.hdid = evaluate<T>([&](auto v) { return v(r.x) - v(xstart); });
    if (dense.observes_derivative()) {
        // The derivative at the event, for the observer only.
        trace.handover();
        ++r.evaluations;
        p.f(r.x, r.y, v.dydx_end);
        dense.observe(r.x, r.y, v.dydx_end, r.hdid);
    }
    if constexpr (!std::is_same_v<Observer, NoObserver>) {
        trace.handover();
        observe(r.x, r.y, r.hdid);
    }
    return true;
}

// Without a dense output nothing follows a step.
template <class T, class F, class Tracer, class Observer>
bool dense_after_step(const Problem<T, F>& /*p*/, DriveVectors<T>& /*v*/, const T* /*y*/, T /*xstart*/,
                      const StepState<T>& /*st*/, Tracer& /*trace*/, Observer& /*observe*/, NoDense& /*dense*/,
                      DriveResult<T>& /*r*/) {
    return false;
}

// The direction of an integration: backward towards smaller x.
struct Heading {
    bool backward;
    // Whether a difference d = (some x) - x2 lies beyond x2, or at or beyond
    // it, in the direction of integration.
    [[nodiscard]] bool beyond(Ext d) const { return backward ? d < 0 : d > 0; }
    [[nodiscard]] bool reached(Ext d) const { return backward ? d <= 0 : d >= 0; }
    // A magnitude as a step in the direction, or a step as a magnitude.
    template <class T>
    [[nodiscard]] T along(T v) const {
        return backward ? -v : v;
    }
};

// The start of a driver call that needs the derivative at x1 before the
// first step (a dense output, an automatic first step): the derivative into
// v.dydx, the dense output's start, and the first step: the automatic one,
// or p.h0.
template <class T, class F, class Tracer, class Dense>
T start_with_derivative(const Problem<T, F>& p, DriveVectors<T>& v, Tracer& trace, Dense& dense, DriveResult<T>& r) {
    trace.handover();
    ++r.evaluations;
    p.f(p.x1, v.y, v.dydx);
    if constexpr (Dense::active) {
        dense.start(p.x1, static_cast<const T*>(v.y), static_cast<const T*>(v.dydx));
    }
    if (!p.automatic_first_step) {
        return p.h0;
    }
    const T h = Heading{p.x2 < p.x1}.along(first_step_of(p, v.y, v.dydx, v.stages, &r.evaluations));
    r.hnext = h;
    return h;
}

// The driver: integrates p from x1 towards x2, the state starting in v.y.
// Before each step: the step number, the derivative, a sample of the step's
// start, the largest step, the clamp at x2; then a controlled step, its
// trace, its count and the end tests. observe(x, y, hdid) follows every
// accepted step (and the start, with h = 0); samples sees the step starts
// and the end point. 'trace.driver_message' gets the driver's own failure
// texts, which the program prints with the trace. With a dense output the
// derivative at each step's end is evaluated after the step (and at the
// start before the first step, and once more for the last step's end), and
// the dense output sees each step; a terminal event ends the call at the
// event, the state there. With an automatic first step the derivative at
// the start is evaluated before the first step too.
template <class T, class F, class Tracer, class Observer, class Samples, class Dense>
DriveResult<T> drive(const Problem<T, F>& p, DriveVectors<T> v, Tracer& trace, Observer& observe, Samples& samples,
                     Dense& dense) {
    const int n = p.n;
    const bool backward = p.x2 < p.x1;
    const Heading way{backward};
    const T largest_step = way.along(p.max_step);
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

    // Whether v.dydx holds the derivative at the current point already.
    bool derivative_ready = Dense::active || p.automatic_first_step;
    if (derivative_ready) {
        h = start_with_derivative(p, v, trace, dense, r);
    }

    StepNumbers numbers(p.max_steps);
    while (const int nstep = numbers.next()) {
        trace.step_number(nstep);
        if (!derivative_ready) {
            trace.handover();
            ++r.evaluations;
            p.f(st.x, y, v.dydx);
        }
        derivative_ready = Dense::active;
        samples.step_start(st.x, static_cast<const T*>(y));
        // The largest step (none for the routines), then the step's own
        // scale with the step before this step's clamp.
        h = abs(ext(h)) > ext(p.max_step) ? largest_step : h;
        r.hplanned = h;
        const ScaleFromStart<T> own_scale{y, v.dydx, h};
        if (way.beyond(st.x + ext(h) - p.x2)) {
            h = evaluate<T>([&](auto v) { return v(p.x2) - v(st.x); });
        }

        r.htried = h;
        const T xstart = st.x;
        st.trials = 0;
        const StepOutcome outcome = step_by_control(p, y, v.dydx, st, h, own_scale, ynew, v.stages, trace, backward);
        r.evaluations += stages_per_trial * static_cast<long long>(st.trials);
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
        if (dense_after_step(p, v, y, xstart, st, trace, observe, dense, r)) {
            return r;
        }
        if constexpr (!std::is_same_v<Observer, NoObserver>) {
            trace.handover();  // the caller's code never runs with a line half written
            observe(st.x, static_cast<const T*>(y), st.hdid);
        }

        if (way.reached(st.x - ext(p.x2))) {
            samples.end(st.x, static_cast<const T*>(y));
            return r;
        }
        if (way.along(st.hnext) <= p.hmin) {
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

// The driver without a dense output.
template <class T, class F, class Tracer, class Observer, class Samples>
DriveResult<T> drive(const Problem<T, F>& p, DriveVectors<T> v, Tracer& trace, Observer& observe, Samples& samples) {
    NoDense none;
    return drive(p, v, trace, observe, samples, none);
}

}  // namespace velquor::core

#endif  // VELQUOR_CORE_DRIVER_H
