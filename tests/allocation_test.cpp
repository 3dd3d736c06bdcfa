// Scratch and working memory that cannot be had: the routine that meets the
// failure says so in one line on standard error, and the caller's data is
// left as a failure leaves it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <velquor/ODE.h>
#include <velquor/ODESolver.h>
#include <velquor/velquor.h>
#include <velquor/velquor.hpp>
#include "support/calloc_fault.h"
#include "support/fault_points.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// Under AddressSanitizer calloc is the sanitizer's, and nothing fails.
#define SKIP_UNLESS_CALLOC_CAN_FAIL()                                       \
    if (!calloc_fault_usable) {                                             \
        GTEST_SKIP() << "calloc belongs to AddressSanitizer in this build"; \
    }

TEST(AllocationFailure, RkckWritesAResultThatNoErrorTestAccepts) {
    SKIP_UNLESS_CALLOC_CAN_FAIL()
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
    SKIP_UNLESS_CALLOC_CAN_FAIL()
    // rkstep allocates once, for its trials' vectors too.
    const struct {
        long fail_at;
        const char* message;
    } cases[] = {{1, "Out of memory in rkstep\n"}};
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
    float y[2] = {1.0F, 10.0F};
    const float dydx[2] = {10.0F, -3.0F};
    const float yscale[2] = {1.0F, 10.0F};
    float x = 0.0F;
    float hdid = 0.0F;
    float hnext = 0.0F;
    CaptureStdout();
    calloc_fault_arm(2);
    EXPECT_EQ(rkstep(y, dydx, 2, &x, 1.0F, 1e-6F, yscale, &hdid, &hnext, ODE_1), 0) << "a second allocation";
    calloc_fault_arm(0);
    GetCapturedStdout();
}

TEST(AllocationFailure, OdeSolveAllocatesOnceBeforeItsFirstStep) {
    SKIP_UNLESS_CALLOC_CAN_FAIL()
    // The driver allocates once, before its first step; later allocations
    // (there are none) cannot fail it.
    const struct {
        long fail_at;
        const char* message;
    } cases[] = {{1, "Out of memory in ODESolve\n"}, {2, ""}, {41, ""}};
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
        if (c.fail_at == 1) {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(state[0], 1.0F);
            EXPECT_EQ(state[1], 10.0F);
            EXPECT_EQ(out, "");
            EXPECT_EQ(nok + nbad + nrec, 0);
        } else {
            EXPECT_EQ(result, 0) << c.fail_at;
            ASSERT_GT(nrec, 0) << c.fail_at;
            EXPECT_EQ(xs[static_cast<std::size_t>(nrec) - 1], 100.0F) << c.fail_at;
        }
    }
}

// A call of ODESolve on a one-equation system from x = 0.
struct Case {
    const char* name;
    DerivFunc rhs;
    float state0;
    float x2;
    float hmin;
    const char* err;  // of the call without faults
};

// Its outcome with allocation k failing (0: none).
struct SolveRun {
    float state = 0.0F;
    int result = -1;
    int nok = -1;
    int nbad = -1;
    int nrec = -1;
    std::vector<float> xs;
    std::vector<float> row;
    std::string out;
    std::string err;

    void go(const Case& c, long fail_at) {
        constexpr int maxrec = 60;
        state = c.state0;
        xs.assign(maxrec, -1.0F);
        row.assign(maxrec, -1.0F);
        float* ys[1] = {row.data()};
        CaptureStdout();
        CaptureStderr();
        calloc_fault_arm(fail_at);
        result = ODESolve(&state, 1, 0.0F, c.x2, 1e-6F, 0.1F, c.hmin, &nok, &nbad, c.rhs, xs.data(), ys, 0.1F, &nrec,
                          maxrec);
        calloc_fault_arm(0);
        out = GetCapturedStdout();
        err = GetCapturedStderr();
    }
};

void square(float /*x*/, float* y, float* dydx) { dydx[0] = y[0] * y[0]; }  // y = 1/(1 - x)
void decay(float /*x*/, float* y, float* dydx) { dydx[0] = -y[0]; }

