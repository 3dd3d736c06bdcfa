// The C++ interface: one integration with named settings, any callable as
// the system, a result on every outcome, in float or double; the same core
// as the routines of ODESolver.h.
#include <algorithm>
#include <cstdio>
#include <string_view>

#include <velquor/velquor.hpp>

#include "core/Integrator.h"
#include "core/Samples.h"
#include "interface/Overlap.h"
#include "interface/Run.h"
#include "interface/Scratch.h"
#include "numeric/Environment.h"
#include "numeric/Extended.h"
#include "trace/LineWriter.h"
#include "trace/Trace.h"

namespace velquor {

const char* message(Status status) noexcept {
    switch (status) {
        case Status::reached:
            return "x2 reached";
        case Status::step_underflow:
            return "step size underflow";
        case Status::step_below_hmin:
            return "step size below hmin";
        case Status::step_limit:
            return "too many steps";
        case Status::non_finite_state:
            return "non-finite state";
        case Status::out_of_memory:
            return "out of memory";
        case Status::invalid_argument:
            return "invalid argument";
    }
    return "unknown status";
}

namespace detail {
namespace {

using core::finite;

template <class T>
const char* argument_error(SystemRef<T> f, int n, const T* y, T x1, T x2, const Options<T>& o) {
    if (f.call == nullptr) {
        return "invalid argument: the system is null";
    }
    if (n < 0) {
        return "invalid argument: n is negative";
    }
    if (n > 0 && y == nullptr) {
        return "invalid argument: y is null";
    }
    if (!finite(x1) || !finite(x2)) {
        return "invalid argument: x1 or x2 is not finite";
    }
    if (!finite(round_to<T>(x2 - ext(x1)))) {
        return "invalid argument: x2 - x1 overflows";
    }
    if (!(o.tolerance > 0) || !finite(o.tolerance)) {
        return "invalid argument: tolerance is not positive and finite";
    }
    // Only the magnitude counts, so that a backward call's proposal
    // (negative) continues as it comes.
    if (!finite(o.first_step)) {
        return "invalid argument: first_step is not finite";
    }
    if (o.hmin != o.hmin) {
        return "invalid argument: hmin is not a number";
    }
    if (o.max_steps < 1) {
        return "invalid argument: max_steps is below 1";
    }
    if (!std::all_of(y, y + n, [](T v) { return finite(v); })) {
        return "invalid argument: the initial state is not finite";
    }
    if (o.samples != nullptr) {
        const SampleStorage<T>& s = *o.samples;
        if (s.capacity < 0 || !(s.spacing >= 0)) {
            return "invalid argument: sample capacity or spacing is negative or not a number";
        }
        if (s.capacity > 0 && (s.xs == nullptr || (n > 0 && s.ys == nullptr) ||
                               std::any_of(s.ys, s.ys + n, [](const T* row) { return row == nullptr; }))) {
            return "invalid argument: sample storage is null";
        }
        // Both written by the call: no result could be right in both.
        const auto length = static_cast<std::size_t>(n);
        const auto capacity = static_cast<std::size_t>(s.capacity);
        if (overlap(y, length, s.xs, capacity) ||
            std::any_of(s.ys, s.ys + n, [&](const T* row) { return overlap(y, length, row, capacity); })) {
            return "invalid argument: y overlaps the sample storage";
        }
    }
    return nullptr;
}

template <class T>
struct CallObserver {
    ObserverRef<T> ref;
    void operator()(T x, const T* y, T h) const { ref.call(ref.context, x, y, h); }
};

template <class T, class Tracer, class Observer>
core::DriveResult<T> drive_sampled(const core::Problem<T>& p, core::DriveVectors<T> v, Tracer& trace,
                                   Observer& observer, SampleStorage<T>* s) {
    if (s == nullptr) {
        core::NoSamples none;
        return core::drive(p, v, trace, observer, none);
    }
    core::SampleTable<T> table(s->xs, s->ys, p.n, s->capacity, s->spacing, s->count);
    *s->filled = false;
    const core::DriveResult<T> r = core::drive(p, v, trace, observer, table);
    *s->filled = table.filled();
    return r;
}

template <class T, class Tracer>
core::DriveResult<T> drive_observed(const core::Problem<T>& p, core::DriveVectors<T> v, Tracer& trace,
                                    ObserverRef<T> observer, SampleStorage<T>* s) {
    if (observer.call == nullptr) {
        core::NoObserver none;
        return drive_sampled(p, v, trace, none, s);
    }
    CallObserver<T> call{observer};
    return drive_sampled(p, v, trace, call, s);
}

Status status_of(core::DriveStatus s) {
    switch (s) {
        case core::DriveStatus::reached:
            return Status::reached;
        case core::DriveStatus::step_underflow:
            return Status::step_underflow;
        case core::DriveStatus::step_below_hmin:
            return Status::step_below_hmin;
        case core::DriveStatus::step_limit:
            break;
    }
    return Status::step_limit;
}

template <class T>
Result<T> run_as(SystemRef<T> f, int n, T* y, T x1, T x2, const Options<T>& o, ObserverRef<T> observer) {
    const WorkingEnvironment environment;  // before the checks, which compute too
    Result<T> result;
    result.x = x1;
    if (const char* invalid = argument_error(f, n, y, x1, x2, o)) {
        result.message = invalid;
        return result;
    }
    const BasicScratch<T> work(n, core::DriveVectors<T>::count);
    if (!work.ok()) {
        result.status = Status::out_of_memory;
        result.message = message(result.status);
        return result;
    }
    const auto vectors = core::DriveVectors<T>::in(work.vec(0), n);
    std::copy(y, y + n, vectors.y);

    const bool backward = x2 < x1;
    const T magnitude = round_to<T>(o.first_step == 0 ? abs(x2 - ext(x1)) : abs(ext(o.first_step)));
    // The driver counts the calls of the system.
    const core::Problem<T> problem{{f.context, f.call},
                                   n,
                                   x1,
                                   x2,
                                   o.tolerance,
                                   core::first_step(x1, x2, backward ? -magnitude : magnitude),
                                   o.hmin,
                                   o.max_steps};
    core::DriveResult<T> r;
    if (o.trace.stream != nullptr || o.trace.write != nullptr) {
        LineWriter out(o.trace);
        core::TextTrace trace(out);
        r = drive_observed(problem, vectors, trace, observer, o.samples);
        // The rest of the trace, here rather than when the writer goes (a
        // trace function may throw); a stream is flushed too, so that the
        // result can say whether all of the trace reached its file.
        out.flush();
        const bool stream_failed = o.trace.stream != nullptr && std::fflush(o.trace.stream) != 0;
        result.trace_lost = out.lost() || stream_failed;
    } else {
        core::NoTrace trace;
        r = drive_observed(problem, vectors, trace, observer, o.samples);
    }

    std::copy(r.y, r.y + n, y);
    result.status = status_of(r.status);
    result.message = message(result.status);
    result.x = r.x;
    result.hdid = r.hdid;
    result.hnext = r.hnext;
    // After a last step that the end point cut short but that passed whole,
    // the step planned before the cut is the better start of a following
    // call than one proposed from the short step.
    if (r.status == core::DriveStatus::reached && r.htried != r.hplanned && r.hdid == r.htried &&
        abs(ext(r.hplanned)) > abs(ext(r.hnext))) {
        result.hnext = r.hplanned;
    }
    result.nok = r.nok;
    result.nbad = r.nbad;
    result.nfev = r.evaluations;
    return result;
}

// The trace as the C++ settings ask for it: a function of the caller's. An
// exception it throws ends the integration at once and propagates, as one
// from the system or the observer does.
struct TraceFunction {
    const std::function<void(std::string_view)>* fn;

