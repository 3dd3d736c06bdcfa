// The C++ interface: one integration with named settings, any callable as
// the system, a result on every outcome, in float or double; the same core
// as the routines of ODESolver.h.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

#include <velquor/velquor.hpp>

#include "core/DenseOutput.h"
#include "core/Events.h"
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
        case Status::event:
            return "terminal event";
        case Status::system_error:
            return "the system threw an exception";
    }
    return "unknown status";
}

namespace detail {
namespace {

using core::finite;

// The caller's errors in the error control and the largest step; null if
// none.
template <class T>
const char* tolerance_error(int n, const Options<T>& o) {
    if (o.error_control != ErrorControl::tolerances && o.error_control != ErrorControl::step_scaled) {
        return "invalid argument: error_control is unknown";
    }
    if (!(o.atol >= 0) || !finite(o.atol)) {
        return "invalid argument: atol is negative or not finite";
    }
    if (o.atol_components_wrong_size) {
        return "invalid argument: atol_components does not have n values";
    }
    if (o.atol_components != nullptr &&
        std::any_of(o.atol_components, o.atol_components + n, [](T a) { return !(a >= 0) || !finite(a); })) {
        return "invalid argument: an atol component is negative or not finite";
    }
    if (!(o.max_step > 0)) {
        return "invalid argument: max_step is not positive";
    }
    return nullptr;
}

// The caller's errors in the samples or the points; null if none.
// Whether y (n values) shares storage with a table of the call's outputs:
// xs (if not null) and n rows, each of `count` values.
template <class T>
bool written_over(const T* y, int n, const T* xs, T* const* rows, int count) {
    const auto length = static_cast<std::size_t>(n);
    const auto values = static_cast<std::size_t>(count);
    return overlap(y, length, xs, values) ||
           std::any_of(rows, rows + n, [&](const T* row) { return overlap(y, length, row, values); });
}

template <class T>
const char* storage_error(int n, const T* y, T x1, T x2, const SampleStorage<T>* samples,
                          const PointStorage<T>* points) {
    const auto null_row = [n](T* const* rows) {
        return (n > 0 && rows == nullptr) || std::any_of(rows, rows + n, [](const T* row) { return row == nullptr; });
    };
    if (samples != nullptr) {
        if (samples->capacity < 0 || !(samples->spacing >= 0)) {
            return "invalid argument: sample capacity or spacing is negative or not a number";
        }
        if (samples->capacity > 0 && (samples->xs == nullptr || null_row(samples->ys))) {
            return "invalid argument: sample storage is null";
        }
        // Both written by the call: no result could be right in both.
        if (written_over(y, n, samples->xs, samples->ys, samples->capacity)) {
            return "invalid argument: y overlaps the sample storage";
        }
    }
    if (points == nullptr) {
        return nullptr;
    }
    if (points->count < 0 || (points->count > 0 && (points->xs == nullptr || null_row(points->ys)))) {
        return "invalid argument: point storage is null or its count negative";
    }
    if (written_over(y, n, static_cast<const T*>(nullptr), points->ys, points->count)) {
        return "invalid argument: y overlaps the point storage";
    }
    const bool backward = x2 < x1;
    const T lo = backward ? x2 : x1;
    const T hi = backward ? x1 : x2;
    const T* xs = points->xs;
    if (!std::all_of(xs, xs + points->count, [&](T x) { return x >= lo && x <= hi; })) {
        return "invalid argument: a point lies outside [x1, x2] or is not a number";
    }
    const bool sorted =
        backward ? std::is_sorted(xs, xs + points->count, std::greater<T>()) : std::is_sorted(xs, xs + points->count);
    return sorted ? nullptr : "invalid argument: the points are not sorted in the direction of integration";
}

// The caller's errors in the events; null if none.
template <class T>
const char* events_error(const EventTable<T>& events) {
    if (events.count < 0) {
        return "invalid argument: the event count is negative";
    }
    if (events.has_null_function) {
        return "invalid argument: an event function is null";
    }
    for (int k = 0; k < events.count; ++k) {
        const int direction = events.direction(events.context, k);
        if (direction < -1 || direction > 1) {
            return "invalid argument: an event direction is not falling (-1), both (0) or rising (1)";
        }
        if (events.terminal(events.context, k) < 0) {
            return "invalid argument: an event's terminal count is negative";
        }
    }
    return nullptr;
}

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
    if (o.max_steps < 0) {
        return "invalid argument: max_steps is negative";
    }
    if (!std::all_of(y, y + n, [](T v) { return finite(v); })) {
        return "invalid argument: the initial state is not finite";
    }
    if (const char* invalid = tolerance_error(n, o)) {
        return invalid;
    }
    if (const char* invalid = storage_error(n, y, x1, x2, o.samples, o.points)) {
        return invalid;
    }
    return events_error(o.events);
}

// A solution emptied, as every call starts it (also one that is refused).
template <class T>
void clear(SolutionStorage<T>& s) noexcept {
    s.x.clear();
    s.y.clear();
    s.dydx.clear();
    s.y_mid.clear();
    s.end = 0;
}

template <class T>
struct CallObserver {
    ObserverRef<T> ref;
    void operator()(T x, const T* y, T h) const { ref.call(ref.context, x, y, h); }
};

// The dense output of the interfaces: the values at the points, the
// solution, the events and the observer that gets the derivative, each fed
// from every accepted step. Its vectors (n values each: a probe for the
// event search and the points, and the state at a terminal event) and the
// events' states are the caller's.
template <class T>
class DenseRecorder {
public:
    static constexpr bool active = true;

