// Scratch and working memory that cannot be had: the routine that meets the
// failure says so in one line on standard error, and the caller's data is
// left as a failure leaves it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ODE.h"
#include "ODESolver.h"
#include "support/calloc_fault.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

TEST(AllocationFailure, RkckWritesAResultThatNoErrorTestAccepts) {
    const float y[2] = {1.0F, 10.0F};
    const float dydx[2] = {10.0F, -3.0F};
    float yout[2] = {};
    float yerr[2] = {};
    CaptureStderr();
    calloc_fault_arm(1);
    rkck(y, dydx, 2, 0.0F, 0.5F, yout, yerr, ODE_1);
    calloc_fault_arm(0);
    EXPECT_EQ(GetCapturedStderr(), "Out of memory in rkck\n");
    EXPECT_EQ(yout[0], 1.0F);
    EXPECT_EQ(yout[1], 10.0F);
    EXPECT_TRUE(std::isinf(yerr[0]) && std::isinf(yerr[1]));
}

TEST(AllocationFailure, RkstepFailsWithTheStateUntouched) {
    const struct {
        long fail_at;  // 1: rkstep's own vectors; 2: those of its first trial
        const char* message;
    } cases[] = {{1, "Out of memory in rkstep\n"}, {2, "Out of memory in rkck\n"}};
    for (const auto& c : cases) {
        float y[2] = {1.0F, 10.0F};
        const float dydx[2] = {10.0F, -3.0F};
        const float yscale[2] = {1.0F, 10.0F};
        float x = 0.0F;
        float hdid = -7.0F;
        float hnext = -7.0F;
        CaptureStdout();
        CaptureStderr();
        calloc_fault_arm(c.fail_at);
        const int result = rkstep(y, dydx, 2, &x, 1.0F, 1e-6F, yscale, &hdid, &hnext, ODE_1);
        calloc_fault_arm(0);
        GetCapturedStdout();
        EXPECT_EQ(GetCapturedStderr(), c.message);
        EXPECT_EQ(result, 1);
        EXPECT_EQ(y[0], 1.0F);
        EXPECT_EQ(y[1], 10.0F);
        EXPECT_EQ(x, 0.0F);
        EXPECT_EQ(hdid, -7.0F);
        EXPECT_EQ(hnext, -7.0F);
    }
}

TEST(AllocationFailure, OdeSolveKeepsTheCountsAndSamplesReached) {
    const struct {
        long fail_at;  // 1: the driver's vectors; later: a step's or a trial's
        const char* message;
    } cases[] = {
        {1, "Out of memory in ODESolve\n"}, {40, "Out of memory in rkstep\n"}, {41, "Out of memory in rkck\n"}};
    for (const auto& c : cases) {
        float state[2] = {1.0F, 10.0F};
        std::vector<float> xs(100);
        std::vector<float> row0(100);
        std::vector<float> row1(100);
        float* ys[2] = {row0.data(), row1.data()};
        int nok = -1;
        int nbad = -1;
        int nrec = -1;
        CaptureStdout();
        CaptureStderr();
        calloc_fault_arm(c.fail_at);
        const int result =
            ODESolve(state, 2, 0.0F, 100.0F, 1e-6F, 1.0F, 0.0F, &nok, &nbad, ODE_1, xs.data(), ys, 0.5F, &nrec, 100);
        calloc_fault_arm(0);
        const std::string out = GetCapturedStdout();
        EXPECT_EQ(GetCapturedStderr(), c.message) << c.fail_at;
        EXPECT_EQ(result, 1);
        EXPECT_EQ(state[0], 1.0F);
        EXPECT_EQ(state[1], 10.0F);
        if (c.fail_at == 1) {
            EXPECT_EQ(out, "");
            EXPECT_EQ(nok + nbad + nrec, 0);
        } else {
            EXPECT_GT(nok + nbad, 0);
            ASSERT_GT(nrec, 0);
            EXPECT_EQ(xs[0], 0.0F);
            EXPECT_EQ(row1[0], 10.0F);
        }
    }
}

}  // namespace
