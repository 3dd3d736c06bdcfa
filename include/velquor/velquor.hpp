// Velquor's C++ interface: adaptive Cash-Karp 5(4) integration of a system
// of ordinary differential equations, in float or double, with every
// expression evaluated with a 64-bit significand and rounded only where it
// is stored, so that a run gives the same bits wherever it is built.
//
//     std::vector<double> y = {1.0, 0.0};
//     auto r = velquor::integrate([&](double, const double* y, double* dydx) { dydx[0] = y[1]; dydx[1] = -k * y[0]; },
//                                 y, 0.0, 10.0, {.tolerance = 1e-10});
//     if (!r.reached()) std::fprintf(stderr, "%s\n", r.message);
//
// The system is any callable taking (x, const T* y, T* dydx), (x, T* y,
// T* dydx) like a DerivFunc, or (x, std::span<const T> y, std::span<T> dydx); it may throw, and the
// exception propagates with nothing leaked. Nothing is printed unless a
// trace is asked for. The same integrator as the C interface
// <velquor/velquor.h> and the routines of <velquor/ODESolver.h>: for the
// same inputs, the same bits.
#ifndef VELQUOR_VELQUOR_HPP
#define VELQUOR_VELQUOR_HPP

#include <velquor/export.h>
#include <velquor/velquor.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <memory>
#include <ranges>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

namespace velquor {

// How an integration ended.
enum class Status : int {
    reached = VELQUOR_REACHED,                    // x2 reached
    step_underflow = VELQUOR_STEP_UNDERFLOW,      // rejections shrank the step until it no longer moved x
    step_below_hmin = VELQUOR_STEP_BELOW_HMIN,    // a proposed step was at or below hmin in magnitude
    step_limit = VELQUOR_STEP_LIMIT,              // max_steps steps did not reach x2
    non_finite_state = VELQUOR_NON_FINITE_STATE,  // not returned: a trial with a state not finite is rejected
    out_of_memory = VELQUOR_OUT_OF_MEMORY,        // no working memory
    invalid_argument = VELQUOR_INVALID_ARGUMENT,  // a caller's error; nothing was integrated
};

// The text of a status, in one line without a line end.
VELQUOR_API const char* message(Status status) noexcept;

namespace detail {
// The storage of a sample recorder as the integrator fills it.
template <class T>
struct SampleStorage {
    T* xs;
    T* const* ys;
    int capacity;
    T spacing;
    int* count;
    bool* filled;
};
}  // namespace detail

// A recorder of samples: the starts of steps at least `spacing` apart in x
// (measured from the last sample), then the end point of a successful call,
// into storage of `capacity` samples allocated here, the last entry kept
// for the end point. Each call that uses it starts it afresh, also a call
// that is refused. A negative n or capacity, or a spacing that is negative
// or NaN, is kept as given (with no storage) and the call that uses the
// recorder refuses it as an invalid argument.
template <class T>
class Samples {
public:
    Samples(int n, int capacity, T spacing)
        : n_(n),
          capacity_(capacity),
          spacing_(spacing),
          xs_(length_of(capacity)),
          values_(length_of(n) * length_of(capacity)),
          rows_(length_of(n)) {
        for (int i = 0; i < n_; ++i) {
            rows_[static_cast<std::size_t>(i)] = values_.data() + static_cast<std::size_t>(i) * xs_.size();
        }
    }

    [[nodiscard]] int size() const noexcept { return count_; }
    [[nodiscard]] int capacity() const noexcept { return capacity_; }
    // Whether a step start was due but the storage was full.
    [[nodiscard]] bool filled() const noexcept { return filled_; }
    [[nodiscard]] T x(int j) const { return xs_[static_cast<std::size_t>(j)]; }
    [[nodiscard]] T y(int i, int j) const { return rows_[static_cast<std::size_t>(i)][j]; }
    [[nodiscard]] std::span<const T> xs() const { return {xs_.data(), static_cast<std::size_t>(count_)}; }
    [[nodiscard]] std::span<const T> component(int i) const {
        return {rows_[static_cast<std::size_t>(i)], static_cast<std::size_t>(count_)};
    }
    [[nodiscard]] int equations() const noexcept { return n_; }

    // For the integrator.
    [[nodiscard]] detail::SampleStorage<T> storage() noexcept {
        return {xs_.data(), rows_.data(), capacity_, spacing_, &count_, &filled_};
    }

private:
    static std::size_t length_of(int count) { return count < 0 ? 0 : static_cast<std::size_t>(count); }

    int n_;
    int capacity_;
    T spacing_;
    std::vector<T> xs_;
    std::vector<T> values_;
    std::vector<T*> rows_;
    int count_ = 0;
    bool filled_ = false;
};

// The settings of a call, by name; designated initializers keep a call site
// readable: {.tolerance = 1e-8f, .first_step = 0.01f}.
template <class T>
struct Settings {
    T tolerance = T(1e-6);       // largest error of a step relative to the scale |y| + |h y'|; > 0
    T first_step = 0;            // magnitude of the first step tried (its sign is ignored); 0: the whole interval
    T hmin = 0;                  // a proposed step of at most this magnitude ends the call
    int max_steps = 10000;       // steps per call
    std::FILE* trace = nullptr;  // the step trace, if not null; flushed at the end of the call
    std::function<void(std::string_view)> trace_to = nullptr;  // without a stream: the trace, whole lines
    Samples<T>* samples = nullptr;                             // a recorder of samples, if not null
};

// What a call leaves, on every outcome.
template <class T>
struct Result {
    Status status = Status::invalid_argument;
    const char* message = "";  // velquor::message(status), or the invalid argument named
    T x = 0;                   // the last accepted point: x2 when reached, x1 when no step was taken
    T hdid = 0;                // the last step taken (0 if none)
    T hnext = 0;               // the step proposed after it: hand it on as first_step to continue
    int nok = 0;               // steps taken at the size tried
    int nbad = 0;              // steps that had to be reduced
    long nfev = 0;             // calls of the system
    bool trace_lost = false;   // the trace stream did not take all of the trace