    DenseRecorder(int n, const Options<T>& o, ObserverRef<T> observer, T* probe, T* event_y,
                  core::EventState<T>* states, bool backward) noexcept
        : n_(n), o_(o), observer_(observer), probe_(probe), event_y_(event_y), states_(states), backward_(backward) {}

    void start(T x, const T* y, const T* dydx) {
        if (o_.points != nullptr) {
            *o_.points->reached = 0;
            put_points(x, [&](T* row_values) { std::copy(y, y + n_, row_values); });
        }
        if (o_.solution != nullptr) {
            SolutionStorage<T>& s = *o_.solution;
            clear(s);
            s.n = n_;
            s.end = x;
            failed_ = failed_ || !append(x, y, dydx, nullptr);
        }
        for (int k = 0; k < o_.events.count; ++k) {
            states_[k].direction = o_.events.direction(o_.events.context, k);
            states_[k].terminal = o_.events.terminal(o_.events.context, k);
        }
        core::events_start(states_, o_.events.count, x, y, [&](int k, T xk, const T* yk) { return g(k, xk, yk); });
        if (observer_.call_with_derivative != nullptr) {
            observer_.call_with_derivative(observer_.context, x, y, dydx, T(0));
        }
    }

    // The accepted step s, hdid its step as taken.
    core::DenseAction step(const core::DenseStep<T>& s, T hdid) {
        if (failed_) {
            return core::DenseAction::failed;
        }
        event_ = -1;
        if (o_.events.count > 0) {
            event_ = core::events_in_step(
                states_, o_.events.count, s, [&](int k, T x, const T* y) { return g(k, x, y); },
                [&](int k, T x) {
                    core::dense_value(s, x, probe_);
                    if (o_.events.log != nullptr && !o_.events.log(o_.events.log_context, k, x, probe_, n_)) {
                        failed_ = true;
                    }
                },
                probe_);
        }
        const T last = event_ >= 0 ? states_[event_].found : s.x1;
        if (event_ >= 0) {
            core::dense_value(s, last, event_y_);
        }
        if (o_.points != nullptr) {
            put_points(last, [&](T* values) { core::dense_value(s, pending_x_, values); });
        }
        if (o_.solution != nullptr && !failed_) {
            failed_ = !append(s.x1, s.y1, s.f1, s.ym);
            o_.solution->end = failed_ ? o_.solution->x.back() : last;
        }
        if (failed_) {
            return core::DenseAction::failed;
        }
        if (event_ >= 0) {
            return core::DenseAction::event;
        }
        if (observer_.call_with_derivative != nullptr) {
            observer_.call_with_derivative(observer_.context, s.x1, s.y1, s.f1, hdid);
        }
        return core::DenseAction::go_on;
    }

