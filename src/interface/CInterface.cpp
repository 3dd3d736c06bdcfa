// The C interface: the C++ interface's integration and ensembles with C
// callbacks and user data, and plain structs for the settings, the samples,
// the members and the results.
#include <velquor/velquor.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <span>
#include <vector>

#include <velquor/ensemble.hpp>
#include <velquor/velquor.hpp>

#include "interface/Run.h"
#include "numeric/Environment.h"

namespace {

using velquor::detail::ObserverRef;
using velquor::detail::Options;
using velquor::detail::PointStorage;
using velquor::detail::SampleStorage;
using velquor::detail::SystemRef;

// Pairs a C function pointer with its user data, so that the address of one object can serve as
// the single context pointer of a SystemRef.
template <class T, class Fn>
struct Callback {
    Fn fn;
    void* user_data;
};

// The result only points at c, so c has to outlive every call made through it; taking c by
// non-const reference keeps a temporary from being passed. The lambda captures nothing, which lets
// it convert to a plain function pointer: it gets fn and user_data back from the context and
// appends user_data as the last argument.
template <class T, class Fn>
SystemRef<T> system_ref(Callback<T, Fn>& c) {
    return {&c, [](void* context, T x, const T* y, T* dydx) {
                auto& cb = *static_cast<Callback<T, Fn>*>(context);
                cb.fn(x, y, dydx, cb.user_data);
            }};
}

// Adapts the C trace callback to the writer that a TextSink calls. It is installed by integrate_c
// only when the settings name no trace stream.
struct TraceCallback {
    velquor_trace_fn fn;
    void* user_data;

    static bool write(void* context, const char* text, std::size_t length) {
        const auto& t = *static_cast<TraceCallback*>(context);
        t.fn(text, length, t.user_data);
        // The C callback has no way to report a failed write here, so each write counts as done.
        return true;
    }
};

// Copies a C++ result into the C struct by position, so the order below must follow the fields of
// velquor_result. The status is cast by value, which needs the two status enumerations to number
// their cases alike. The message and the warning are handed on as pointers, so their text must
// outlive r.
template <class T>
velquor_result result_of(const velquor::Result<T>& r) {
    return {static_cast<velquor_status>(r.status),
            r.message,
            r.x,
            r.hdid,
            r.hnext,
            r.nok,
            r.nbad,
            r.nfev,
            r.trace_lost ? 1 : 0,
            r.event,
            r.tolerance_raised ? 1 : 0,
            r.warning};
}

// A refused call: nothing integrated, x at the start.
velquor_result invalid(const char* message, double x1) {
    // The event is -1 rather than 0 because 0 is the index of the first entry of an event table.
    return {VELQUOR_INVALID_ARGUMENT, message, x1, 0, 0, 0, 0, 0, 0, -1, 0, ""};
}

// A double setting as a value of the state type, rounded to nearest.
template <class T>
T setting(double v) {
    return static_cast<T>(v);
}

// Whether a finite, non-zero double setting becomes 0 or infinite as a T.
template <class T>
bool beyond_range(double v) {
    // With T = float, 1e-50 becomes 0 and 1e39 becomes infinite, so both give true. A v that is 0,
    // infinite or not a number gives false, since it keeps its meaning in the narrower type. With
    // T = double the conversion changes nothing and the answer is false throughout.
    const T t = setting<T>(v);
    return std::isfinite(v) && v != 0 && (t == 0 || !std::isfinite(t));
}

// The settings that would change their meaning as values of T: a tolerance,
// an absolute tolerance or a first step beyond T's range (hmin keeps its
// meaning: below the smallest step it is 0, above the largest it stops
// every call, either way; so does max_step: above the largest it is none).
template <class T>
const char* range_error(const velquor_settings& s) {
    // The first setting that does not fit decides the message. The texts can say "float" outright
    // because beyond_range is never true for a double.
    if (beyond_range<T>(s.tolerance)) {
        return "invalid argument: tolerance does not fit a float";
    }
    if (beyond_range<T>(s.first_step)) {
        return "invalid argument: first_step does not fit a float";
    }
    if (beyond_range<T>(s.atol)) {
        return "invalid argument: atol does not fit a float";
    }
    return nullptr;
}

// The C types of each precision.
template <class T>
struct CTypes;
// The primary template is only declared, so using any type but float or double stops at compile
// time.
template <>
struct CTypes<float> {
    using Outputs = velquor_outputs_f;
    using Event = velquor_event_f;
    using Log = velquor_event_log_f;
    using Solution = velquor_solution_f;
};
template <>
struct CTypes<double> {
    using Outputs = velquor_outputs_d;
    using Event = velquor_event_d;
    using Log = velquor_event_log_d;
    using Solution = velquor_solution_d;
};

// The C event table as the integrator takes it, and the log in the
// caller's storage.
template <class T>
struct CEvents {
    using Event = typename CTypes<T>::Event;
    using Log = typename CTypes<T>::Log;
    // Borrowed from the caller; it may be null when the event count is 0, as outputs_error checks.
    const Event* events;
    // Null when the caller wants no log. In that case integrate_c passes no record function, which
    // is why record can dereference it unchecked.
    Log* log;

