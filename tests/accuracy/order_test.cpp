// The order of rkck, measured: the local error of the fifth-order result
// falls like h^6 and the error estimate like h^5.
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
#include "Extended.h"

namespace {

using velquor::ext;
using velquor::to_float;

constexpr float x0 = 0.75F;
constexpr int starts = 16;          // starting values averaged over
constexpr int sizes = 21;           // step sizes h = 2^(-k/8), k = 0 ... 20
constexpr double tolerance = 0.25;  // on each measured order

void gaussian(float x, float* y, float* dydx) { dydx[0] = to_float(-2 * ext(x) * y[0]); }

// The solution through (x0, y0) at x0 + h, in long double whatever Ext is.
long double gaussian_exact(float y0, float h) {
    const long double start = x0;
    const long double x = start + h;
    return y0 * std::exp(start * start - x * x);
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

TEST(RkckOrder, LocalErrorFallsLikeH6AndTheEstimateLikeH5) {
    std::vector<double> hs;
    std::vector<double> local_error;  // mean of (yout - exact) / y0
    std::vector<double> estimate;     // mean of yerr / y0
    for (int k = 0; k < sizes; ++k) {
        const auto h = static_cast<float>(std::exp2(-k / 8.0));
        long double err_sum = 0;
        long double yerr_sum = 0;
        for (int j = 0; j < starts; ++j) {
            // Starting values in [0.5, 1), spread by the golden ratio.
            const auto y0 = static_cast<float>(0.5L + 0.5L * std::fmod(j * 0.61803398874989484820L, 1.0L));
            float y[1] = {y0};
            float dydx[1];
            gaussian(x0, y, dydx);
            float yout[1];
            float yerr[1];
            rkck(y, dydx, 1, x0, h, yout, yerr, gaussian);
            err_sum += (static_cast<long double>(yout[0]) - gaussian_exact(y0, h)) / y0;
            yerr_sum += static_cast<long double>(yerr[0]) / y0;
        }
        hs.push_back(h);
        local_error.push_back(static_cast<double>(err_sum / starts));
        estimate.push_back(static_cast<double>(yerr_sum / starts));
    }
    const double p_local = fitted_order(hs, local_error);
    const double p_estimate = fitted_order(hs, estimate);
    const std::string measured = "measured orders: local error h^" + std::to_string(p_local) + ", error estimate h^" +
                                 std::to_string(p_estimate) + " for h from " + std::to_string(hs.back()) + " to 1";
    RecordProperty("orders", measured);
    std::printf("%s\n", measured.c_str());
    EXPECT_NEAR(p_local, 6.0, tolerance) << measured;
    EXPECT_NEAR(p_estimate, 5.0, tolerance) << measured;
}

}  // namespace
