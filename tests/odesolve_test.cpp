// ODESolve: sample recording, the end test, the step limits, the step
// counts and the trace, on the test oscillator and on scripted systems.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <velquor/ODE.h>
#include <velquor/ODESolver.h>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

constexpr float sentinel = -123.0F;

// One call of ODESolve on a two-equation system with its own sample storage.
struct SolveCall {
    float x1 = 0.0F;
    float x2 = 10.0F;
    float tol = 1e-6F;
    float hstart = 1.0F;
    float hmin = 0.0F;
    float dxsample = 0.5F;
    int maxrec = 100;
    DerivFunc rhs = ODE_1;
    float state[2] = {1.0F, 10.0F};

    int result = -1;
    int nok = -1;
    int nbad = -1;
    int nrec = -1;
    std::vector<float> xs;
    std::vector<float> rows[2];
    std::string out;
    std::string err;

    SolveCall& go() {
        const std::size_t capacity = maxrec > 0 ? static_cast<std::size_t>(maxrec) : 1;
        xs.assign(capacity, sentinel);
        rows[0].assign(capacity, sentinel);
        rows[1].assign(capacity, sentinel);
        float* ys[2] = {rows[0].data(), rows[1].data()};
        CaptureStdout();
        CaptureStderr();
        result =
            ODESolve(state, 2, x1, x2, tol, hstart, hmin, &nok, &nbad, rhs, xs.data(), ys, dxsample, &nrec, maxrec);
        out = GetCapturedStdout();
        err = GetCapturedStderr();
        return *this;
    }
    [[nodiscard]] int steps() const { return nok + nbad; }
};

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(OdeSolveSamples, RecordingOffTouchesNoStorage) {
    SolveCall r;
    r.maxrec = 0;
    r.go();
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.nrec, 0);
    EXPECT_EQ(r.xs[0], sentinel);
    EXPECT_EQ(r.rows[0][0], sentinel);
}

TEST(OdeSolveSamples, OneEntryHoldsOnlyTheEndPoint) {
    SolveCall r;
    r.maxrec = 1;
    r.go();
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.nrec, 1);
    EXPECT_EQ(r.xs[0], 10.0F);
    EXPECT_EQ(r.rows[0][0], r.state[0]);
    EXPECT_EQ(r.rows[1][0], r.state[1]);
}

TEST(OdeSolveSamples, StartsAtTheInitialPointThenKeepsTheirDistance) {
    SolveCall r;
    r.go();
    ASSERT_EQ(r.result, 0);
    ASSERT_GE(r.nrec, 3);
    EXPECT_EQ(r.xs[0], 0.0F);
    EXPECT_EQ(r.rows[0][0], 1.0F);
    EXPECT_EQ(r.rows[1][0], 10.0F);
    for (int j = 1; j + 1 < r.nrec; ++j) {
        EXPECT_GE(r.xs[j] - r.xs[j - 1], 0.5F) << "sample " << j;
    }
    EXPECT_EQ(r.xs[r.nrec - 1], 10.0F);
    EXPECT_EQ(r.rows[0][r.nrec - 1], r.state[0]);
    EXPECT_EQ(r.rows[1][r.nrec - 1], r.state[1]);
}

TEST(OdeSolveSamples, DistanceZeroRecordsEveryStepUntilFull) {
    SolveCall all;
    all.dxsample = 0.0F;
    all.maxrec = 1000;
    all.go();
    ASSERT_EQ(all.result, 0);
    EXPECT_EQ(all.nrec, all.steps() + 1);  // every step start, then the end point

    SolveCall full;
    full.dxsample = 0.0F;
    full.maxrec = 5;
    full.go();
    ASSERT_EQ(full.result, 0);
    EXPECT_EQ(full.nrec, 5);
    for (int j = 0; j < 4; ++j) {
        EXPECT_EQ(full.xs[j], all.xs[j]) << "sample " << j;
    }
    EXPECT_EQ(full.xs[4], 10.0F);
}