    // The context is the CEvents object itself. k is used as an index without a check, so it must
    // lie within the table. Each event brings its own user_data, separate from that of the system.
    static T value(void* context, int k, T x, const T* y) {
        const Event& e = static_cast<CEvents*>(context)->events[k];
        return e.g(x, y, e.user_data);
    }
    static int direction(void* context, int k) { return static_cast<CEvents*>(context)->events[k].direction; }
    static int terminal(void* context, int k) { return static_cast<CEvents*>(context)->events[k].terminal; }
    static bool record(void* context, int k, T x, const T* y, int n) noexcept {
        Log& log = *static_cast<CEvents*>(context)->log;
        // A full log keeps its first entries and only counts the later ones. With capacity 2 and
        // five events, count ends at 2 and lost at 3. The return value is true in both cases, so a
        // full log does not show up as a failed write.
        if (log.count >= log.capacity) {
            ++log.lost;
            return true;
        }
        const int j = log.count++;
        log.event[j] = k;
        log.x[j] = x;
        // The states lie one after another, n values each: with n = 3, entry 2 starts at y[6]. The
        // product is formed in size_t because j * n could overflow an int for a long log.
        std::copy(y, y + n, log.y + static_cast<std::size_t>(j) * static_cast<std::size_t>(n));
        return true;
    }
};

// The caller's errors in the outputs of a C call that the C++ interface
// cannot have; null if none.
template <class Outputs>
const char* outputs_error(const Outputs& out, int n) {
    // A null table is accepted as long as no events are announced.
    if (out.event_count > 0 && out.events == nullptr) {
        return "invalid argument: the event table is null";
    }
    if (out.event_log != nullptr) {
        const auto& log = *out.event_log;
        // A capacity of 0 may come with null arrays: such a log only counts what it loses. The
        // state array may also be null when n is 0, because each row is then empty.
        if (log.capacity < 0 ||
            (log.capacity > 0 && (log.event == nullptr || log.x == nullptr || (n > 0 && log.y == nullptr)))) {
            return "invalid argument: event log storage is null or its capacity negative";
        }
    }
    // solution_equations is declared further down. The call depends on a template parameter, so
    // the overload is found through the argument's namespace when the template is instantiated.
    if (out.solution != nullptr && solution_equations(out.solution) != n) {
        return "invalid argument: the solution is for another number of equations";
    }
    return nullptr;
}

}  // namespace

// The solution handles: a C++ solution each, with the number of equations
// it was made for.
struct velquor_solution_f {
    // Replaced as a whole by start_afresh at the start of each integration into this handle, while
    // n beside it stays and still describes the handle.
    velquor::Solution<float> solution;
    int n;
};
struct velquor_solution_d {
    velquor::Solution<double> solution;
    int n;
};

// These two must stay in the global namespace, where the handle types live: outputs_error finds
// them by argument-dependent lookup, which would not look into the unnamed namespace.
static int solution_equations(const velquor_solution_f* s) { return s->n; }
static int solution_equations(const velquor_solution_d* s) { return s->n; }

