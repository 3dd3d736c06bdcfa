// Trials whose error is unknown (an error estimate or a new state that is
// not finite) through every entry point, and the count of steps at the
// largest limit.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <velquor/ODESolver.h>
#include <velquor/velquor.h>
#include <velquor/velquor.hpp>

#include "core/Driver.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// y' = cos x, NaN at x = 1 alone. A step that ends at 1 sees the NaN only in
// its fifth stage, which enters the error estimate and not the result.
void cosine_nan_at_one(float x, float* /*y*/, float* dydx) { dydx[0] = x == 1.0F ? nan : std::cos(x); }
// y' = -y^3 / 2, y = 1 / sqrt(1 + x) from y(0) = 1: a first step of the
// whole of [0, 1000] overflows.
void cubic_decay(float /*x*/, float* y, float* dydx) { dydx[0] = -0.5F * y[0] * y[0] * y[0]; }

struct Outcome {
    bool reached;
    float x;
    float y;
    std::string first_errmax;  // of ODESolve's trace
};

// The same problem through ODESolve, the C++ interface and the C interface
// (with ODESolve's control and step limit).
std::vector<Outcome> every_entry_point(DerivFunc f, float x2, float hstart) {
    std::vector<Outcome> outcomes;
    {
        float y[1] = {f == cubic_decay ? 1.0F : 0.0F};
        int nok = 0;
        int nbad = 0;
        int nrec = 0;
        CaptureStdout();
        CaptureStderr();
        const int result =
            ODESolve(y, 1, 0.0F, x2, 1e-6F, hstart, 0.0F, &nok, &nbad, f, nullptr, nullptr, 0.0F, &nrec, 0);
        const std::string out = GetCapturedStdout();
        GetCapturedStderr();
        const std::size_t start = out.find("errmax: ");
        const std::string first = start == std::string::npos ? "" : out.substr(start, out.find('\n', start) - start);
        // ODESolve does not say where a failure stopped (x -1 then), and
        // leaves the state as it was.
        outcomes.push_back({result == 0, result == 0 ? x2 : -1.0F, y[0], first});
    }
    {
        std::vector<float> y = {f == cubic_decay ? 1.0F : 0.0F};
        const auto r = velquor::integrate(
            f, y, 0.0F, x2,
            {.first_step = hstart, .max_steps = 10000, .error_control = velquor::ErrorControl::step_scaled});
        outcomes.push_back({r.reached(), r.x, y[0], ""});
    }
    {
        float y[1] = {f == cubic_decay ? 1.0F : 0.0F};
        velquor_settings s = velquor_default_settings();
        s.first_step = hstart;
        s.max_steps = 10000;
        s.error_control = VELQUOR_STEP_SCALED;
        DerivFunc fn = f;
        const velquor_result r = velquor_integrate_f(
            [](float x, const float* yv, float* dydx, void* user_data) {
                (*static_cast<DerivFunc*>(user_data))(x, const_cast<float*>(yv), dydx);
            },
            &fn, 1, y, 0.0F, x2, &s, nullptr, nullptr);
        outcomes.push_back({r.status == VELQUOR_REACHED, static_cast<float>(r.x), y[0], ""});
    }
    return outcomes;
}

TEST(UnknownError, ANaNOnlyInTheErrorEstimateIsNoSuccess) {
    // Every step that ends at x2 = 1 meets the NaN, so x2 cannot be reached:
    // the steps shrink towards it until one no longer moves x.
    const std::vector<Outcome> o = every_entry_point(cosine_nan_at_one, 1.0F, 1.0F);
    EXPECT_EQ(o[0].first_errmax, "errmax: inf");
    for (std::size_t k = 0; k < o.size(); ++k) {
        EXPECT_FALSE(o[k].reached) << k;
        if (k > 0) {
            EXPECT_LT(o[k].x, 1.0F) << k;
            EXPECT_GT(o[k].x, 0.999F) << k;
            EXPECT_NEAR(o[k].y, std::sin(o[k].x), 1e-6) << k;
        }
    }
}

TEST(UnknownError, AnOverflowingFirstTrialShrinksAndReachesTheAnswer) {
    const std::vector<Outcome> o = every_entry_point(cubic_decay, 1000.0F, 1000.0F);
    EXPECT_EQ(o[0].first_errmax, "errmax: inf");
    const double exact = 1.0 / std::sqrt(1001.0);
    for (std::size_t k = 0; k < o.size(); ++k) {
        EXPECT_TRUE(o[k].reached) << k;
        EXPECT_EQ(o[k].x, 1000.0F) << k;
        EXPECT_NEAR(o[k].y, exact, 1e-5 * exact) << k;
    }
    EXPECT_EQ(o[0].y, o[1].y);
    EXPECT_EQ(o[1].y, o[2].y);
}

// The step numbers end at every limit, INT_MAX included, without counting
// past it.
TEST(StepLimit, EveryLimitIsReached) {
    const struct {
        int limit;
        int taken;
        std::vector<int> numbers;
    } cases[] = {
        {1, 0, {1, 0, 0}},
        {3, 0, {1, 2, 3, 0}},
        {INT_MAX, INT_MAX - 2, {INT_MAX - 1, INT_MAX, 0, 0}},
    };
    for (const auto& c : cases) {
        velquor::core::StepNumbers numbers(c.limit, c.taken);
        std::vector<int> got;
        for (std::size_t k = 0; k < c.numbers.size(); ++k) {
            got.push_back(numbers.next());
        }
        EXPECT_EQ(got, c.numbers) << c.limit;
    }
    // The largest limit in a call that reaches x2.
    std::vector<float> y = {1.0F};
    const auto r = velquor::integrate(cubic_decay, y, 0.0F, 10.0F, {.max_steps = INT_MAX});
    EXPECT_TRUE(r.reached());
}

}  // namespace
