// ODESolve: sample recording, the end test, the step limits, the step
// counts and the trace, on the test oscillator and on scripted systems.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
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

// One equation with a constant derivative: the state is x - x1 times it.
void rate_one(float /*x*/, float* /*y*/, float* dydx) { dydx[0] = 1.0F; }
void standing(float /*x*/, float* /*y*/, float* dydx) { dydx[0] = 0.0F; }
void decay(float /*x*/, float* y, float* dydx) { dydx[0] = -y[0]; }

struct OneEquation {
    float state = 0.0F;
    int nok = -1;
    int nbad = -1;
    int nrec = -1;
    float xs[10] = {};
    float row[10] = {};
    int result = -1;
    std::string out;

    OneEquation(DerivFunc rhs, float y0, float x1, float x2, float hstart, float dxsample) : state(y0) {
        float* ys[1] = {row};
        CaptureStdout();
        result = ODESolve(&state, 1, x1, x2, 1e-6F, hstart, 0.0F, &nok, &nbad, rhs, xs, ys, dxsample, &nrec, 10);
        out = GetCapturedStdout();
    }
};

// The distances and the end test are evaluated in extended precision, where
// a float evaluation would round them differently.
TEST(OdeSolveEnd, SpacingAndClampAreEvaluatedUnrounded) {
    // From x1 = 2^-30 the second step starts at 0.5, which is 0.5 - 2^-30
    // from the first sample: short of the spacing 0.5 (a float difference
    // would round it up to 0.5 and record it).
    const OneEquation spacing(standing, 0.0F, 0x1p-30F, 10.0F, 0.5F, 0.5F);
    ASSERT_EQ(spacing.result, 0);
    ASSERT_GE(spacing.nrec, 3);
    EXPECT_EQ(spacing.xs[0], 0x1p-30F);
    EXPECT_EQ(spacing.xs[1], 3.0F);  // 0.5 + 2.5, the next step start
    // From 1 to the float after it with a step of 1.25 ulps: x + h passes x2
    // by a quarter ulp, so the step is clamped to one ulp (rounded to float
    // first, x + h would land on x2 and the step stay 1.25 ulps long).
    const float ulp = 0x1p-23F;
    const OneEquation clamp(rate_one, 0.0F, 1.0F, 1.0F + ulp, 1.25F * ulp, 0.0F);
    ASSERT_EQ(clamp.result, 0);
    EXPECT_EQ(clamp.nok, 1);
    EXPECT_EQ(clamp.state, ulp);  // y' = 1 for exactly the step taken
}

// A first step longer than the interval is cut to it before it sizes the
// error scale: the step is then controlled as any other.
TEST(OdeSolveEnd, FirstStepIsAtMostTheInterval) {
    const OneEquation r(decay, 1.0F, 0.0F, 10.0F, 1e9F, 0.0F);
    ASSERT_EQ(r.result, 0);
    EXPECT_GT(r.nok + r.nbad, 10);
    EXPECT_NEAR(r.state, std::exp(-10.0), 1e-3 * std::exp(-10.0));
    const OneEquation exact(decay, 1.0F, 0.0F, 10.0F, 10.0F, 0.0F);
    EXPECT_EQ(r.out, exact.out);  // the same call as with hstart = x2 - x1
}

TEST(OdeSolveEnd, NoEquationsIntegrateTheInterval) {
    float xs[4] = {};
    int nok = -1;
    int nbad = -1;
    int nrec = -1;
    CaptureStdout();
    const int result =
        ODESolve(nullptr, 0, 0.0F, 2.0F, 1e-6F, 0.5F, 0.0F, &nok, &nbad, standing, xs, nullptr, 0.0F, &nrec, 4);
    GetCapturedStdout();
    EXPECT_EQ(result, 0);
    EXPECT_GT(nok, 0);
    EXPECT_EQ(nrec, 3);  // the starts of both steps (0, 0.5), then x2
    EXPECT_EQ(xs[2], 2.0F);
}