namespace {

// The outputs' tables and the solution, as every call starts them, also one
// that is refused.
template <class Outputs>
void start_afresh(const Outputs& out) {
    // out is the caller's struct or a copy of it, but its pointers lead to the caller's own
    // tables, so the counts are cleared there.
    if (out.samples != nullptr) {
        out.samples->count = 0;
        out.samples->filled = 0;
    }
    if (out.points != nullptr) {
        out.points->reached = 0;
    }
    if (out.event_log != nullptr) {
        out.event_log->count = 0;
        out.event_log->lost = 0;
    }
    if (out.solution != nullptr) {
        // Drops the steps of an earlier integration. This comes before the checks, so even a call
        // refused for a wrong number of equations empties the handle.
        out.solution->solution = {};
    }
}

// The common path of the four single-integration entry points; T is deduced from y, x1 and x2,
// which must agree. It clears the outputs, checks what only a C caller can get wrong, wraps
// callbacks and tables in the C++ interface's types, runs, and translates the result. The wrappers
// hold addresses of local variables, so those are declared at function scope and must live until
// run returns.
template <class T, class System, class Outputs>
velquor_result integrate_c(System f, void* user_data, int n, T* y, T x1, T x2, const velquor_settings* settings,
                           const Outputs* outputs) {
    // The settings are rounded to T here, to nearest as the working
    // environment has it.
    const velquor::WorkingEnvironment environment;
    // Null settings mean the defaults, and null outputs become a zeroed struct: no tables, no
    // observers and no events. The code below therefore tests single fields only.
    const velquor_settings s = settings != nullptr ? *settings : velquor_default_settings();
    const Outputs out = outputs != nullptr ? *outputs : Outputs{};
    start_afresh(out);
    if (f == nullptr) {
        return invalid("invalid argument: the system is null", x1);
    }
    if (const char* message = range_error<T>(s)) {
        return invalid(message, x1);
    }
    if (const char* message = outputs_error(out, n)) {
        return invalid(message, x1);
    }
    // A named object, since system_ref keeps its address for the whole run.
    Callback<T, System> system{f, user_data};
    TraceCallback trace_callback{s.trace_fn, s.trace_user_data};

    // The run reports a full table through a bool, while the C struct holds an integer; the flag
    // is collected here and copied over after the run. The sample count, in contrast, is written
    // straight into the caller's struct.
    bool filled = false;
    SampleStorage<T> storage{};
    if (out.samples != nullptr) {
        auto* samples = out.samples;
        storage = {samples->xs, samples->ys, samples->capacity, samples->spacing, &samples->count, &filled};
    }
    // Filled by position, so the order must match the first members of Options; the remaining
    // members are assigned by name below.
    Options<T> o{setting<T>(s.tolerance),    setting<T>(s.first_step),
                 setting<T>(s.hmin),         s.max_steps,
                 velquor::TextSink{s.trace}, out.samples != nullptr ? &storage : nullptr};
    // A trace stream takes precedence: if both a stream and a callback are set, the callback is
    // not used.
    if (s.trace == nullptr && s.trace_fn != nullptr) {
        o.trace = velquor::TextSink{nullptr, &trace_callback, &TraceCallback::write};
    }
    o.error_control = static_cast<velquor::ErrorControl>(s.error_control);
    o.atol = setting<T>(s.atol);
    // The absolute tolerances in the state type: memory for n values, once.
    std::vector<T> atol_components;
    // The guard on n keeps a negative n from forming an end pointer that lies before the start of
    // the array.
    if (s.atol_components != nullptr && n > 0) {
        try {
            // Each double is converted to T on assignment, under the rounding set by the
            // environment object above.
            atol_components.assign(s.atol_components, s.atol_components + n);
        } catch (const std::bad_alloc&) {
            // Caught here because an exception must not cross into a C caller. invalid supplies
            // the empty fields, and only the status is then replaced.
            velquor_result r = invalid("out of memory", x1);
            r.status = VELQUOR_OUT_OF_MEMORY;
            return r;
        }
        // Points into the local vector, which must not be resized from here on.
        o.atol_components = atol_components.data();
    }
    o.max_step = setting<T>(s.max_step);
    PointStorage<T> points{};
    if (out.points != nullptr) {
        points = {out.points->xs, out.points->count, out.points->ys, &out.points->reached};
        o.points = &points;
    }
    // The run gets the handle's own storage, so the steps end up in the caller's handle without a
    // copy afterwards.
    if (out.solution != nullptr) {
        o.solution = &out.solution->solution.storage();
    }
    CEvents<T> events{out.events, out.event_log};
    // The same CEvents object is the context twice, once for reading the table and once for
    // recording. The last value tells whether an entry lacks its function; the maximum with 0
    // keeps that search range valid for a negative event count.
    o.events = {
        out.event_count,
        &events,
        &CEvents<T>::value,
        &CEvents<T>::direction,
        &CEvents<T>::terminal,
        &events,
        out.event_log != nullptr ? &CEvents<T>::record : nullptr,
        out.events != nullptr && std::any_of(out.events, out.events + std::max(0, out.event_count),
                                             [](const typename CTypes<T>::Event& e) { return e.g == nullptr; })};
    using Observer = decltype(out.observer);
    using DenseObserver = decltype(out.dense_observer);
    // Both observers share the user_data given for the system, unlike the trace callback and the
    // events, which carry their own.
    struct Observers {
        Observer three;
        DenseObserver four;
        void* user_data;
    } observers{out.observer, out.dense_observer, user_data};
    ObserverRef<T> observer;
    observer.context = &observers;
    // The adapter is set only if the caller gave an observer, since it calls the pointer without
    // testing it. It also moves the step h in front of user_data, as the C signature has it. The
    // dense observer below is handled likewise.
    if (out.observer != nullptr) {
        observer.call = [](void* context, T x, const T* yx, T h) {
            const auto& c = *static_cast<Observers*>(context);
            c.three(x, yx, h, c.user_data);
        };
    }
    if (out.dense_observer != nullptr) {
        observer.call_with_derivative = [](void* context, T x, const T* yx, const T* dydx, T h) {
            const auto& c = *static_cast<Observers*>(context);
            c.four(x, yx, dydx, h, c.user_data);
        };
    }
    const auto r = velquor::detail::run(system_ref(system), n, y, x1, x2, o, observer);
    if (out.samples != nullptr) {
        out.samples->filled = filled ? 1 : 0;
    }
    return result_of(r);
}

// The ensemble's counterpart of Callback. One object serves all the members, so every call
// receives the same user_data pointer, and only params and the state tell members apart.
template <class T, class Fn>
struct CMemberSystem {
    Fn fn;
    void* user_data;

