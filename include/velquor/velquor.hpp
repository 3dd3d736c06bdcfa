// Velquor's C++ interface: adaptive Cash-Karp 5(4) integration of a system
// of ordinary differential equations, in float or double, with every
// expression evaluated with a 64-bit significand and rounded only where it
// is stored, so that a run gives the same bits wherever it is built.
//
//     std::vector<double> y = {1.0, 0.0};
//     auto r = velquor::integrate([&](double, const double* y, double* dydx) { dydx[0] = y[1]; dydx[1] = -k * y[0]; },
//                                 y, 0.0, 10.0, {.tolerance = 1e-10, .atol = 1e-12});
//     if (!r.reached()) std::fprintf(stderr, "%s\n", r.message);
//
// The error is controlled by relative and absolute tolerances (or by the
// routines' own scale), the first step is found from the system; values at
// given points (Points), the dense solution (Solution) and events located on
// it (Settings::events) come from each step's continuous extension.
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
#include <initializer_list>
#include <limits>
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
    event = VELQUOR_EVENT,                        // a terminal event ended the call (result.event says which)
    system_error = VELQUOR_SYSTEM_ERROR,          // the system threw (an ensemble's member; a single call propagates)
};

// How the error of a step is measured.
enum class ErrorControl : int {
    // Each component's error estimate against atol_i + tolerance * max(|y_i|, |ynew_i|), the larger of the
    // step's start and end; accepted when the largest ratio is at most 1. The default.
    tolerances = VELQUOR_TOLERANCES,
    // Against |y_i| + |h y'_i| + 1e-30 (the step's start); accepted when the largest ratio is at most
    // tolerance: the control of the routine ODESolve, bit for bit.
    step_scaled = VELQUOR_STEP_SCALED,
};

// Which sign changes of an event function count.
enum class Direction : int {
    falling = VELQUOR_FALLING,  // from positive to zero or negative
    both = VELQUOR_BOTH,
    rising = VELQUOR_RISING,  // from negative to zero or positive
};

// An event: a function g(x, y) of the state (any callable) whose sign changes over an accepted step are located
// on the dense output. terminal: 0, it never ends the call; k > 0, it ends the call at its k-th occurrence.
template <class T>
struct Event {
    std::function<T(T x, const T* y)> g;
    Direction direction = Direction::both;
    int terminal = 0;
};

// One event located: which (its index in Settings::events), where, and the state there.
template <class T>
struct Occurrence {
    int event = 0;
    T x = 0;
    std::vector<T> y;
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
// Values at given points as the integrator fills them.
template <class T>
struct PointStorage {
    const T* xs;
    int count;
    T* const* ys;
    int* reached;
};

// The dense solution: the accepted points (x, y, dydx) in the order integrated, and each step's middle value.
template <class T>
struct SolutionStorage {
    int n = 0;
    std::vector<T> x;
    std::vector<T> y;      // n values per point
    std::vector<T> dydx;   // n values per point
    std::vector<T> y_mid;  // n values per step
    T end = 0;             // the end of the interval covered (a terminal event may end it inside the last step)
};

VELQUOR_API bool solution_at(const SolutionStorage<float>& s, float x, float* y);
VELQUOR_API bool solution_at(const SolutionStorage<double>& s, double x, double* y);
}  // namespace detail

// Values at given points: the state at each of the points xs (copied here), sorted in the direction of
// integration, all within [x1, x2]. No step is shortened for them: each value comes from the dense output of
// the step that covers it, the same bits as a Solution gives there. Each call that uses it fills it afresh.
template <class T>
class Points {
public:
    Points(int n, std::span<const T> xs)
        : n_(n < 0 ? 0 : n),
          xs_(xs.begin(), xs.end()),
          values_(static_cast<std::size_t>(n_) * xs_.size()),
          rows_(static_cast<std::size_t>(n_)) {
        for (int i = 0; i < n_; ++i) {
            rows_[static_cast<std::size_t>(i)] = values_.data() + static_cast<std::size_t>(i) * xs_.size();
        }
    }
    Points(int n, std::initializer_list<T> xs) : Points(n, std::span<const T>(xs.begin(), xs.size())) {}

    // The points asked for, and how many of them the last call reached (all when it reached x2).
    [[nodiscard]] int size() const noexcept { return static_cast<int>(xs_.size()); }
    [[nodiscard]] int reached() const noexcept { return reached_; }
    [[nodiscard]] T x(int j) const { return xs_[static_cast<std::size_t>(j)]; }
    [[nodiscard]] T y(int i, int j) const { return rows_[static_cast<std::size_t>(i)][j]; }
    [[nodiscard]] std::span<const T> xs() const { return {xs_.data(), xs_.size()}; }
    // Component i at the points reached.
    [[nodiscard]] std::span<const T> component(int i) const {
        return {rows_[static_cast<std::size_t>(i)], static_cast<std::size_t>(reached_)};
    }
    [[nodiscard]] int equations() const noexcept { return n_; }

    // For the integrator.
    [[nodiscard]] detail::PointStorage<T> storage() noexcept {
        return {xs_.data(), static_cast<int>(xs_.size()), rows_.data(), &reached_};
    }

private:
    int n_;
    std::vector<T> xs_;
    std::vector<T> values_;
    std::vector<T*> rows_;
    int reached_ = 0;
};

