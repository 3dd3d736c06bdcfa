// rkstep: acceptance, rejection, the shrink floor, the growth threshold, NaN
// ratios and underflow, driven by a system whose error is set per trial.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <velquor/ODESolver.h>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// A one-equation system whose only nonzero stage derivative is that of stage
// 5, which enters the error estimate but not the fifth-order result. From
// y = 0 and dydx = 0, trial t therefore returns yout = 0 and
// yerr = h * e5 * stage5[t] (the last entry repeats).
std::vector<float> stage5;
int calls = 0;

void scripted(float /*x*/, float* /*y*/, float* dydx) {
    const auto trial = static_cast<std::size_t>(calls / 5);
    const bool fifth_stage = calls % 5 == 3;
    ++calls;
    dydx[0] = fifth_stage ? stage5[std::min(trial, stage5.size() - 1)] : 0.0F;
}

constexpr float abs_e5 = 0.019321987F;  // |yerr| of a trial with h = 1 and stage5 = 1

struct Step {
    int result;
    float x;
    float y;
    float hdid;
    float hnext;
    std::vector<std::string> errmax_lines;
    std::string err;
};

Step take_step(std::vector<float> script, float h, float tol, float yscale, float x = 1.0F) {
    stage5 = std::move(script);
    calls = 0;
    Step s{-1, x, 0.0F, -7.0F, -7.0F, {}, {}};
    const float dydx[1] = {0.0F};
    const float scale[1] = {yscale};
    CaptureStdout();
    CaptureStderr();
    s.result = rkstep(&s.y, dydx, 1, &s.x, h, tol, scale, &s.hdid, &s.hnext, scripted);
    std::istringstream out(GetCapturedStdout());
    s.err = GetCapturedStderr();
    for (std::string line; std::getline(out, line);) {
        s.errmax_lines.push_back(line);
    }
    return s;
}

TEST(Rkstep, ZeroStepIsAcceptedAndGoesNowhere) {
    const Step s = take_step({1e6F}, 0.0F, 1e-6F, 1.0F);
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(s.errmax_lines, std::vector<std::string>{"errmax: 0.000000"});
    EXPECT_EQ(s.hdid, 0.0F);
    EXPECT_EQ(s.hnext, 0.0F);
    EXPECT_EQ(s.x, 1.0F);
}

TEST(Rkstep, ScaledErrorOfExactlyOneIsAccepted) {
    const Step s = take_step({1.0F}, 1.0F, 1.0F, abs_e5);
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(s.errmax_lines.size(), 1U);
    EXPECT_EQ(s.hdid, 1.0F);
    EXPECT_EQ(s.hnext, 0.9F);  // 0.9 h errmax^-0.2 with errmax = 1
    EXPECT_EQ(s.x, 2.0F);

    const Step above = take_step({1.0F, 0.0F}, 1.0F, 1.0F, std::nextafter(abs_e5, 0.0F));
    EXPECT_EQ(above.errmax_lines.size(), 2U);
    EXPECT_LT(above.hdid, 1.0F);
}

TEST(Rkstep, ProposesTheNextStepByTheGrowthThreshold) {
    // errmax = 1/tol: 1/5051 is below 1.98e-4, 1/5050 above it.
    const Step below = take_step({1.0F}, 1.0F, 5051.0F, abs_e5);
    EXPECT_EQ(below.hnext, 5.0F);
    const Step above = take_step({1.0F}, 1.0F, 5050.0F, abs_e5);
    EXPECT_LT(above.hnext, 5.0F);
    EXPECT_NEAR(above.hnext, 4.95, 0.005);
}