    static void call(void* context, T x, const T* y, T* dydx, const T* params) {
        auto& c = *static_cast<CMemberSystem*>(context);
        c.fn(x, y, dydx, params, c.user_data);
    }
};

// m rows of width values, or none.
template <class T>
std::span<const T> rows(const T* values, int count, int width) {
    // Missing or empty input gives an empty span, so negative counts never reach the conversion to
    // size_t, where they would become huge. Otherwise count = 3 and width = 2 give a span of 6
    // values.
    if (values == nullptr || count <= 0 || width <= 0) {
        return {};
    }
    return {values, static_cast<std::size_t>(count) * static_cast<std::size_t>(width)};
}

// The ensemble: the C++ ensemble call with the C settings, rounded to T as
// a single C call rounds them, and the members' results as C results.
template <class T, class System, class CMembers>
velquor_ensemble_result ensemble_c(System f, void* user_data, const CMembers* members, T x1, T x2,
                                   const velquor_settings* settings, int threads, velquor_result* results) {
    const velquor::WorkingEnvironment environment;
    // Starts out as a refusal, so each early return only has to set its message; the status is
    // overwritten once the ensemble has run or memory has run out.
    velquor_ensemble_result out{VELQUOR_INVALID_ARGUMENT, "", 0, 0};
    if (f == nullptr || members == nullptr) {
        out.message = "invalid argument: the system or the members are null";
        return out;
    }
    const CMembers& c = *members;
    // A null array is refused only if there would be values to read from it: no members, or a
    // width of 0, lets it pass.
    if ((c.count > 0 && c.n > 0 && c.y == nullptr) || (c.count > 0 && c.p > 0 && c.params == nullptr)) {
        out.message = "invalid argument: y or params is null";
        return out;
    }
    const velquor_settings s = settings != nullptr ? *settings : velquor_default_settings();
    if (s.trace != nullptr || s.trace_fn != nullptr) {
        out.message = "invalid argument: an ensemble takes no trace";
        return out;
    }
    if (const char* message = range_error<T>(s)) {
        out.message = message;
        return out;
    }
    velquor::Members<T> m;
    m.count = c.count;
    m.n = c.n;
    m.p = c.p;
    // The same guard as in rows: for a null pointer or a count that is not positive, m.y stays as
    // it was initialized.
    if (c.y != nullptr && c.count > 0 && c.n > 0) {
        m.y = {c.y, static_cast<std::size_t>(c.count) * static_cast<std::size_t>(c.n)};
    }
    m.params = rows(c.params, c.count, c.p);
    // The individual start and end points are one value per member, hence a width of 1. Without an
    // array the span is empty.
    m.x1s = rows(c.x1s, c.count, 1);
    m.x2s = rows(c.x2s, c.count, 1);
    // Designated initializers have to follow the declaration order of Settings. No trace appears
    // here because one has been refused above.
    velquor::Settings<T> cs{.tolerance = setting<T>(s.tolerance),
                            .first_step = setting<T>(s.first_step),
                            .hmin = setting<T>(s.hmin),
                            .max_steps = s.max_steps,
                            .error_control = static_cast<velquor::ErrorControl>(s.error_control),
                            .atol = setting<T>(s.atol),
                            .max_step = setting<T>(s.max_step)};
    CMemberSystem<T, System> system{f, user_data};
    // Declared outside the try block so that the results can still be read after it.
    velquor::EnsembleResult<T> r;
    try {
        // Lives until the ensemble call below has returned, which suffices whether the settings
        // copy the values or refer to them. The try block covers both this allocation and those of
        // the ensemble.
        std::vector<T> atol_components;
        if (s.atol_components != nullptr && c.n > 0) {
            atol_components.assign(s.atol_components, s.atol_components + c.n);
            cs.atol_components = atol_components;
        }
        r = velquor::detail::ensemble(velquor::detail::MemberSystemRef<T>{&system, &CMemberSystem<T, System>::call}, m,
                                      x1, x2, cs, threads);
    } catch (const std::bad_alloc&) {
        // failed and threads keep their zeros, and the caller's results array is left unwritten.
        out.status = VELQUOR_OUT_OF_MEMORY;
        out.message = velquor_status_message(out.status);
        return out;
    }
    out.status = static_cast<velquor_status>(r.status);
    out.message = r.message;
    out.failed = r.failed;
    out.threads = r.threads;
    // results may be null if only the summary is wanted. Otherwise it must have room for as many
    // entries as r.members holds, and entry i belongs to member i.
    if (results != nullptr) {
        for (std::size_t i = 0; i < r.members.size(); ++i) {
            results[i] = result_of(r.members[i].result);
        }
    }
    return out;
}

}  // namespace