// The solution over the interval a call integrated, to be evaluated anywhere in it afterwards: every accepted
// point with its state and derivative, and each step's middle value (3 n + 1 values per step, the storage
// growing by doubling), each step the dense output of order 4 that values at Points give too. Each call that
// uses it fills it afresh.
template <class T>
class Solution {
public:
    [[nodiscard]] int equations() const noexcept { return s_.n; }
    // Steps stored; 0 before a call or when no step was accepted.
    [[nodiscard]] int steps() const noexcept { return s_.x.empty() ? 0 : static_cast<int>(s_.x.size()) - 1; }
    // The interval covered, from x1 to the last accepted point (or the terminal event).
    [[nodiscard]] T x_start() const noexcept { return s_.x.empty() ? T(0) : s_.x.front(); }
    [[nodiscard]] T x_end() const noexcept { return s_.x.empty() ? T(0) : s_.end; }
    // The state at x into y (equations() values): false, y untouched, when x lies outside the interval.
    bool operator()(T x, std::span<T> y) const {
        return y.size() >= static_cast<std::size_t>(s_.n) && detail::solution_at(s_, x, y.data());
    }
    // The state at x; empty when x lies outside the interval.
    [[nodiscard]] std::vector<T> operator()(T x) const {
        std::vector<T> y(static_cast<std::size_t>(s_.n));
        if (!detail::solution_at(s_, x, y.data())) {
            y.clear();
        }
        return y;
    }

    // For the integrator.
    [[nodiscard]] detail::SolutionStorage<T>& storage() noexcept { return s_; }

private:
    detail::SolutionStorage<T> s_;
};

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
    // The relative tolerance (rtol); > 0. Below 100 machine epsilons of T it is raised to that, and the result
    // says so (tolerance_raised, warning).
    T tolerance = T(1e-6);
    T first_step = 0;            // magnitude of the first step tried (its sign is ignored); 0: chosen from the system
    T hmin = 0;                  // a proposed step of at most this magnitude ends the call
    int max_steps = 0;           // steps per call; 0: no limit (at most INT_MAX steps); never negative
    std::FILE* trace = nullptr;  // the step trace, if not null; flushed at the end of the call
    std::function<void(std::string_view)> trace_to = nullptr;  // without a stream: the trace, whole lines
    Samples<T>* samples = nullptr;                             // a recorder of samples, if not null
    ErrorControl error_control = ErrorControl::tolerances;     // how the error of a step is measured
    T atol = T(1e-6);                                          // the absolute tolerance of every component; >= 0
    std::span<const T> atol_components = {};                   // or one absolute tolerance per component (n values)
    T max_step = std::numeric_limits<T>::infinity();           // the largest step magnitude; > 0
    Points<T>* points = nullptr;                               // values at given points, if not null
    Solution<T>* solution = nullptr;                           // the dense solution, if not null
    std::vector<Event<T>> events = {};                         // functions whose sign changes are located
};

// What a call leaves, on every outcome.
template <class T>
struct Result {
    Status status = Status::invalid_argument;
    const char* message = "";           // velquor::message(status), or the invalid argument named
    T x = 0;                            // the last accepted point: x2 when reached, x1 when no step was taken
    T hdid = 0;                         // the last step taken (0 if none)
    T hnext = 0;                        // the step proposed after it: hand it on as first_step to continue
    int nok = 0;                        // steps taken at the size tried
    int nbad = 0;                       // steps that had to be reduced
    long nfev = 0;                      // calls of the system
    bool trace_lost = false;            // the trace stream did not take all of the trace
    int event = -1;                     // the terminal event that ended the call (status event), else -1
    std::vector<Occurrence<T>> events;  // every event located, in the order of integration
    bool tolerance_raised = false;      // the tolerance was below 100 machine epsilons of T and was raised to that
    const char* warning = "";           // the text of a warning (the raised tolerance), or ""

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
    // or, if not null, the observer that also gets the derivative at (x, y)
    void (*call_with_derivative)(void* context, T x, const T* y, const T* dydx, T h) = nullptr;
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

// Whether F is an observer of the form (x, y, dydx, h).
template <class T, class F>
constexpr bool observes_derivative = std::is_invocable_v<F&, T, const T*, const T*, T> ||
                                     std::is_invocable_v<F&, T, std::span<const T>, std::span<const T>, T>;

template <class T, class F>
void call_observer_with_derivative(void* context, T x, const T* y, const T* dydx, T h) {
    auto& b = *static_cast<Bound<T, F>*>(context);
    if constexpr (std::is_invocable_v<F&, T, const T*, const T*, T>) {
        std::invoke(*b.f, x, y, dydx, h);
    } else {
        const auto n = static_cast<std::size_t>(b.n);
        std::invoke(*b.f, x, std::span<const T>(y, n), std::span<const T>(dydx, n), h);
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
// result.x (x2 when reached, the event after a terminal event, else the last
// accepted point; untouched after an invalid argument or no memory).
// observe(x, y, h) is called at the start (h = 0) and after every accepted
// step with the step taken; observe(x, y, dydx, h) gets the derivative at
// (x, y) too (and, after a terminal event, is called at the event with h the
// part of the step up to it). An exception from the system, the observer,
// an event function or the trace function ends the call at once and
// propagates, y untouched.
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
    if constexpr (detail::observes_derivative<T, O>) {
        observer.context = &bound_observer;
        observer.call_with_derivative = &detail::call_observer_with_derivative<T, O>;
    } else if constexpr (!std::is_same_v<std::remove_cvref_t<Observer>, NoObserver>) {
        observer = {&bound_observer, &detail::call_observer<T, O>};
    }
    return detail::integrate(detail::SystemRef<T>{&system, &detail::call_system<T, F>}, n, std::ranges::data(y), x1, x2,
                             settings, observer);
}

}  // namespace velquor

#endif  // VELQUOR_VELQUOR_HPP