    [[nodiscard]] int event() const noexcept { return event_; }
    [[nodiscard]] T event_x() const noexcept { return states_[event_].found; }
    [[nodiscard]] const T* event_y() const noexcept { return event_y_; }
    [[nodiscard]] bool observes_derivative() const noexcept { return observer_.call_with_derivative != nullptr; }
    void observe(T x, const T* y, const T* dydx, T h) const {
        observer_.call_with_derivative(observer_.context, x, y, dydx, h);
    }

private:
    T g(int k, T x, const T* y) const { return o_.events.value(o_.events.context, k, x, y); }

    // The points up to `last` (in the direction of integration) not yet
    // given: value(values) writes the state at pending_x_ into n values.
    template <class Value>
    void put_points(T last, Value&& value) {
        PointStorage<T>& p = *o_.points;
        const bool backward = backward_;
        for (int& j = *p.reached; j < p.count; ++j) {
            pending_x_ = p.xs[j];
            if (backward ? pending_x_ < last : pending_x_ > last) {
                return;
            }
            value(probe_);
            for (int i = 0; i < n_; ++i) {
                p.ys[i][j] = probe_[i];
            }
        }
    }

    // One more point of the solution, with the middle value of the step
    // that ends there (none at the start); false when there is no memory,
    // the solution then keeping the points before it.
    bool append(T x, const T* y, const T* dydx, const T* y_mid) noexcept {
        SolutionStorage<T>& s = *o_.solution;
        const std::size_t points = s.x.size();
        const auto n = static_cast<std::size_t>(n_);
        try {
            s.x.push_back(x);
            s.y.insert(s.y.end(), y, y + n_);
            s.dydx.insert(s.dydx.end(), dydx, dydx + n_);
            if (y_mid != nullptr) {
                s.y_mid.insert(s.y_mid.end(), y_mid, y_mid + n_);
            }
            return true;
        } catch (const std::bad_alloc&) {
            s.x.resize(points);
            s.y.resize(points * n);
            s.dydx.resize(points * n);
            s.y_mid.resize(points == 0 ? 0 : (points - 1) * n);
            return false;
        }
    }

    int n_;
    const Options<T>& o_;
    ObserverRef<T> observer_;
    T* probe_;
    T* event_y_;
    core::EventState<T>* states_;
    bool backward_;
    int event_ = -1;
    T pending_x_ = 0;
    bool failed_ = false;
};

template <class T, class Tracer, class Observer, class Dense>
core::DriveResult<T> drive_sampled(const core::Problem<T>& p, core::DriveVectors<T> v, Tracer& trace,
                                   Observer& observer, SampleStorage<T>* s, Dense& dense) {
    if (s == nullptr) {
        core::NoSamples none;
        return core::drive(p, v, trace, observer, none, dense);
    }
    core::SampleTable<T> table(s->xs, s->ys, p.n, s->capacity, s->spacing, s->count);
    *s->filled = false;
    const core::DriveResult<T> r = core::drive(p, v, trace, observer, table, dense);
    *s->filled = table.filled();
    return r;
}

template <class T, class Tracer, class Dense>
core::DriveResult<T> drive_observed(const core::Problem<T>& p, core::DriveVectors<T> v, Tracer& trace,
                                    ObserverRef<T> observer, SampleStorage<T>* s, Dense& dense) {
    if (observer.call == nullptr) {
        core::NoObserver none;
        return drive_sampled(p, v, trace, none, s, dense);
    }
    CallObserver<T> call{observer};
    return drive_sampled(p, v, trace, call, s, dense);
}

// The driver with the trace asked for; *trace_lost says whether some of it
// did not reach its sink.
template <class T, class Dense>
core::DriveResult<T> drive_traced(const core::Problem<T>& p, core::DriveVectors<T> v, const Options<T>& o,
                                  ObserverRef<T> observer, Dense& dense, bool* trace_lost) {
    if (o.trace.stream != nullptr || o.trace.write != nullptr) {
        LineWriter out(o.trace);
        core::TextTrace trace(out);
        const core::DriveResult<T> r = drive_observed(p, v, trace, observer, o.samples, dense);
        // The rest of the trace, here rather than when the writer goes (a
        // trace function may throw); a stream is flushed too, so that the
        // result can say whether all of the trace reached its file.
        out.flush();
        const bool stream_failed = o.trace.stream != nullptr && std::fflush(o.trace.stream) != 0;
        *trace_lost = out.lost() || stream_failed;
        return r;
    }
    core::NoTrace trace;
    return drive_observed(p, v, trace, observer, o.samples, dense);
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
            return Status::step_limit;
        case core::DriveStatus::event:
            return Status::event;
        case core::DriveStatus::output_failed:
            return Status::out_of_memory;
            break;
    }
    return Status::step_limit;
}

