// The automatic first step: the size of the first step of an integration
// when the caller gives none, from the system at the start and one more
// evaluation of it (the algorithm of Hairer, Norsett and Wanner, Solving
// Ordinary Differential Equations I, II.4, with the largest component
// where they take the root mean square).
#ifndef VELQUOR_CORE_INITIALSTEP_H
#define VELQUOR_CORE_INITIALSTEP_H

#include <cmath>
#include <limits>

#include "core/System.h"
#include "numeric/Checked.h"
#include "numeric/Extended.h"
#include "numeric/StepPower.h"

namespace velquor::core {

// The constants of the algorithm, each a double.
constexpr double initial_negligible = 1e-5;   // a norm of y or y' below it says nothing of the scale
constexpr double initial_fallback = 1e-6;     // the trial step then
constexpr double initial_share = 0.01;        // the trial step is this share of |y| / |y'|, and the error aimed at
constexpr double initial_flat = 1e-15;        // norms of y' and y'' at or below it: a system without change
constexpr double initial_flat_share = 1e-3;   // the step then is this share of the trial step (at least 1e-6)
constexpr double initial_max_growth = 100.0;  // the step is at most this many trial steps

// The first step's evaluation of a value: whichever way `evaluate` takes.
template <class T>
struct ScalarEvaluation {
    template <class Formula>
    T operator()(Formula&& formula) const {
        return evaluate<T>(formula);
    }
};

// The largest |v_i| / scale_i over the components, each ratio rounded to T,
// then divided by tol (1 for the control by tolerances). A component whose
// scale is zero (no absolute tolerance, and zero at the start) is left out:
// it sets no scale for the first step. A ratio that is not a number makes
// the norm not a number.
template <class T, class Vector>
T weighted_norm(int n, Vector&& v, const T* scale, T tol) {
    T largest = 0;
    for (int i = 0; i < n; ++i) {
        if (scale[i] == 0) {
            continue;
        }
        const T r = std::fabs(quotient(v(i), scale[i]));
        if (std::isnan(r) || r > largest) {
            largest = r;
        }
    }
    return quotient(largest, tol);
}

// The magnitude of the first step from (x, y), dydx the derivative there,
// towards x2 (backward if x2 < x); at most |x2 - x| and max_step. scale
// (n values, written here) becomes the error scale of a step of zero length
// from the start, as scale_of(i, y_i, evaluation) gives it, tol the control's
// tolerance on the ratio. y1 and dydx1 (n values each) are written: the
// trial state and its derivative, one call of f, counted in *calls. When
// the algorithm gives no positive finite step (a state or derivative not
// finite, a step that underflows), the step is the whole interval, within
// max_step, which the step control then shrinks.
template <class T, class F, class ScaleOf>
T automatic_first_step(const F& f, int n, T x, const T* y, const T* dydx, T x2, T max_step, const ScaleOf& scale_of,
                       T tol, T* scale, T* y1, T* dydx1, long long* calls) {
    const bool backward = x2 < x;
    const T interval = round_to<T>(abs(x2 - ext(x)));
    const T limit = max_step < interval ? max_step : interval;
    if (!(limit > 0)) {
        return limit;  // an empty interval
    }
    ScalarEvaluation<T> eval;
    for (int i = 0; i < n; ++i) {
        scale[i] = scale_of(i, y[i], eval);
    }
    const T d0 = weighted_norm(
        n, [&](int i) { return y[i]; }, scale, tol);
    const T d1 = weighted_norm(
        n, [&](int i) { return dydx[i]; }, scale, tol);
    const bool negligible = d0 < initial_negligible || d1 < initial_negligible;
    T h0 = negligible ? round_to<T>(ext(initial_fallback))
                      : evaluate<T>([&](auto v) { return v(initial_share) * v(quotient(d0, d1)); });
    if (!(h0 > 0) || !finite(h0)) {
        return limit;
    }
    h0 = h0 < limit ? h0 : limit;
    const T step = backward ? -h0 : h0;
    for (int i = 0; i < n; ++i) {
        y1[i] = evaluate<T>([&](auto v) { return v(y[i]) + v(step) * v(dydx[i]); });
    }
    ++*calls;
    f(evaluate<T>([&](auto v) { return v(x) + v(step); }), y1, dydx1);
    // The norm of the second derivative, estimated by the difference of the
    // derivatives over the trial step.
    const T change = weighted_norm(
        n, [&](int i) { return evaluate<T>([&](auto v) { return v(dydx1[i]) - v(dydx[i]); }); }, scale, tol);
    const T d2 = quotient(change, h0);
    T h1 = 0;
    if (d1 <= initial_flat && d2 <= initial_flat) {
        const T least = round_to<T>(ext(initial_fallback));
        h1 = evaluate<T>([&](auto v) { return v(h0) * v(initial_flat_share); });
        h1 = h1 > least ? h1 : least;
    } else {
        // (share / max(d1, d2))^(1/5): the step whose error estimate, of
        // order 5 in h, would be the share of the tolerance. The base enters
        // the power rounded to float.
        const T larger = d2 > d1 ? d2 : d1;
        const float base = to_float(ext(larger) / ext(initial_share));
        h1 = round_to<T>(ext(power_minus_fifth(finite(base) ? base : std::numeric_limits<float>::max())));
    }
    const T most = evaluate<T>([&](auto v) { return v(initial_max_growth) * v(h0); });
    T h = h1 < most ? h1 : most;
    h = h < limit ? h : limit;
    return h > 0 && finite(h) ? h : limit;
}

}  // namespace velquor::core

#endif  // VELQUOR_CORE_INITIALSTEP_H
