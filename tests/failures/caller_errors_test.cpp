// The integrator called wrongly or on systems that misbehave: a caller's
// error gives result 1 and one line on standard error, never a crash; a
// system that turns NaN, infinite or blows up ends in one of the driver's
// failures, or is accepted as the error test accepts it, and never hangs.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <velquor/ODE.h>
#include <velquor/ODESolver.h>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float sentinel = -123.0F;

// A valid call of ODESolve on the oscillator that a case then spoils.
struct Call {
    float state[2] = {1.0F, 10.0F};
    int n = 2;
    float x1 = 0.0F;
    float x2 = 10.0F;
    float tol = 1e-6F;
    float hstart = 1.0F;
    float hmin = 0.0F;
    DerivFunc rhs = ODE_1;
    float dxsample = 0.5F;
    int maxrec = 20;
    std::vector<float> xs = std::vector<float>(20, sentinel);
    std::vector<float> row0 = std::vector<float>(20, sentinel);
    std::vector<float> row1 = std::vector<float>(20, sentinel);
    float* rows[2] = {row0.data(), row1.data()};
    float* state_arg = state;
    float* xs_arg = xs.data();
    float** ys_arg = rows;
    int nok = -1;
    int nbad = -1;
    int nrec = -1;
    int* nok_arg = &nok;

    int result = -1;
    std::string out;
    std::string err;

    void go() {
        CaptureStdout();
        CaptureStderr();
        result = ODESolve(state_arg, n, x1, x2, tol, hstart, hmin, nok_arg, &nbad, rhs, xs_arg, ys_arg, dxsample, &nrec,
                          maxrec);
        out = GetCapturedStdout();
        err = GetCapturedStderr();
    }
};

TEST(CallerErrors, OdeSolveRejectsWhatItCannotIntegrate) {
    const struct {
        const char* what;
        std::function<void(Call&)> spoil;
    } cases[] = {
        {"n is negative", [](Call& c) { c.n = -1; }},
        {"maxrec is negative", [](Call& c) { c.maxrec = -1; }},
        {"rhs is null", [](Call& c) { c.rhs = nullptr; }},
        {"nok, nbad or nrec is null", [](Call& c) { c.nok_arg = nullptr; }},
        {"ystate is null", [](Call& c) { c.state_arg = nullptr; }},
        {"xs or ys is null with maxrec > 0", [](Call& c) { c.xs_arg = nullptr; }},
        {"xs or ys is null with maxrec > 0", [](Call& c) { c.ys_arg = nullptr; }},
        {"xs or ys is null with maxrec > 0", [](Call& c) { c.rows[1] = nullptr; }},
        {"x1 or x2 is not finite", [](Call& c) { c.x1 = nan; }},
        {"x1 or x2 is not finite", [](Call& c) { c.x1 = -inf; }},
        {"x1 or x2 is not finite", [](Call& c) { c.x2 = inf; }},
        {"x1 or x2 is not finite", [](Call& c) { c.x2 = nan; }},
        // Backwards the end test would pass after the first step, far from x2.
        {"x2 is below x1", [](Call& c) { c.x2 = -10.0F; }},
        {"x2 - x1 overflows",
         [](Call& c) {
             c.x1 = -3e38F;
             c.x2 = 3e38F;
         }},
        {"hstart is not finite", [](Call& c) { c.hstart = inf; }},
        {"hstart is not finite", [](Call& c) { c.hstart = nan; }},
        // The driver steps forward: a zero first step would end in the hmin
        // failure, a negative one would step back below x1.
        {"hstart is not positive", [](Call& c) { c.hstart = 0.0F; }},
        {"hstart is not positive", [](Call& c) { c.hstart = -0.5F; }},
        {"hstart is not positive",
         [](Call& c) {
             c.x2 = c.x1;
             c.hstart = -0.5F;
         }},
        // NaN would switch the hmin test off, and a negative or NaN spacing
        // would drop samples without a word.
        {"hmin is not a number", [](Call& c) { c.hmin = nan; }},
        {"dxsample is negative or not a number", [](Call& c) { c.dxsample = -0.5F; }},
        {"dxsample is negative or not a number", [](Call& c) { c.dxsample = nan; }},
        {"tol is not positive and finite", [](Call& c) { c.tol = 0.0F; }},
        {"tol is not positive and finite", [](Call& c) { c.tol = -1e-6F; }},
        {"tol is not positive and finite", [](Call& c) { c.tol = nan; }},
        {"tol is not positive and finite", [](Call& c) { c.tol = inf; }},
    };
    for (const auto& c : cases) {
        Call call;
        c.spoil(call);
        call.go();
        const std::string line = std::string("Invalid argument in ODESolve: ") + c.what + "\n";
        EXPECT_EQ(call.result, 1) << line;
        EXPECT_EQ(call.err, line);
        EXPECT_EQ(call.out, "") << line;  // nothing was integrated
        EXPECT_EQ(call.nbad, 0) << line;
        EXPECT_EQ(call.nrec, 0) << line;
        EXPECT_EQ(call.state[0], 1.0F) << line;
        EXPECT_EQ(call.state[1], 10.0F) << line;
        EXPECT_EQ(call.xs[0], sentinel) << line;
        EXPECT_EQ(call.row0[0], sentinel) << line;
    }
}