// The smallest relative tolerance: 100 times the machine epsilon of T (the
// spacing of T at 1), as SciPy has it.
template <class T>
constexpr T least_rtol = T(100) * std::numeric_limits<T>::epsilon();

template <class T>
struct Warnings;
template <>
struct Warnings<float> {
    static constexpr const char* raised = "tolerance below 100 machine epsilons of float: raised to 1.1920929e-05";
    static constexpr const char* unreached =
        "tolerance below 100 machine epsilons of float (1.1920929e-05): used as given, and not reached";
};
template <>
struct Warnings<double> {
    static constexpr const char* raised =
        "tolerance below 100 machine epsilons of double: raised to 2.220446049250313e-14";
    static constexpr const char* unreached =
        "tolerance below 100 machine epsilons of double (2.220446049250313e-14): used as given, and not reached";
};

// The dense output's vectors: the derivative at a step's end, the step's
// middle value, a probe and the state at a terminal event.
constexpr int dense_vectors = 4;

// One integration whose arguments are sound, in the working memory `work`
// (null: none could be had): its vectors, the dense output's after the
// driver's when dense_output, and the events' states.
template <class T>
Result<T> run_in(SystemRef<T> f, int n, T* y, T x1, T x2, const Options<T>& o, ObserverRef<T> observer,
                 bool dense_output, const Working<T>* work) {
    Result<T> result;
    result.x = x1;
    if (work == nullptr) {
        result.status = Status::out_of_memory;
        result.message = message(result.status);
        return result;
    }
    const auto vec = [&](int k) { return work->block + static_cast<std::size_t>(k) * static_cast<std::size_t>(n); };
    auto vectors = core::DriveVectors<T>::in(work->block, n);
    std::copy(y, y + n, vectors.y);

    T tolerance = o.tolerance;
    if (tolerance < least_rtol<T>) {
        if (o.error_control == ErrorControl::tolerances) {
            tolerance = least_rtol<T>;
            result.tolerance_raised = true;
            result.warning = Warnings<T>::raised;
        } else {
            result.warning = Warnings<T>::unreached;
        }
    }
    const bool backward = x2 < x1;
    const bool automatic = o.first_step == 0;
    const T magnitude = automatic ? T(0) : round_to<T>(abs(ext(o.first_step)));
    // The driver counts the calls of the system.
    core::Problem<T> problem{{f.context, f.call},
                             n,
                             x1,
                             x2,
                             tolerance,
                             core::first_step(x1, x2, backward ? -magnitude : magnitude),
                             o.hmin,
                             o.max_steps == 0 ? INT_MAX : o.max_steps};
    problem.control =
        o.error_control == ErrorControl::step_scaled ? core::Control::step_scaled : core::Control::tolerances;
    problem.tolerances = {tolerance, o.atol, o.atol_components};
    problem.max_step = o.max_step;
    problem.automatic_first_step = automatic;

    core::DriveResult<T> r;
    if (dense_output) {
        vectors.dydx_end = vec(core::DriveVectors<T>::count);
        vectors.y_mid = vec(core::DriveVectors<T>::count + 1);
        DenseRecorder<T> dense(n, o, observer, vec(core::DriveVectors<T>::count + 2),
                               vec(core::DriveVectors<T>::count + 3), work->states, backward);
        r = drive_traced(problem, vectors, o, observer, dense, &result.trace_lost);
    } else {
        core::NoDense dense;
        r = drive_traced(problem, vectors, o, observer, dense, &result.trace_lost);
    }

    std::copy(r.y, r.y + n, y);
    result.status = status_of(r.status);
    result.message = message(result.status);
    result.x = r.x;
    result.hdid = r.hdid;
    result.hnext = r.hnext;
    result.event = r.event;
    // After a last step that the end point cut short but that passed whole,
    // the step planned before the cut is the better start of a following
    // call than one proposed from the short step.
    if (r.status == core::DriveStatus::reached && r.htried != r.hplanned && r.hdid == r.htried &&
        abs(ext(r.hplanned)) > abs(ext(r.hnext))) {
        result.hnext = r.hplanned;
    }
    result.nok = r.nok;
    result.nbad = r.nbad;
    result.nfev = static_cast<long>(std::min<long long>(r.evaluations, LONG_MAX));  // a 32-bit long saturates
    return result;
}