// The trace reaches standard output before every call of the system, so
// that what the system prints comes in its place: after the step number and
// after the errmax line of the trial before.
int calls_printed = 0;
void printing_oscillator(float x, float* y, float* dydx) {
    std::printf("call %d\n", ++calls_printed);
    ODE_1(x, y, dydx);
}

TEST(OdeSolveTrace, TheSystemsOwnOutputComesInItsPlace) {
    calls_printed = 0;
    float state[2] = {1.0F, 10.0F};
    int nok = 0;
    int nbad = 0;
    int nrec = 0;
    CaptureStdout();
    ODESolve(state, 2, 0.0F, 1.0F, 1e-6F, 1.0F, 0.0F, &nok, &nbad, printing_oscillator, nullptr, nullptr, 0.0F, &nrec,
             0);
    const std::string out = GetCapturedStdout();
    // Step 1 rejects its first trial (h = 1) and accepts the second.
    const std::string step1 =
        "1\ncall 1\ncall 2\ncall 3\ncall 4\ncall 5\ncall 6\nerrmax: 0.000274\n"
        "call 7\ncall 8\ncall 9\ncall 10\ncall 11\nerrmax: 0.000000\n"
        "0.221303, 3.123110, 9.115537, \nhdid: 0.221303 hnext: 0.311622 x-x2: -0.778697\n2\ncall 12\n";
    EXPECT_EQ(out.substr(0, step1.size()), step1);
}

// With both streams in one file (2>&1 to a file or a pipe, where standard
// output is fully buffered), a failure message follows the trace that led
// to it.
std::string combined_output_of(void (*call)()) {
    char path[] = "/tmp/velquor_combinedXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        return "";
    }
    std::fflush(stdout);
    std::fflush(stderr);
    const int saved_out = dup(1);
    const int saved_err = dup(2);
    dup2(fd, 1);
    dup2(fd, 2);
    // Fully buffered as in a file; the buffer outlives the test, since the
    // stream keeps it.
    static char buffer[BUFSIZ];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    call();
    std::fflush(stdout);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(saved_out);
    close(saved_err);
    std::string text;
    char chunk[4096];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t got = read(fd, chunk, sizeof chunk); got > 0; got = read(fd, chunk, sizeof chunk)) {
        text.append(chunk, static_cast<std::size_t>(got));
    }
    close(fd);
    unlink(path);
    return text;
}

void square(float /*x*/, float* y, float* dydx) { dydx[0] = y[0] * y[0]; }  // a pole at x = 1

TEST(OdeSolveTrace, FailureMessagesFollowTheTraceInOneStream) {
    // The last lines of the one stream: the trace's line before the
    // message, then the message (the driver's own is on both streams).
    const struct {
        const char* why;
        void (*call)();
        const char* trace_line;
        std::vector<std::string> messages;
    } cases[] = {
        {"underflow",
         [] {
             float y = 1.0F;
             int nok = 0;
             int nbad = 0;
             int nrec = 0;
             ODESolve(&y, 1, 0.0F, 2.0F, 1e-6F, 0.1F, 0.0F, &nok, &nbad, square, nullptr, nullptr, 0.0F, &nrec, 0);
         },
         "errmax: ",
         {"underflow in rkstep"}},
        {"below hmin",
         [] {
             float y = 1.0F;
             int nok = 0;
             int nbad = 0;
             int nrec = 0;
             ODESolve(&y, 1, 0.0F, 2.0F, 1e-6F, 0.1F, 1e-3F, &nok, &nbad, square, nullptr, nullptr, 0.0F, &nrec, 0);
         },
         "hdid: ",
         {"Step size below hmin in ODESolve", "Step size below hmin in ODESolve"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> lines;
        std::istringstream in(combined_output_of(c.call));
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        ASSERT_GT(lines.size(), c.messages.size()) << c.why;
        const std::vector<std::string> tail(lines.end() - static_cast<long>(c.messages.size()), lines.end());
        EXPECT_EQ(tail, c.messages) << c.why;
        EXPECT_TRUE(lines[lines.size() - c.messages.size() - 1].starts_with(c.trace_line)) << c.why;
    }
}

}  // namespace