TEST(OdeSolveEnd, EmptyIntervalTakesOneZeroStep) {
    SolveCall r;
    r.x2 = 0.0F;
    r.go();
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.nok, 1);
    EXPECT_EQ(r.nbad, 0);
    EXPECT_EQ(r.out,
              "1\nerrmax: 0.000000\n0.000000, 1.000000, 10.000000, \n"
              "hdid: 0.000000 hnext: 0.000000 x-x2: 0.000000\n");
    ASSERT_EQ(r.nrec, 2);  // the start, as interior sample and as end point
    EXPECT_EQ(r.xs[0], 0.0F);
    EXPECT_EQ(r.xs[1], 0.0F);
    EXPECT_EQ(r.state[0], 1.0F);
}

TEST(OdeSolveEnd, ClampsTheLastStepToEndExactlyAtX2) {
    SolveCall r;
    r.go();
    ASSERT_EQ(r.result, 0);
    EXPECT_TRUE(ends_with(r.out, " x-x2: 0.000000\n")) << r.out.substr(r.out.size() - 80);
    EXPECT_EQ(r.err, "");
}

TEST(OdeSolveLimits, ProposalAtOrBelowHminFailsWithTheStateUntouched) {
    SolveCall r;
    r.hmin = 10.0F;
    r.go();
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.steps(), 1);
    EXPECT_TRUE(ends_with(r.out, "\nStep size below hmin in ODESolve\n"));
    EXPECT_EQ(r.err, "Step size below hmin in ODESolve\n");
    EXPECT_EQ(r.state[0], 1.0F);
    EXPECT_EQ(r.state[1], 10.0F);
    EXPECT_EQ(r.nrec, 1);  // the start stays recorded; no end point
}

TEST(OdeSolveLimits, HminIsNotTestedAfterTheLastStep) {
    SolveCall r;
    r.x2 = 0.1F;  // reached by the first step, clamped
    r.hmin = 10.0F;
    r.go();
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.steps(), 1);
    EXPECT_EQ(r.err, "");
}

TEST(OdeSolveLimits, TenThousandStepsWithoutReachingX2Fail) {
    SolveCall r;
    r.x2 = 1e6F;
    r.go();
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.steps(), 10000);
    EXPECT_EQ(r.err, "Too many steps in ODESolve\n");
    // The message follows the trace of the 10000th step.
    const std::size_t last = r.out.rfind("\n10000\n");
    ASSERT_NE(last, std::string::npos);
    const std::string tail = r.out.substr(last);
    EXPECT_NE(tail.find("hdid: "), std::string::npos);
    EXPECT_TRUE(ends_with(tail, "\nToo many steps in ODESolve\n"));
    EXPECT_EQ(r.state[0], 1.0F);
    EXPECT_EQ(r.nrec, 99);
}

// An error a little too large on the first trial of the whole call, none
// afterwards, for steps of two ulps at x = 1.
int scripted_calls = 0;
void rejects_first_trial(float /*x*/, float* /*y*/, float* dydx) {
    // Call 0 is the driver's own; calls 1 to 5 are the stages of trial 1.
    const bool first_trial_stage5 = scripted_calls == 4;
    ++scripted_calls;
    dydx[0] = first_trial_stage5 ? 326.0F : 0.0F;  // scaled errmax about 1.5
    dydx[1] = 0.0F;
}

TEST(OdeSolveCounts, ReducedStepCountsAsBadEvenWhenItReachesX2) {
    // From x1 = 1 the interval is two ulps; the step shrunk to about 1.6 ulps
    // still rounds to x2.
    scripted_calls = 0;
    SolveCall r;
    r.rhs = rejects_first_trial;
    r.x1 = 1.0F;
    r.x2 = std::nextafter(std::nextafter(1.0F, 2.0F), 2.0F);
    r.go();
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.nok, 0);
    EXPECT_EQ(r.nbad, 1);
    EXPECT_EQ(r.xs[r.nrec - 1], r.x2);
}

}  // namespace