// Every allocation of a call that fails in the driver fails in turn, and one
// more than the call makes fails none (so the call makes exactly the
// allocations the trace shows). Each call ends with result 1, the one
// line of the routine that met the failure, the trace, counts and samples of
// the unfaulted call up to that point, the state untouched, and nothing left
// allocated.
TEST(AllocationFailure, EveryAllocationOfAFailingCallEndsCleanly) {
    SKIP_UNLESS_CALLOC_CAN_FAIL()
    const Case cases[] = {
        {"pole at x = 1", square, 1.0F, 2.0F, 0.0F, "underflow in rkstep\n"},
        {"pole at x = 1 with hmin", square, 1.0F, 2.0F, 1e-3F, "Step size below hmin in ODESolve\n"},
        {"decay, reaching x2", decay, 1.0F, 5.0F, 0.0F, ""},
    };
    for (const Case& c : cases) {
        SolveRun reference;
        reference.go(c, 0);
        ASSERT_EQ(reference.err, c.err) << c.name;
        const bool succeeds = reference.result == 0;
        const int interior = succeeds ? reference.nrec - 1 : reference.nrec;
        long k = 1;
        for (;; ++k) {
            const long live = calloc_fault_live();
            SolveRun run;
            run.go(c, k);
            EXPECT_EQ(calloc_fault_live(), live) << c.name << ", allocation " << k;
            const velquor_tests::FaultPoint p = velquor_tests::fault_point(reference.out, k);
            if (!p.fails) {
                EXPECT_EQ(run.err, reference.err) << c.name;
                EXPECT_EQ(run.out, reference.out) << c.name;
                break;
            }
            const std::string where = std::string(c.name) + ", allocation " + std::to_string(k);
            EXPECT_EQ(run.result, 1) << where;
            EXPECT_EQ(run.err, p.message) << where;
            EXPECT_EQ(run.out, p.trace) << where;
            EXPECT_EQ(run.nok, p.nok) << where;
            EXPECT_EQ(run.nbad, p.nbad) << where;
            EXPECT_EQ(run.state, c.state0) << where;
            // The interior samples at or before the failing step's start
            // (x1 = 0 for the first), compared as the trace prints them.
            const double xstart = p.xstart.empty() ? 0.0 : std::stod(p.xstart);
            int expected = 0;
            while (p.step > 0 && expected < interior && std::stod(std::to_string(reference.xs[expected])) <= xstart) {
                ++expected;
            }
            ASSERT_EQ(run.nrec, expected) << where;
            for (int j = 0; j < expected; ++j) {
                EXPECT_EQ(run.xs[j], reference.xs[j]) << where;
                EXPECT_EQ(run.row[j], reference.row[j]) << where;
            }
        }
    }
}

// The interfaces allocate their working block once, before the first step:
// when it cannot be had the call says so in its result, prints nothing,
// calls nothing and leaves the state and x where they were, the samples
// started afresh.
TEST(AllocationFailure, TheInterfacesSayOutOfMemory) {
    SKIP_UNLESS_CALLOC_CAN_FAIL()
    long calls = 0;
    std::vector<float> y = {1.0F, 10.0F};
    velquor::Samples<float> samples(2, 10, 0.5F);
    ASSERT_TRUE(velquor::integrate(ODE_1, y, 0.0F, 10.0F, {.samples = &samples}).reached());
    ASSERT_EQ(samples.size(), 10);
    y = {1.0F, 10.0F};
    CaptureStdout();
    CaptureStderr();
    calloc_fault_arm(1);
    const auto r = velquor::integrate(
        [&](float x, float* yy, float* d) {
            ++calls;
            ODE_1(x, yy, d);
        },
        y, 2.0F, 10.0F, {.samples = &samples});
    calloc_fault_arm(0);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(r.status, velquor::Status::out_of_memory);
    EXPECT_STREQ(r.message, "out of memory");
    EXPECT_EQ(r.x, 2.0F);
    EXPECT_EQ(r.nok + r.nbad, 0);
    EXPECT_EQ(r.nfev, 0);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(y[0], 1.0F);
    EXPECT_EQ(y[1], 10.0F);
    EXPECT_EQ(samples.size(), 0);

    double yd = 1.0;
    calloc_fault_arm(1);
    const velquor_result rc = velquor_integrate_d([](double, const double* v, double* d, void*) { d[0] = -v[0]; },
                                                  nullptr, 1, &yd, -1.0, 1.0, nullptr, nullptr, nullptr);
    calloc_fault_arm(0);
    EXPECT_EQ(rc.status, VELQUOR_OUT_OF_MEMORY);
    EXPECT_STREQ(rc.message, "out of memory");
    EXPECT_EQ(rc.x, -1.0);
    EXPECT_EQ(yd, 1.0);
}

}  // namespace
