// One trial step of the Cash-Karp pair: the five stages, the fifth-order
// result and the error estimate of every component, each formula written
// once over its leaves and evaluated as numeric/Checked.h says.
#ifndef VELQUOR_CORE_TRIAL_H
#define VELQUOR_CORE_TRIAL_H

#include "core/CashKarp.h"
#include "core/System.h"
#include "numeric/Checked.h"
#include "numeric/Extended.h"

namespace velquor::core {

// The vectors of one trial, n values each. The sixth stage's derivative
// shares the second's vector (k2 is no longer read when k6 is evaluated),
// and the fifth-order result may be written over ystage, whose last use is
// the sixth stage.
template <class T>
struct Stages {
    T* ystage;
    T* k2;  // also k6
    T* k3;
    T* k4;
    T* k5;
};

// The kernel of the result and error estimate: k, but Ext for a double
// state with the hardware Ext. There the error estimate, the difference of
// two orders that nearly cancel, is as good as never placed by the
// compensated bound, and its outer bounds and the bookkeeping of settling
// cost more than the Ext loop (bench/suite.cpp, velquor_double_exact).
template <class T>
constexpr Kernel result_kernel(Kernel k) {
    return std::is_same_v<T, double> && !VELQUOR_EXT_IS_SOFTWARE ? Kernel::exact : k;
}

// One Cash-Karp trial of size h from (x, y), dydx the derivative there:
// calls f five times, for stages 2 to 6 in order, then hands every
// component's fifth-order result and error estimate, each rounded to T, to
// result(i, slot, yout_i, yerr_i, evaluation), for i = 0 ... n-1, block by
// block as for_components runs it (evaluation serves result's own
// formulas), and done(start, end) after each block. before_call() runs
// before the first call of f (the trace is handed over there). The error
// estimate is a bounded value: a done(start, end, pending) sees the
// components whose error estimate alone could not be placed with its outer
// bound in place of it, and settles those whose exact value it needs (see
// for_components).
//
// The formulas: in stages 3 to 6 and in the result the bracketed sum is
// formed left to right, multiplied by h, and y added last; the error
// estimate is the sum multiplied by h; in stage 2 the coefficient is
// multiplied by h first.
template <class T, class F, class BeforeCall, class Result, class Done>
void cash_karp_trial(const T* y, const T* dydx, int n, T x, T h, const Stages<T>& s, const F& f,
                     BeforeCall&& before_call, Result&& result, Done&& done) {
    using K = cash_karp::Tableau<T>;
    T* const ystage = s.ystage;
    T* const k2 = s.k2;
    T* const k3 = s.k3;
    T* const k4 = s.k4;
    T* const k5 = s.k5;
    T* const k6 = s.k2;
    // The abscissa of a stage, x + a h.
    const auto node = [&](Ext a) { return evaluate<T>([&](auto v) { return v(x) + v(a) * v(h); }); };

    // The vectors, n and h by value: the loops of a kernel run out of line
    // then read them from the closure, not through references to here.
    with_kernel<T>(n, [&, y, dydx, n, h, ystage, k2, k3, k4, k5, k6](auto kernel) {
        constexpr Kernel k = decltype(kernel)::value;
        for_components<T, k>(n, [&](int i, int /*slot*/, auto& eval) {
            ystage[i] = eval([&](auto v) { return v(y[i]) + (v(K::b21) * v(h)) * v(dydx[i]); });
        });
        before_call();
        f(node(K::a2), ystage, k2);
        for_components<T, k>(n, [&](int i, int /*slot*/, auto& eval) {
            ystage[i] = eval([&](auto v) { return v(y[i]) + v(h) * (v(K::b31) * v(dydx[i]) + v(K::b32) * v(k2[i])); });
        });
        f(node(K::a3), ystage, k3);
        for_components<T, k>(n, [&](int i, int /*slot*/, auto& eval) {
            ystage[i] = eval([&](auto v) {
                return v(y[i]) + v(h) * (v(K::b41) * v(dydx[i]) + v(K::b42) * v(k2[i]) + v(K::b43) * v(k3[i]));
            });
        });
        f(node(K::a4), ystage, k4);
        for_components<T, k>(n, [&](int i, int /*slot*/, auto& eval) {
            ystage[i] = eval([&](auto v) {
                return v(y[i]) + v(h) * (v(K::b51) * v(dydx[i]) + v(K::b52) * v(k2[i]) + v(K::b53) * v(k3[i]) +
                                         v(K::b54) * v(k4[i]));
            });
        });
        f(node(K::a5), ystage, k5);
        for_components<T, k>(n, [&](int i, int /*slot*/, auto& eval) {
            ystage[i] = eval([&](auto v) {
                return v(y[i]) + v(h) * (v(K::b61) * v(dydx[i]) + v(K::b62) * v(k2[i]) + v(K::b63) * v(k3[i]) +
                                         v(K::b64) * v(k4[i]) + v(K::b65) * v(k5[i]));
            });
        });
        f(node(K::a6), ystage, k6);
        for_components<T, result_kernel<T>(k)>(
            n,
            [&](int i, int slot, auto& eval) {
                const T yout = eval([&](auto v) {
                    return v(y[i]) + v(h) * (v(K::c1) * v(dydx[i]) + v(K::c3) * v(k3[i]) + v(K::c4) * v(k4[i]) +
                                             v(K::c6) * v(k6[i]));
                });
                const T yerr = eval.bounded([&](auto v) {
                    return v(h) * (v(K::e1) * v(dydx[i]) + v(K::e3) * v(k3[i]) + v(K::e4) * v(k4[i]) +
                                   v(K::e5) * v(k5[i]) + v(K::e6) * v(k6[i]));
                });
                result(i, slot, yout, yerr, eval);
            },
            done);
    });
}

}  // namespace velquor::core

#endif  // VELQUOR_CORE_TRIAL_H