TEST(CallerErrors, OdeSolveNeedsNoStorageWhenRecordingIsOff) {
    Call call;
    call.maxrec = 0;
    call.xs_arg = nullptr;
    call.ys_arg = nullptr;
    call.go();
    EXPECT_EQ(call.result, 0);
    EXPECT_EQ(call.err, "");
    EXPECT_EQ(call.nrec, 0);
}

TEST(CallerErrors, RkstepRejectsWhatItCannotStep) {
    float y[1] = {1.0F};
    const float dydx[1] = {1.0F};
    const float yscale[1] = {1.0F};
    float x = 0.0F;
    float hdid = sentinel;
    float hnext = sentinel;
    const auto exponential = [](float /*x*/, float* yy, float* d) { d[0] = yy[0]; };
    const struct {
        const char* what;
        int n;
        float* y;
        float* x;
        float* hdid;
        const float* yscale;
        float tol;
        DerivFunc rhs;
        float h = 0.5F;
    } cases[] = {
        {"n is negative", -1, y, &x, &hdid, yscale, 1e-6F, exponential},
        {"rhs is null", 1, y, &x, &hdid, yscale, 1e-6F, nullptr},
        {"x, hdid or hnext is null", 1, y, nullptr, &hdid, yscale, 1e-6F, exponential},
        {"x, hdid or hnext is null", 1, y, &x, nullptr, yscale, 1e-6F, exponential},
        {"y, dydx or yscale is null", 1, nullptr, &x, &hdid, yscale, 1e-6F, exponential},
        {"y, dydx or yscale is null", 1, y, &x, &hdid, nullptr, 1e-6F, exponential},
        // A step that is not finite could never shrink to one that is.
        {"h is not finite", 1, y, &x, &hdid, yscale, 1e-6F, exponential, inf},
        {"h is not finite", 1, y, &x, &hdid, yscale, 1e-6F, exponential, -inf},
        {"h is not finite", 1, y, &x, &hdid, yscale, 1e-6F, exponential, nan},
        {"tol is not positive and finite", 1, y, &x, &hdid, yscale, 0.0F, exponential},
        {"tol is not positive and finite", 1, y, &x, &hdid, yscale, -1.0F, exponential},
        {"tol is not positive and finite", 1, y, &x, &hdid, yscale, nan, exponential},
        {"tol is not positive and finite", 1, y, &x, &hdid, yscale, inf, exponential},
    };
    for (const auto& c : cases) {
        CaptureStdout();
        CaptureStderr();
        const int result = rkstep(c.y, dydx, c.n, c.x, c.h, c.tol, c.yscale, c.hdid, &hnext, c.rhs);
        EXPECT_EQ(GetCapturedStdout(), "") << c.what;
        EXPECT_EQ(GetCapturedStderr(), std::string("Invalid argument in rkstep: ") + c.what + "\n");
        EXPECT_EQ(result, 1) << c.what;
        EXPECT_EQ(y[0], 1.0F);
        EXPECT_EQ(x, 0.0F);
        EXPECT_EQ(hdid, sentinel);
        EXPECT_EQ(hnext, sentinel);
    }
}

TEST(CallerErrors, RkckReportsAndWritesNothingAStepCouldAccept) {
    const float y[1] = {2.0F};
    const float dydx[1] = {1.0F};
    float yout[1] = {sentinel};
    float yerr[1] = {sentinel};
    CaptureStderr();
    rkck(y, dydx, -1, 0.0F, 0.5F, yout, yerr, ODE_1);
    EXPECT_EQ(GetCapturedStderr(), "Invalid argument in rkck: n is negative\n");
    EXPECT_EQ(yout[0], sentinel);
    CaptureStderr();
    rkck(y, dydx, 1, 0.0F, 0.5F, nullptr, yerr, ODE_1);
    EXPECT_EQ(GetCapturedStderr(), "Invalid argument in rkck: y, dydx, yout or yerr is null\n");
    EXPECT_EQ(yerr[0], sentinel);
    CaptureStderr();
    rkck(y, dydx, 1, 0.0F, 0.5F, yout, yerr, nullptr);
    EXPECT_EQ(GetCapturedStderr(), "Invalid argument in rkck: rhs is null\n");
    EXPECT_EQ(yout[0], 2.0F);
    EXPECT_EQ(yerr[0], inf);
}