extern "C" {

const char* velquor_status_message(velquor_status status) {
    // The cast relies on the same equal numbering of the two status enumerations as result_of.
    return velquor::message(static_cast<velquor::Status>(status));
}

velquor_settings velquor_default_settings(void) {
    // The defaults are read from a C++ settings object, so the two interfaces cannot drift apart.
    // The null entries stand for no trace stream, no trace callback with its user data, and no
    // tolerances per component.
    const velquor::Settings<double> d;
    return {d.tolerance, d.first_step, d.hmin,    d.max_steps,
            nullptr,     nullptr,      nullptr,   static_cast<velquor_error_control>(d.error_control),
            d.atol,      nullptr,      d.max_step};
}

velquor_result velquor_integrate_f(velquor_system_f f, void* user_data, int n, float* y, float x1, float x2,
                                   const velquor_settings* settings, velquor_observer_f observer,
                                   velquor_samples_f* samples) {
    // Zeroed first, so the outputs this short form does not offer, such as events, points and a
    // solution, are off.
    velquor_outputs_f out{};
    out.observer = observer;
    out.samples = samples;
    return integrate_c(f, user_data, n, y, x1, x2, settings, &out);
}

velquor_result velquor_integrate_d(velquor_system_d f, void* user_data, int n, double* y, double x1, double x2,
                                   const velquor_settings* settings, velquor_observer_d observer,
                                   velquor_samples_d* samples) {
    velquor_outputs_d out{};
    out.observer = observer;
    out.samples = samples;
    return integrate_c(f, user_data, n, y, x1, x2, settings, &out);
}

velquor_result velquor_solve_f(velquor_system_f f, void* user_data, int n, float* y, float x1, float x2,
                               const velquor_settings* settings, velquor_outputs_f* outputs) {
    // The outputs are passed on as they are; integrate_c accepts null for them and for the
    // settings.
    return integrate_c(f, user_data, n, y, x1, x2, settings, outputs);
}

velquor_result velquor_solve_d(velquor_system_d f, void* user_data, int n, double* y, double x1, double x2,
                               const velquor_settings* settings, velquor_outputs_d* outputs) {
    return integrate_c(f, user_data, n, y, x1, x2, settings, outputs);
}

}  // extern "C"