    static bool write(void* context, const char* text, std::size_t length) {
        (*static_cast<const TraceFunction*>(context)->fn)(std::string_view(text, length));
        return true;
    }
};

template <class T>
Result<T> integrate_as(SystemRef<T> f, int n, T* y, T x1, T x2, const Settings<T>& s, ObserverRef<T> observer) {
    SampleStorage<T> samples{};
    if (s.samples != nullptr) {
        samples = s.samples->storage();
        // Each call starts the table afresh, also one that is refused.
        *samples.count = 0;
        *samples.filled = false;
        if (s.samples->equations() != n) {
            Result<T> r;
            r.x = x1;
            r.message = "invalid argument: the samples are for another number of equations";
            return r;
        }
    }
    TraceFunction trace_function{&s.trace_to};
    Options<T> o{s.tolerance, s.first_step, s.hmin, s.max_steps, TextSink{s.trace}, s.samples ? &samples : nullptr};
    if (s.trace == nullptr && s.trace_to) {
        o.trace = TextSink{nullptr, &trace_function, &TraceFunction::write};
    }
    return run_as(f, n, y, x1, x2, o, observer);
}

}  // namespace

Result<float> run(SystemRef<float> f, int n, float* y, float x1, float x2, const Options<float>& options,
                  ObserverRef<float> observer) {
    return run_as(f, n, y, x1, x2, options, observer);
}
Result<double> run(SystemRef<double> f, int n, double* y, double x1, double x2, const Options<double>& options,
                   ObserverRef<double> observer) {
    return run_as(f, n, y, x1, x2, options, observer);
}

Result<float> integrate(SystemRef<float> f, int n, float* y, float x1, float x2, const Settings<float>& settings,
                        ObserverRef<float> observer) {
    return integrate_as(f, n, y, x1, x2, settings, observer);
}
Result<double> integrate(SystemRef<double> f, int n, double* y, double x1, double x2, const Settings<double>& settings,
                         ObserverRef<double> observer) {
    return integrate_as(f, n, y, x1, x2, settings, observer);
}

}  // namespace detail
}  // namespace velquor
