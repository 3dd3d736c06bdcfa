// The C interface: the C++ interface's integration with C callbacks and
// user data, and plain structs for the settings, the samples and the result.
#include <velquor/velquor.h>

#include <cmath>

#include <velquor/velquor.hpp>

#include "interface/Run.h"
#include "numeric/Environment.h"

namespace {

using velquor::detail::ObserverRef;
using velquor::detail::Options;
using velquor::detail::SampleStorage;
using velquor::detail::SystemRef;

template <class T, class Fn>
struct Callback {
    Fn fn;
    void* user_data;
};

template <class T, class Fn>
SystemRef<T> system_ref(Callback<T, Fn>& c) {
    return {&c, [](void* context, T x, const T* y, T* dydx) {
                auto& cb = *static_cast<Callback<T, Fn>*>(context);
                cb.fn(x, y, dydx, cb.user_data);
            }};
}

template <class T, class Fn>
ObserverRef<T> observer_ref(Callback<T, Fn>& c) {
    if (c.fn == nullptr) {
        return {};
    }
    return {&c, [](void* context, T x, const T* y, T h) {
                auto& cb = *static_cast<Callback<T, Fn>*>(context);
                cb.fn(x, y, h, cb.user_data);
            }};
}

struct TraceCallback {
    velquor_trace_fn fn;
    void* user_data;

    static bool write(void* context, const char* text, std::size_t length) {
        const auto& t = *static_cast<TraceCallback*>(context);
        t.fn(text, length, t.user_data);
        return true;
    }
};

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
            r.trace_lost ? 1 : 0};
}

// A refused call: nothing integrated, x at the start.
velquor_result invalid(const char* message, double x1) {
    return {VELQUOR_INVALID_ARGUMENT, message, x1, 0, 0, 0, 0, 0, 0};
}

// A double setting as a value of the state type, rounded to nearest.
template <class T>
T setting(double v) {
    return static_cast<T>(v);
}

// Whether a finite, non-zero double setting becomes 0 or infinite as a T.
template <class T>
bool beyond_range(double v) {
    const T t = setting<T>(v);
    return std::isfinite(v) && v != 0 && (t == 0 || !std::isfinite(t));
}

// The settings that would change their meaning as values of T: a tolerance
// or a first step beyond T's range (hmin keeps its meaning: below the
// smallest step it is 0, above the largest it stops every call, either way).
template <class T>
const char* range_error(const velquor_settings& s) {
    if (beyond_range<T>(s.tolerance)) {
        return "invalid argument: tolerance does not fit a float";
    }
    if (beyond_range<T>(s.first_step)) {
        return "invalid argument: first_step does not fit a float";
    }
    return nullptr;
}

template <class T, class System, class Observer, class CSamples>
velquor_result integrate_c(System f, void* user_data, int n, T* y, T x1, T x2, const velquor_settings* settings,
                           Observer observer, CSamples* samples) {
    // The settings are rounded to T here, to nearest as the working
    // environment has it.
    const velquor::WorkingEnvironment environment;
    const velquor_settings s = settings != nullptr ? *settings : velquor_default_settings();
    // Each call starts the table afresh, also one that is refused.
    if (samples != nullptr) {
        samples->count = 0;
        samples->filled = 0;
    }
    if (f == nullptr) {
        return invalid("invalid argument: the system is null", x1);
    }
    if (const char* message = range_error<T>(s)) {
        return invalid(message, x1);
    }
    Callback<T, System> system{f, user_data};
    Callback<T, Observer> observe{observer, user_data};
    TraceCallback trace_callback{s.trace_fn, s.trace_user_data};

    bool filled = false;
    SampleStorage<T> storage{};
    if (samples != nullptr) {
        storage = {samples->xs, samples->ys, samples->capacity, samples->spacing, &samples->count, &filled};
    }
    Options<T> o{setting<T>(s.tolerance),    setting<T>(s.first_step),
                 setting<T>(s.hmin),         s.max_steps,
                 velquor::TextSink{s.trace}, samples != nullptr ? &storage : nullptr};
    if (s.trace == nullptr && s.trace_fn != nullptr) {
        o.trace = velquor::TextSink{nullptr, &trace_callback, &TraceCallback::write};
    }
    const auto r = velquor::detail::run(system_ref(system), n, y, x1, x2, o, observer_ref(observe));
    if (samples != nullptr) {
        samples->filled = filled ? 1 : 0;
    }
    return result_of(r);
}

}  // namespace

extern "C" {

const char* velquor_status_message(velquor_status status) {
    return velquor::message(static_cast<velquor::Status>(status));
}

velquor_settings velquor_default_settings(void) {
    const velquor::Settings<double> d;
    return {d.tolerance, d.first_step, d.hmin, d.max_steps, nullptr, nullptr, nullptr};
}

velquor_result velquor_integrate_f(velquor_system_f f, void* user_data, int n, float* y, float x1, float x2,
                                   const velquor_settings* settings, velquor_observer_f observer,
                                   velquor_samples_f* samples) {
    return integrate_c(f, user_data, n, y, x1, x2, settings, observer, samples);
}

velquor_result velquor_integrate_d(velquor_system_d f, void* user_data, int n, double* y, double x1, double x2,
                                   const velquor_settings* settings, velquor_observer_d observer,
                                   velquor_samples_d* samples) {
    return integrate_c(f, user_data, n, y, x1, x2, settings, observer, samples);
}

}  // extern "C"
