// Ensembles: many integrations of one system shape at once, each member with
// its own initial state, its own block of parameters and, if asked, its own
// interval, on a number of threads. Every member is integrated exactly as a
// single call of velquor::integrate with the same settings would integrate
// it, into its own slot, so its bits do not depend on the number of threads
// or on which thread took it.
//
//     std::vector<double> y(m * 3), p(m * 3);  // row i: member i
//     auto r = velquor::ensemble([](double, const double* y, double* dydx, const double* p) { ... },
//                                velquor::Members<double>{.count = m, .n = 3, .y = y, .p = 3, .params = p},
//                                0.0, 1.0,
//                                {.tolerance = 1e-8});
//     for (const auto& member : r.members) { if (!member.result.reached()) ... }
//
// The system is called as f(x, const T* y, T* dydx, const T* params) or
// f(x, span<const T> y, span<T> dydx, span<const T> params), from several
// threads at once: it must be safe to call concurrently. An exception from
// it ends its member only (status system_error, the exception's text in
// the member's `error`); the others go on.
#ifndef VELQUOR_ENSEMBLE_HPP
#define VELQUOR_ENSEMBLE_HPP

#include <velquor/export.h>
#include <velquor/velquor.hpp>

#include <functional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace velquor {

// The members of an ensemble, row by row in the caller's arrays.
template <class T>
struct Members {
    int count = 0;                   // m, the number of members
    int n = 0;                       // equations of each member
    std::span<T> y = {};             // m rows of n: in, the initial states; out, each member's state at its x
    int p = 0;                       // parameters of each member
    std::span<const T> params = {};  // m rows of p, handed to the system; may be empty when p is 0
    std::span<const T> x1s = {};     // empty: every member starts at the call's x1; else m starts
    std::span<const T> x2s = {};     // empty: every member ends at the call's x2; else m ends
    // Values at given points: k points, the same for every member (each
    // member's points must lie in its interval, sorted in its direction),
    // and m blocks of n rows of k values, member i's component c at point j
    // in values[(i n + c) k + j]; a point the member did not reach is NaN.
    std::span<const T> at = {};
    std::span<T> values = {};
};

// One member's outcome.
template <class T>
struct Member {
    // As a single call's result. After an exception from the system
    // (status system_error): x, hdid and the member's state are those of
    // the last accepted step (x1, 0 and the initial state if none), nfev
    // counts the calls of the system made, the one that threw included,
    // hnext is 0, and nok and nbad are 0: the split of the steps taken is
    // not known when a call is cut short.
    Result<T> result;
    // system_error: the exception's what(), or "unknown exception" for one
    // that is not a std::exception; empty otherwise.
    std::string error;
    // Of the points `at`, how many the member reached (all when it reached
    // its x2).
    int points_reached = 0;
};

// What an ensemble call leaves.
template <class T>
struct EnsembleResult {
    // reached: every member reached its x2. invalid_argument or
    // out_of_memory: the call's own arguments are wrong (message names
    // which) or its working memory could not be had; nothing is integrated
    // and members is empty. Otherwise the status of the first member, by
    // index, that did not reach its x2.
    Status status = Status::invalid_argument;
    const char* message = "";
    std::vector<Member<T>> members;  // by index, m of them unless the call's arguments are wrong
    int failed = 0;                  // members that did not reach their x2
    int threads = 0;                 // threads that integrated (1: the calling thread alone)

    [[nodiscard]] bool reached() const noexcept { return status == Status::reached; }
};

namespace detail {

template <class T>
struct MemberSystemRef {
    void* context;
    void (*call)(void* context, T x, const T* y, T* dydx, const T* params);
};

VELQUOR_API EnsembleResult<float> ensemble(MemberSystemRef<float> f, const Members<float>& members, float x1, float x2,
                                           const Settings<float>& settings, int threads);
VELQUOR_API EnsembleResult<double> ensemble(MemberSystemRef<double> f, const Members<double>& members, double x1,
                                            double x2, const Settings<double>& settings, int threads);

template <class T, class F>
struct BoundMembers {
    F* f;
    int n;
    int p;
};

template <class T, class F>
void call_member_system(void* context, T x, const T* y, T* dydx, const T* params) {
    auto& b = *static_cast<BoundMembers<T, F>*>(context);
    if constexpr (std::is_invocable_v<F&, T, const T*, T*, const T*>) {
        std::invoke(*b.f, x, y, dydx, params);
    } else {
        static_assert(std::is_invocable_v<F&, T, std::span<const T>, std::span<T>, std::span<const T>>,
                      "the system must be callable as f(x, const T* y, T* dydx, const T* params) or "
                      "f(x, span<const T> y, span<T> dydx, span<const T> params)");
        const auto n = static_cast<std::size_t>(b.n);
        std::invoke(*b.f, x, std::span<const T>(y, n), std::span<T>(dydx, n),
                    std::span<const T>(params, static_cast<std::size_t>(b.p)));
    }
}

}  // namespace detail

// Integrates every member of `members` from its x1 to its x2 (the call's x1
// and x2, or its entries of x1s and x2s) with the settings of a single call
// (no trace, samples, points or solution of its own: the values at given
// points are the members' `at` and `values`; the events are every member's,
// located in each member's result, and their functions are called from
// several threads at once), on
// `threads` threads (0: as many as the hardware runs at once; never more
// than there are members). Working memory: one block per thread, reused
// from member to member; none per step. The threads take members in
// whatever order they come to them, and each member's result and state go
// to its own slot: the same bits for any number of threads.
template <class System, class T>
EnsembleResult<T> ensemble(System&& f, const Members<T>& members, std::type_identity_t<T> x1,
                           std::type_identity_t<T> x2, const Settings<T>& settings = {}, int threads = 0) {
    using F = std::remove_reference_t<System>;
    detail::BoundMembers<T, F> bound{&f, members.n, members.p};
    return detail::ensemble(detail::MemberSystemRef<T>{&bound, &detail::call_member_system<T, F>}, members, x1, x2,
                            settings, threads);
}

}  // namespace velquor

#endif  // VELQUOR_ENSEMBLE_HPP