namespace {
template <class Handle>
Handle* new_solution(int n) {
    // Null is the only error signal: it stands for a negative n as well as for a failed allocation
    // of the handle, which nothrow reports without an exception.
    if (n < 0) {
        return nullptr;
    }
    auto* h = new (std::nothrow) Handle;
    if (h != nullptr) {
        // The number of equations is stored twice: in the storage for the C++ side, and in the
        // handle for the check in outputs_error.
        h->solution.storage().n = n;
        h->n = n;
    }
    return h;
}
// Returns 0 on success and 1 on failure, the reverse of the bool that solution_at gives. A null
// handle or a null y also counts as a failure.
template <class Handle, class T>
int solution_eval(const Handle* h, T x, T* y) {
    if (h == nullptr || y == nullptr) {
        return 1;
    }
    // The cast is only needed to call storage() on a const handle. It is well defined because
    // new_solution creates the handles as non-const objects.
    return velquor::detail::solution_at(const_cast<Handle*>(h)->solution.storage(), x, y) ? 0 : 1;
}
}  // namespace

extern "C" {

velquor_solution_f* velquor_solution_new_f(int n) { return new_solution<velquor_solution_f>(n); }
velquor_solution_d* velquor_solution_new_d(int n) { return new_solution<velquor_solution_d>(n); }
// Deleting null does nothing, so the result of a failed creation may be passed. Any other handle
// must come from velquor_solution_new_f and be freed once.
void velquor_solution_free_f(velquor_solution_f* solution) { delete solution; }
void velquor_solution_free_d(velquor_solution_d* solution) { delete solution; }
int velquor_solution_eval_f(const velquor_solution_f* solution, float x, float* y) {
    return solution_eval(solution, x, y);
}
int velquor_solution_eval_d(const velquor_solution_d* solution, double x, double* y) {
    return solution_eval(solution, x, y);
}
// This and the queries below accept a null handle and answer 0 for it.
float velquor_solution_x_start_f(const velquor_solution_f* solution) {
    return solution != nullptr ? solution->solution.x_start() : 0.0F;
}
float velquor_solution_x_end_f(const velquor_solution_f* solution) {
    return solution != nullptr ? solution->solution.x_end() : 0.0F;
}
int velquor_solution_steps_f(const velquor_solution_f* solution) {
    return solution != nullptr ? solution->solution.steps() : 0;
}
double velquor_solution_x_start_d(const velquor_solution_d* solution) {
    return solution != nullptr ? solution->solution.x_start() : 0.0;
}
double velquor_solution_x_end_d(const velquor_solution_d* solution) {
    return solution != nullptr ? solution->solution.x_end() : 0.0;
}
int velquor_solution_steps_d(const velquor_solution_d* solution) {
    return solution != nullptr ? solution->solution.steps() : 0;
}

velquor_ensemble_result velquor_ensemble_f(velquor_member_system_f f, void* user_data, const velquor_members_f* members,
                                           float x1, float x2, const velquor_settings* settings, int threads,
                                           velquor_result* results) {
    // T is deduced from x1 and x2 alone, so the precision of the members' arrays must match
    // theirs.
    return ensemble_c(f, user_data, members, x1, x2, settings, threads, results);
}

velquor_ensemble_result velquor_ensemble_d(velquor_member_system_d f, void* user_data, const velquor_members_d* members,
                                           double x1, double x2, const velquor_settings* settings, int threads,
                                           velquor_result* results) {
    return ensemble_c(f, user_data, members, x1, x2, settings, threads, results);
}

}  // extern "C"