// One integration in the working memory that `working` lends: called as
// working(vectors, events, integrate) once the arguments are known to be
// sound, it calls integrate(work) with vectors vectors of n values and the
// states of `events` events, or with null when there are none, and returns
// its result.
template <class T, class Lender>
Result<T> run_as(SystemRef<T> f, int n, T* y, T x1, T x2, const Options<T>& o, ObserverRef<T> observer,
                 Lender&& working) {
    const WorkingEnvironment environment;  // before the checks, which compute too
    Result<T> result;
    result.x = x1;
    if (const char* invalid = argument_error(f, n, y, x1, x2, o)) {
        result.message = invalid;
        return result;
    }
    const bool dense_output =
        o.points != nullptr || o.solution != nullptr || o.events.count > 0 || observer.call_with_derivative != nullptr;
    const int vectors = core::DriveVectors<T>::count + (dense_output ? dense_vectors : 0);
    return working(vectors, o.events.count,
                   [&](const Working<T>* work) { return run_in(f, n, y, x1, x2, o, observer, dense_output, work); });
}

// The working memory of one call, allocated when it is lent and released
// when the call returns.
template <class T>
struct Allocating {
    int n;

    template <class Integrate>
    Result<T> operator()(int vectors, int events, Integrate&& integrate) const {
        const BasicScratch<T> block(n, vectors);
        std::unique_ptr<core::EventState<T>[]> states(
            events > 0 ? new (std::nothrow) core::EventState<T>[static_cast<std::size_t>(events)] : nullptr);
        if (!block.ok() || (events > 0 && states == nullptr)) {
            return integrate(nullptr);
        }
        const Working<T> work{block.vec(0), states.get()};
        return integrate(&work);
    }
};

// The caller's workspace, its vectors zeroed and its events' states reset
// as fresh ones are, so that an integration there gives the bits of one in
// fresh memory also for a system that reads a vector before it writes it.
template <class T>
struct InWorkspace {
    const Workspace<T>* workspace;

    template <class Integrate>
    Result<T> operator()(int vectors, int events, Integrate&& integrate) const {
        if (!workspace->ok()) {
            return integrate(nullptr);
        }
        const Working<T> work = workspace->working();
        const auto size = static_cast<std::size_t>(workspace->equations()) * static_cast<std::size_t>(vectors);
        std::fill(work.block, work.block + size, T(0));
        std::fill(work.states, work.states + events, core::EventState<T>{});
        return integrate(&work);
    }
};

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

// The C++ events as the integrator takes them, and their log.
template <class T>
struct CppEvents {
    const std::vector<Event<T>>* events;
    std::vector<Occurrence<T>> log;