    [[nodiscard]] bool reached() const noexcept { return status == Status::reached; }
};

namespace detail {

// A callable as the compiled integrator calls it.
template <class T>
struct SystemRef {
    void* context;
    void (*call)(void* context, T x, const T* y, T* dydx);
};
template <class T>
struct ObserverRef {
    void* context = nullptr;
    void (*call)(void* context, T x, const T* y, T h) = nullptr;  // null: no observer
};

VELQUOR_API Result<float> integrate(SystemRef<float> f, int n, float* y, float x1, float x2,
                                    const Settings<float>& settings, ObserverRef<float> observer);
VELQUOR_API Result<double> integrate(SystemRef<double> f, int n, double* y, double x1, double x2,
                                     const Settings<double>& settings, ObserverRef<double> observer);

template <class T, class F>
struct Bound {
    F* f;
    int n;
};

template <class T, class F>
void call_system(void* context, T x, const T* y, T* dydx) {
    auto& b = *static_cast<Bound<T, F>*>(context);
    if constexpr (std::is_invocable_v<F&, T, const T*, T*>) {
        std::invoke(*b.f, x, y, dydx);
    } else if constexpr (std::is_invocable_v<F&, T, T*, T*>) {
        // A function written for the DerivFunc type: the vector is the
        // integrator's own, and a system only reads it.
        std::invoke(*b.f, x, const_cast<T*>(y), dydx);
    } else {
        static_assert(std::is_invocable_v<F&, T, std::span<const T>, std::span<T>>,
                      "the system must be callable as f(x, const T* y, T* dydx), f(x, T* y, T* dydx) or "
                      "f(x, span<const T>, span<T>)");
        const auto n = static_cast<std::size_t>(b.n);
        std::invoke(*b.f, x, std::span<const T>(y, n), std::span<T>(dydx, n));
    }
}

template <class T, class F>
void call_observer(void* context, T x, const T* y, T h) {
    auto& b = *static_cast<Bound<T, F>*>(context);
    if constexpr (std::is_invocable_v<F&, T, const T*, T>) {
        std::invoke(*b.f, x, y, h);
    } else {
        static_assert(std::is_invocable_v<F&, T, std::span<const T>, T>,
                      "the observer must be callable as f(x, const T* y, h) or f(x, span<const T> y, h)");
        std::invoke(*b.f, x, std::span<const T>(y, static_cast<std::size_t>(b.n)), h);
    }
}

template <class R>
using value_t = std::remove_cv_t<std::ranges::range_value_t<R>>;

template <class R>
concept State = std::ranges::contiguous_range<R> && std::ranges::sized_range<R> &&
    (std::is_same_v<value_t<R>, float> ||
     std::is_same_v<value_t<R>, double>)&&!std::is_const_v<std::remove_reference_t<std::ranges::range_reference_t<R>>>;

}  // namespace detail

// No observer.
struct NoObserver {};

// Integrates f from (x1, y) to x2, either direction. y (a vector, array or
// span of float or double): in, the state at x1; out, the state at
// result.x (x2 when reached, else the last accepted point; untouched after
// an invalid argument or no memory). observe(x, y, h) is called at the start
// (h = 0) and after every accepted step with the step taken. An exception
// from the system, the observer or the trace function ends the call at once
// and propagates, y untouched.
template <class System, detail::State Y, class Observer = NoObserver>
Result<detail::value_t<Y>> integrate(System&& f, Y&& y, std::type_identity_t<detail::value_t<Y>> x1,
                                     std::type_identity_t<detail::value_t<Y>> x2,
                                     const Settings<detail::value_t<Y>>& settings = {}, Observer&& observe = {}) {
    using T = detail::value_t<Y>;
    using F = std::remove_reference_t<System>;
    using O = std::remove_reference_t<Observer>;
    const auto size = std::ranges::size(y);
    if (size > static_cast<std::size_t>(INT_MAX)) {
        Result<T> r;
        r.message = "invalid argument: more equations than an int counts";
        r.x = x1;
        return r;
    }
    const int n = static_cast<int>(size);
    detail::Bound<T, F> system{&f, n};
    detail::ObserverRef<T> observer;
    detail::Bound<T, O> bound_observer{&observe, n};
    if constexpr (!std::is_same_v<std::remove_cvref_t<Observer>, NoObserver>) {
        observer = {&bound_observer, &detail::call_observer<T, O>};
    }
    return detail::integrate(detail::SystemRef<T>{&system, &detail::call_system<T, F>}, n, std::ranges::data(y), x1, x2,
                             settings, observer);
}

}  // namespace velquor

#endif  // VELQUOR_VELQUOR_HPP