// Trials that could repeat for ever: each ends in the underflow failure
// (an infinite step is a caller's error, above).
constexpr float tiniest = std::numeric_limits<float>::denorm_min();
// Zero at x = 0, 140 beyond: from x = 0 with h = tiniest the stages at
// x + a h for a >= 3/5 see 140, and |yerr| rounds to 2 tiniest.
void step_at_zero(float x, float* /*y*/, float* dydx) { dydx[0] = x > 0.0F ? 140.0F : 0.0F; }

TEST(NeverHangs, TrialsThatCannotShrinkTheStepUnderflow) {
    const struct {
        const char* why;
        float h;
        float yscale;
        float tol;
        DerivFunc rhs;
    } cases[] = {
        // errmax 2 at h = tiniest: 0.9 * 2^-0.25 * tiniest rounds back to tiniest.
        {"smallest subnormal step", tiniest, tiniest, 1.0F, step_at_zero},
    };
    for (const auto& c : cases) {
        float y[1] = {0.0F};
        const float dydx[1] = {0.0F};
        const float yscale[1] = {c.yscale};
        float x = 0.0F;
        float hdid = sentinel;
        float hnext = sentinel;
        CaptureStdout();
        CaptureStderr();
        const int result = rkstep(y, dydx, 1, &x, c.h, c.tol, yscale, &hdid, &hnext, c.rhs);
        const std::string out = GetCapturedStdout();
        EXPECT_EQ(GetCapturedStderr(), "underflow in rkstep\n") << c.why;
        EXPECT_EQ(result, 1) << c.why;
        EXPECT_LE(out.size(), 200U) << c.why;  // a few trials, not thousands
        EXPECT_EQ(x, 0.0F) << c.why;
        EXPECT_EQ(y[0], 0.0F) << c.why;
        EXPECT_EQ(hdid, sentinel) << c.why;
    }
}

void nan_derivative(float /*x*/, float* /*y*/, float* dydx) { dydx[0] = nan; }
void infinite_derivative(float /*x*/, float* /*y*/, float* dydx) { dydx[0] = inf; }
void square(float /*x*/, float* y, float* dydx) { dydx[0] = y[0] * y[0]; }  // y = 1/(1 - x)
void nan_beyond_one(float x, float* y, float* dydx) { dydx[0] = x < 1.0F ? -y[0] : nan; }
void runaway(float /*x*/, float* y, float* dydx) { dydx[0] = 50.0F * y[0]; }  // e^(50 x)

TEST(NeverHangs, MisbehavingSystemsEndWithinTheStepLimit) {
    const struct {
        const char* why;
        DerivFunc rhs;
        float hmin;
        int result;
        const char* err;
    } cases[] = {
        // A trial whose error estimate or state is not finite is rejected,
        // so such a system shrinks the step until it no longer moves x.
        {"NaN derivative", nan_derivative, 0.0F, 1, "underflow in rkstep\n"},
        {"infinite derivative", infinite_derivative, 0.0F, 1, "underflow in rkstep\n"},
        {"NaN from x = 1 on", nan_beyond_one, 0.0F, 1, "underflow in rkstep\n"},
        {"pole at x = 1", square, 0.0F, 1, "underflow in rkstep\n"},
        {"pole at x = 1, hmin", square, 1e-3F, 1, "Step size below hmin in ODESolve\n"},
        {"overflow to infinity", runaway, 0.0F, 1, "underflow in rkstep\n"},
    };
    for (const auto& c : cases) {
        float state[1] = {1.0F};
        std::vector<float> xs(50, sentinel);
        std::vector<float> row(50, sentinel);
        float* ys[1] = {row.data()};
        int nok = -1;
        int nbad = -1;
        int nrec = -1;
        CaptureStdout();
        CaptureStderr();
        const int result =
            ODESolve(state, 1, 0.0F, 2.0F, 1e-6F, 0.1F, c.hmin, &nok, &nbad, c.rhs, xs.data(), ys, 0.1F, &nrec, 50);
        const std::string out = GetCapturedStdout();
        EXPECT_EQ(GetCapturedStderr(), c.err) << c.why;
        // The driver's own failures end its trace, after the step that led there.
        if (std::string(c.err).ends_with("ODESolve\n")) {
            EXPECT_TRUE(out.ends_with(c.err)) << c.why;
        }
        EXPECT_EQ(result, c.result) << c.why;
        EXPECT_LE(nok + nbad, 10000) << c.why;
        EXPECT_LE(nrec, 50) << c.why;
        if (result == 0) {
            EXPECT_EQ(xs[nrec - 1], 2.0F) << c.why;
        } else {
            EXPECT_EQ(state[0], 1.0F) << c.why;
        }
        // The samples recorded before a failure are points of the solution.
        for (int j = 0; j < nrec; ++j) {
            EXPECT_TRUE(std::isfinite(xs[j]) && std::isfinite(row[j])) << c.why << ", sample " << j;
        }
    }
}

}  // namespace