    static T value(void* context, int k, T x, const T* y) {
        return (*static_cast<CppEvents*>(context)->events)[static_cast<std::size_t>(k)].g(x, y);
    }
    static int direction(void* context, int k) {
        return static_cast<int>((*static_cast<CppEvents*>(context)->events)[static_cast<std::size_t>(k)].direction);
    }
    static int terminal(void* context, int k) {
        return (*static_cast<CppEvents*>(context)->events)[static_cast<std::size_t>(k)].terminal;
    }
    static bool record(void* context, int k, T x, const T* y, int n) noexcept {
        try {
            static_cast<CppEvents*>(context)->log.push_back({k, x, std::vector<T>(y, y + n)});
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
};

template <class T, class Lender>
Result<T> integrate_as(SystemRef<T> f, int n, T* y, T x1, T x2, const Settings<T>& s, ObserverRef<T> observer,
                       Lender&& working) {
    const auto refused = [&](const char* why) {
        Result<T> r;
        r.x = x1;
        r.message = why;
        return r;
    };
    SampleStorage<T> samples{};
    if (s.samples != nullptr) {
        samples = s.samples->storage();
        // Each call starts the table afresh, also one that is refused.
        *samples.count = 0;
        *samples.filled = false;
        if (s.samples->equations() != n) {
            return refused("invalid argument: the samples are for another number of equations");
        }
    }
    PointStorage<T> points{};
    if (s.solution != nullptr) {
        clear(s.solution->storage());
    }
    if (s.points != nullptr) {
        points = s.points->storage();
        *points.reached = 0;
        if (s.points->equations() != n) {
            return refused("invalid argument: the points are for another number of equations");
        }
    }
    TraceFunction trace_function{&s.trace_to};
    Options<T> o{s.tolerance, s.first_step, s.hmin, s.max_steps, TextSink{s.trace}, s.samples ? &samples : nullptr};
    if (s.trace == nullptr && s.trace_to) {
        o.trace = TextSink{nullptr, &trace_function, &TraceFunction::write};
    }
    o.error_control = s.error_control;
    o.atol = s.atol;
    if (!s.atol_components.empty()) {
        o.atol_components = s.atol_components.data();
        o.atol_components_wrong_size = s.atol_components.size() != static_cast<std::size_t>(n);
    }
    o.max_step = s.max_step;
    o.points = s.points != nullptr ? &points : nullptr;
    o.solution = s.solution != nullptr ? &s.solution->storage() : nullptr;
    CppEvents<T> events{&s.events, {}};
    if (s.events.size() > static_cast<std::size_t>(INT_MAX)) {
        return refused("invalid argument: more events than an int counts");
    }
    o.events = {static_cast<int>(s.events.size()),
                &events,
                &CppEvents<T>::value,
                &CppEvents<T>::direction,
                &CppEvents<T>::terminal,
                &events,
                &CppEvents<T>::record,
                std::any_of(s.events.begin(), s.events.end(), [](const Event<T>& e) { return !e.g; })};
    Result<T> r = run_as(f, n, y, x1, x2, o, observer, working);
    r.events = std::move(events.log);
    return r;
}

// The state at x of the solution s into y, if x lies in the interval covered.
template <class T>
bool solution_at_as(const SolutionStorage<T>& s, T x, T* y) {
    const std::size_t points = s.x.size();
    if (points == 0 || s.y.size() != points * static_cast<std::size_t>(s.n) || s.dydx.size() != s.y.size() ||
        s.y_mid.size() != (points - 1) * static_cast<std::size_t>(s.n)) {
        return false;
    }
    const T start = s.x.front();
    const bool backward = s.end < start || (points > 1 && s.x[1] < start);
    if (backward ? !(x <= start && x >= s.end) : !(x >= start && x <= s.end)) {
        return false;
    }
    const auto n = static_cast<std::size_t>(s.n);
    if (points == 1) {
        std::copy(s.y.begin(), s.y.begin() + static_cast<std::ptrdiff_t>(n), y);
        return true;
    }
    // The step k from point k to point k + 1 that holds x: the last point
    // not beyond x starts it (the last step, for x at its end).
    const auto beyond = backward ? std::upper_bound(s.x.begin(), s.x.end(), x, std::greater<T>())
                                 : std::upper_bound(s.x.begin(), s.x.end(), x);
    auto k = static_cast<std::size_t>(beyond - s.x.begin());
    k = k == 0 ? 0 : k - 1;
    k = std::min(k, points - 2);
    const core::DenseStep<T> step{s.x[k],
                                  s.x[k + 1],
                                  s.y.data() + k * n,
                                  s.dydx.data() + k * n,
                                  s.y.data() + (k + 1) * n,
                                  s.dydx.data() + (k + 1) * n,
                                  s.y_mid.data() + k * n,
                                  s.n};
    core::dense_value(step, x, y);
    return true;
}

}  // namespace

template <class T>
Workspace<T>::Workspace(int n, int events) noexcept
    : n_(n),
      events_(events < 0 ? 0 : events),
      scratch_(n, core::DriveVectors<T>::count + dense_vectors),
      states_(events_ > 0 ? new (std::nothrow) core::EventState<T>[static_cast<std::size_t>(events_)] : nullptr) {}
template <class T>
Workspace<T>::~Workspace() = default;
template <class T>
bool Workspace<T>::ok() const noexcept {
    return scratch_.ok() && (events_ == 0 || states_ != nullptr);
}
template <class T>
Working<T> Workspace<T>::working() const noexcept {
    return {scratch_.vec(0), states_.get()};
}
template class Workspace<float>;
template class Workspace<double>;

Result<float> run(SystemRef<float> f, int n, float* y, float x1, float x2, const Options<float>& options,
                  ObserverRef<float> observer) {
    return run_as(f, n, y, x1, x2, options, observer, Allocating<float>{n});
}
Result<double> run(SystemRef<double> f, int n, double* y, double x1, double x2, const Options<double>& options,
                   ObserverRef<double> observer) {
    return run_as(f, n, y, x1, x2, options, observer, Allocating<double>{n});
}

Result<float> integrate(SystemRef<float> f, int n, float* y, float x1, float x2, const Settings<float>& settings,
                        ObserverRef<float> observer) {
    return integrate_as(f, n, y, x1, x2, settings, observer, Allocating<float>{n});
}
Result<double> integrate(SystemRef<double> f, int n, double* y, double x1, double x2, const Settings<double>& settings,
                         ObserverRef<double> observer) {
    return integrate_as(f, n, y, x1, x2, settings, observer, Allocating<double>{n});
}

namespace {

template <class T>
Result<T> integrate_in_as(const Workspace<T>& work, SystemRef<T> f, int n, T* y, T x1, T x2, const Settings<T>& s,
                          ObserverRef<T> observer) {
    if (n >= 0 && (work.equations() != n || std::cmp_less(work.events(), s.events.size()))) {
        Result<T> r;
        r.x = x1;
        r.message = "invalid argument: the workspace is for another number of equations or for fewer events";
        return r;
    }
    return integrate_as(f, n, y, x1, x2, s, observer, InWorkspace<T>{&work});
}

}  // namespace

Result<float> integrate_in(const Workspace<float>& work, SystemRef<float> f, int n, float* y, float x1, float x2,
                           const Settings<float>& settings, ObserverRef<float> observer) {
    return integrate_in_as(work, f, n, y, x1, x2, settings, observer);
}
Result<double> integrate_in(const Workspace<double>& work, SystemRef<double> f, int n, double* y, double x1, double x2,
                            const Settings<double>& settings, ObserverRef<double> observer) {
    return integrate_in_as(work, f, n, y, x1, x2, settings, observer);
}

bool solution_at(const SolutionStorage<float>& s, float x, float* y) { return solution_at_as(s, x, y); }
bool solution_at(const SolutionStorage<double>& s, double x, double* y) { return solution_at_as(s, x, y); }

}  // namespace detail
}  // namespace velquor
