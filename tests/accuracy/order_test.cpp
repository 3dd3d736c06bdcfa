// The order of the Cash-Karp trial, measured in float (rkck) and in double:
// the local error of the fifth-order result falls like h^6 and the error
// estimate like h^5.
//
// In single precision the window for this is narrow. Each result carries a
// rounding error of about 1e-7 of the solution, and the float coefficients
// meet the order conditions only to about 1e-8 (the fifth-order weights sum
// to 1 - 1.5e-8), which adds an error of that size times h. The local error
// has to stand well above both, so the steps are large (h from 2^-2.5 to 1)
// and the problem changes fast enough for its error to be large there:
// y' = -2 x y from x = 0.75, whose solution is known in closed form and
// evaluated in long double. At such steps the error is C h^p (1 + q h + ...)
// rather than C h^p, so the fit takes the first correction into account:
// log|err| = log C + p log h + q h. The problem is linear in y, so the
// relative error is the same for every starting value but for the rounding;
// its mean over 16 starting values leaves less of the rounding in the fit.
//
// In double the rounding is 1e-16 and the coefficients meet the order
// conditions to that level, so the window reaches down to h = 2^-7, where
// the local error is 2e-15, and starts at h = 2^-2, where the correction
// term is small: five octaves instead of two and a half.
//
// A wrong stage (a coefficient multiplying the wrong derivative, a stage
// evaluated at the wrong node) drops one of the measured orders to 4 or
// below.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <velquor/ODESolver.h>
#include "core/Integrator.h"
#include "numeric/Extended.h"

namespace {

using velquor::ext;
using velquor::round_to;

constexpr int starts = 16;          // starting values averaged over
constexpr double tolerance = 0.25;  // on each measured order

// The step sizes h = 2^(-k/8), k = first ... last, of each state type.
template <class T>
struct Window;
template <>
struct Window<float> {
    static constexpr int first = 0;
    static constexpr int last = 20;
};
template <>
struct Window<double> {
    static constexpr int first = 16;
    static constexpr int last = 56;
};

template <class T>
constexpr T x0 = T(0.75);

template <class T>
void gaussian(T x, T* y, T* dydx) {
    dydx[0] = round_to<T>(-2 * ext(x) * y[0]);
}

// The solution through (x0, y0) at x0 + h, in long double whatever Ext is.
template <class T>
long double gaussian_exact(T y0, T h) {
    const long double start = x0<T>;
    const long double x = start + h;
    return y0 * std::exp(start * start - x * x);
}

// One trial of size h from (x0, y0): in float the routine rkck, in double
// the trial of the integrator's core, which rkck is built from.
void trial(float y0, float h, float& yout, float& yerr) {
    float y[1] = {y0};
    float dydx[1];
    gaussian(x0<float>, y, dydx);
    rkck(y, dydx, 1, x0<float>, h, &yout, &yerr, gaussian<float>);
}
void trial(double y0, double h, double& yout, double& yerr) {
    double y[1] = {y0};
    double dydx[1];
    gaussian(x0<double>, y, dydx);
    double work[5];
    const velquor::core::Stages<double> stages{work, work + 1, work + 2, work + 3, work + 4};
    const velquor::core::System<double> f{
        nullptr, [](void*, double x, const double* state, double* d) { gaussian(x, const_cast<double*>(state), d); }};
    velquor::core::cash_karp_trial(
        y, dydx, 1, x0<double>, h, stages, f, [] {},
        [&](int /*i*/, int /*slot*/, double out, double err, auto& /*evaluation*/) {
            yout = out;
            yerr = err;
        },
        [](int /*start*/, int /*end*/) {});
}

// Least squares fit of log|e| = c + p log h + q h; returns p.
double fitted_order(const std::vector<double>& h, const std::vector<double>& e) {
    // Normal equations M [c p q]^T = v, solved by elimination.
    std::array<std::array<double, 4>, 3> m{};
    for (std::size_t i = 0; i < h.size(); ++i) {
        const std::array<double, 3> basis = {1.0, std::log(h[i]), h[i]};
        for (std::size_t r = 0; r < 3; ++r) {
            for (std::size_t c = 0; c < 3; ++c) {
                m[r][c] += basis[r] * basis[c];
            }
            m[r][3] += basis[r] * std::log(std::fabs(e[i]));
        }
    }
    for (std::size_t c = 0; c < 3; ++c) {
        for (std::size_t r = c + 1; r < 3; ++r) {
            const double f = m[r][c] / m[c][c];
            for (std::size_t k = c; k < 4; ++k) {
                m[r][k] -= f * m[c][k];
            }
        }
    }
    std::array<double, 3> x{};
    for (std::size_t r = 3; r-- > 0;) {
        double s = m[r][3];
        for (std::size_t k = r + 1; k < 3; ++k) {
            s -= m[r][k] * x[k];
        }
        x[r] = s / m[r][r];
    }
    return x[1];
}

struct Orders {
    double local;
    double estimate;
    std::string text;
};

// The orders fitted over the window of T, the mean relative error of 16
// starting values at each step size.
template <class T>
Orders measured_orders() {
    std::vector<double> hs;
    std::vector<double> local_error;  // mean of (yout - exact) / y0
    std::vector<double> estimate;     // mean of yerr / y0
    for (int k = Window<T>::first; k <= Window<T>::last; ++k) {
        const auto h = static_cast<T>(std::exp2(-k / 8.0));
        long double err_sum = 0;
        long double yerr_sum = 0;
        for (int j = 0; j < starts; ++j) {
            // Starting values in [0.5, 1), spread by the golden ratio.
            const auto y0 = static_cast<T>(0.5L + 0.5L * std::fmod(j * 0.61803398874989484820L, 1.0L));
            T yout = 0;
            T yerr = 0;
            trial(y0, h, yout, yerr);
            err_sum += (static_cast<long double>(yout) - gaussian_exact(y0, h)) / y0;
            yerr_sum += static_cast<long double>(yerr) / y0;
        }
        hs.push_back(static_cast<double>(h));
        local_error.push_back(static_cast<double>(err_sum / starts));
        estimate.push_back(static_cast<double>(yerr_sum / starts));
    }
    Orders o{fitted_order(hs, local_error), fitted_order(hs, estimate), ""};
    o.text = "measured orders: local error h^" + std::to_string(o.local) + ", error estimate h^" +
             std::to_string(o.estimate) + " for h from " + std::to_string(hs.back()) + " to " +
             std::to_string(hs.front());
    return o;
}

TEST(RkckOrder, LocalErrorFallsLikeH6AndTheEstimateLikeH5) {
    const Orders o = measured_orders<float>();
    RecordProperty("orders", o.text);
    std::printf("%s\n", o.text.c_str());
    EXPECT_NEAR(o.local, 6.0, tolerance) << o.text;
    EXPECT_NEAR(o.estimate, 5.0, tolerance) << o.text;
}

TEST(RkckOrder, InDoubleTheSameOrdersHoldOverFiveOctavesOfStepSize) {
    const Orders o = measured_orders<double>();
    RecordProperty("orders", o.text);
    std::printf("double: %s\n", o.text.c_str());
    EXPECT_NEAR(o.local, 6.0, tolerance) << o.text;
    EXPECT_NEAR(o.estimate, 5.0, tolerance) << o.text;
}

}  // namespace
