// The C interface: the C++ interface's integration with C callbacks and
// user data, and plain structs for the settings, the samples and the result.
#include <velquor/velquor.h>

#include <limits>
#include <new>

#include <velquor/velquor.hpp>

#include "interface/Run.h"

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
            r.event,
            r.tolerance_raised ? 1 : 0,
            r.warning};
}

// A double setting as a value of the state type: rounded to nearest, and a
// value beyond its range becomes infinite (which the checks refuse).
template <class T>
T setting(double v) {
    return static_cast<T>(v);
}

template <class T, class System, class Observer, class CSamples>
velquor_result integrate_c(System f, void* user_data, int n, T* y, T x1, T x2, const velquor_settings* settings,
                           Observer observer, CSamples* samples) {
    const velquor_settings s = settings != nullptr ? *settings : velquor_default_settings();
    if (f == nullptr) {
        velquor_result r{
            VELQUOR_INVALID_ARGUMENT, "invalid argument: the system is null", x1, 0, 0, 0, 0, 0, -1, 0, ""};
        return r;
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
    return {d.tolerance, d.first_step, d.hmin,    d.max_steps,
            nullptr,     nullptr,      nullptr,   static_cast<velquor_error_control>(d.error_control),
            d.atol,      nullptr,      d.max_step};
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

velquor_result velquor_solve_f(velquor_system_f f, void* user_data, int n, float* y, float x1, float x2,
                               const velquor_settings* settings, velquor_outputs_f* outputs) {
    return integrate_c(f, user_data, n, y, x1, x2, settings, outputs != nullptr ? outputs->observer : nullptr,
                       outputs != nullptr ? outputs->samples : nullptr);
}

velquor_result velquor_solve_d(velquor_system_d f, void* user_data, int n, double* y, double x1, double x2,
                               const velquor_settings* settings, velquor_outputs_d* outputs) {
    return integrate_c(f, user_data, n, y, x1, x2, settings, outputs != nullptr ? outputs->observer : nullptr,
                       outputs != nullptr ? outputs->samples : nullptr);
}

}  // extern "C"

// The solution handles: a C++ solution each.
struct velquor_solution_f {
    velquor::Solution<float> solution;
};
struct velquor_solution_d {
    velquor::Solution<double> solution;
};

namespace {
template <class Handle>
Handle* new_solution(int n) {
    if (n < 0) {
        return nullptr;
    }
    auto* h = new (std::nothrow) Handle;
    if (h != nullptr) {
        h->solution.storage().n = n;
    }
    return h;
}
template <class Handle, class T>
int solution_eval(const Handle* h, T x, T* y) {
    if (h == nullptr || y == nullptr) {
        return 1;
    }
    return velquor::detail::solution_at(const_cast<Handle*>(h)->solution.storage(), x, y) ? 0 : 1;
}
}  // namespace

extern "C" {

velquor_solution_f* velquor_solution_new_f(int n) { return new_solution<velquor_solution_f>(n); }
velquor_solution_d* velquor_solution_new_d(int n) { return new_solution<velquor_solution_d>(n); }
void velquor_solution_free_f(velquor_solution_f* solution) { delete solution; }
void velquor_solution_free_d(velquor_solution_d* solution) { delete solution; }
int velquor_solution_eval_f(const velquor_solution_f* solution, float x, float* y) {
    return solution_eval(solution, x, y);
}
int velquor_solution_eval_d(const velquor_solution_d* solution, double x, double* y) {
    return solution_eval(solution, x, y);
}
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

}  // extern "C"