TEST(Rkstep, RejectedStepShrinksToNoLessThanATenth) {
    const struct {
        float errmax;  // scaled error of the first trial
        float hdid;    // the step that the second trial then takes
    } cases[] = {
        {6000.0F, static_cast<float>(0.9 * std::pow(6000.0, -0.25))},
        {6562.0F, 0.1F},
        {1e20F, 0.1F},
        {std::numeric_limits<float>::infinity(), 0.1F},
    };
    for (const auto& c : cases) {
        const Step s = take_step({c.errmax, 0.0F}, 1.0F, 1.0F, abs_e5);
        EXPECT_EQ(s.result, 0) << c.errmax;
        EXPECT_EQ(s.errmax_lines.size(), 2U) << c.errmax;
        EXPECT_NEAR(s.hdid, c.hdid, 1e-7) << c.errmax;
        EXPECT_GE(s.hdid, 0.1F) << c.errmax;
    }
}

// A trial whose error estimate is not finite has an unknown error: it is
// rejected with the largest shrink and its errmax line shows inf; a ratio
// that is not a number because a zero error meets a zero scale never
// rejects.
TEST(Rkstep, UnknownErrorsRejectWithTheLargestShrink) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* what;
        std::vector<float> script;
        float yscale;
        int result;
        std::vector<std::string> lines;
        float hdid;
    } cases[] = {
        {"NaN error, then none", {nan, 0.0F}, 1.0F, 0, {"errmax: inf", "errmax: 0.000000"}, 0.1F},
        {"infinite error, then none", {inf, 0.0F}, 1.0F, 0, {"errmax: inf", "errmax: 0.000000"}, 0.1F},
        {"NaN error, twice", {nan, nan, 0.0F}, 1.0F, 0, {"errmax: inf", "errmax: inf", "errmax: 0.000000"}, 0.01F},
        {"zero error over a zero scale", {0.0F}, 0.0F, 0, {"errmax: 0.000000"}, 1.0F},
    };
    for (const auto& c : cases) {
        const Step s = take_step(c.script, 1.0F, 1e-6F, c.yscale);
        EXPECT_EQ(s.result, c.result) << c.what;
        EXPECT_EQ(s.errmax_lines, c.lines) << c.what;
        EXPECT_EQ(s.hdid, c.hdid) << c.what;
        EXPECT_EQ(s.x, 1.0F + c.hdid) << c.what;
    }
    // An error that stays unknown shrinks the step until it no longer moves
    // x, which is reported.
    const Step s = take_step({nan}, 1.0F, 1e-6F, 1.0F);
    EXPECT_EQ(s.result, 1);
    EXPECT_EQ(s.err, "underflow in rkstep\n");
    EXPECT_EQ(s.errmax_lines.size(), 8U);
    EXPECT_EQ(s.x, 1.0F);
    EXPECT_EQ(s.hdid, -7.0F);
}

TEST(Rkstep, PrintsTheUnscaledErrorOfEveryTrial) {
    const Step s = take_step({1.0F, 1.0F, 0.0F}, 1.0F, 1e-3F, 1.0F);
    EXPECT_EQ(s.result, 0);
    ASSERT_EQ(s.errmax_lines.size(), 3U);
    EXPECT_EQ(s.errmax_lines[0], "errmax: 0.019322");  // |e5|, before division by tol
    EXPECT_EQ(s.errmax_lines[2], "errmax: 0.000000");
    // The second trial ran with the step shrunk after the first.
    char second[32];
    std::snprintf(second, sizeof second, "errmax: %f", static_cast<double>(abs_e5 * (0.9 / std::pow(19.321987, 0.25))));
    EXPECT_EQ(s.errmax_lines[1], second);
}

TEST(Rkstep, UnderflowReportsAndLeavesEverythingAsItWas) {
    const Step s = take_step({1e30F}, 1.0F, 1e-6F, 1.0F);
    EXPECT_EQ(s.result, 1);
    EXPECT_EQ(s.err, "underflow in rkstep\n");
    EXPECT_EQ(s.x, 1.0F);
    EXPECT_EQ(s.y, 0.0F);
    EXPECT_EQ(s.hdid, -7.0F);
    EXPECT_EQ(s.hnext, -7.0F);
    // Shrinking by a tenth a trial takes eight trials to fall below half an
    // ulp of x = 1.
    EXPECT_EQ(s.errmax_lines.size(), 8U);
}

}  // namespace
