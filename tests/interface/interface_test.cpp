// The C++ interface: systems and observers of every kind, the trace where it
// is asked for and nowhere else, a result on every outcome, continuation,
// backward integration, samples, and exceptions from the caller's code.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <velquor/ODE.h>
#include <velquor/velquor.hpp>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;
using velquor::Status;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// The test program's oscillator, as a lambda.
const auto oscillator = [](float x, float* y, float* dydx) { ODE_1(x, y, dydx); };

// Everything a file stream received.
std::string contents(std::FILE* f) {
    std::string text;
    std::rewind(f);
    for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) {
        text += static_cast<char>(c);
    }
    return text;
}

// The fixed run's trace as the program prints it, without its storage lines
// and summary.
std::string golden_trace() {
    std::FILE* f = std::fopen(GOLDEN_DIR "/fixed_run.out", "r");
    EXPECT_NE(f, nullptr);
    std::string text = f != nullptr ? contents(f) : "";
    if (f != nullptr) {
        std::fclose(f);
    }
    const std::size_t start = text.find("memory initialized!\n") + 20;
    return text.substr(start, text.rfind('\n') + 1 - start);
}

TEST(Interface, TheFixedRunGivesTheProgramsTraceAndResults) {
    std::vector<float> y = {1.0F, 10.0F};
    velquor::Samples<float> samples(2, 100, 0.5F);
    std::FILE* trace = std::tmpfile();
    ASSERT_NE(trace, nullptr);
    CaptureStdout();
    CaptureStderr();
    const auto r = velquor::integrate(oscillator, y, 0.0F, 100.0F,
                                      {.tolerance = 1e-6F,
                                       .first_step = 1.0F,
                                       .trace = trace,
                                       .samples = &samples,
                                       .error_control = velquor::ErrorControl::step_scaled});
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(contents(trace), golden_trace());
    std::fclose(trace);
    EXPECT_TRUE(r.reached());
    EXPECT_STREQ(r.message, "x2 reached");
    EXPECT_EQ(r.x, 100.0F);
    EXPECT_EQ(r.nok, 326);
    EXPECT_EQ(r.nbad, 36);
    EXPECT_EQ(r.nfev, 362 + 5L * 398);  // one per step, five per trial (the trace's 398 errmax lines)
    EXPECT_EQ(samples.size(), 100);
    EXPECT_TRUE(samples.filled());  // the storage fills at x = 55
    EXPECT_EQ(samples.x(99), 100.0F);
    EXPECT_EQ(samples.y(0, 0), 1.0F);
    EXPECT_EQ(samples.y(1, 99), y[1]);
}

// A trace by function receives the same text, whole lines at a time.
TEST(Interface, TraceToAFunctionIsTheSameText) {
    std::string text;
    int pieces = 0;
    bool whole_lines = true;
    std::vector<float> y = {1.0F, 10.0F};
    velquor::Settings<float> settings{.first_step = 1.0F, .error_control = velquor::ErrorControl::step_scaled};
    settings.trace_to = [&](std::string_view piece) {
        text += piece;
        ++pieces;
        whole_lines = whole_lines && piece.ends_with('\n');
    };
    const auto r = velquor::integrate(oscillator, y, 0.0F, 100.0F, settings);
    EXPECT_TRUE(r.reached());
    EXPECT_EQ(text, golden_trace());
    EXPECT_TRUE(whole_lines);
    EXPECT_GE(pieces, 362);  // handed over before every step's derivative at least
}

// Systems of every kind give the same bits.
struct Decay {
    float rate;
    void operator()(float /*x*/, const float* y, float* dydx) const { dydx[0] = -rate * y[0]; }
};
void decay_function(float /*x*/, const float* y, float* dydx) { dydx[0] = -0.5F * y[0]; }

TEST(Interface, AnyCallableIsASystem) {
    const float rate = 0.5F;
    const auto run = [](auto&& system) {
        std::array<float, 1> y = {1.0F};
        const auto r = velquor::integrate(system, y, 0.0F, 4.0F, {.first_step = 0.1F});
        EXPECT_TRUE(r.reached());
        return std::bit_cast<std::uint32_t>(y[0]);
    };
    const std::uint32_t bits = run(Decay{rate});
    EXPECT_EQ(run(&decay_function), bits);
    EXPECT_EQ(run([rate](float, const float* y, float* d) { d[0] = -rate * y[0]; }), bits);
    EXPECT_EQ(run([rate](float, std::span<const float> y, std::span<float> d) { d[0] = -rate * y[0]; }), bits);
    EXPECT_NEAR(std::bit_cast<float>(bits), std::exp(-2.0), 1e-6);
}

// The observer sees the start and every accepted step, each with the step
// taken, and the last point is the result's.
TEST(Interface, TheObserverSeesEveryAcceptedStep) {
    std::vector<float> y = {1.0F, 10.0F};
    std::vector<float> xs;
    float taken = 0.0F;
    const auto r = velquor::integrate(oscillator, y, 0.0F, 10.0F, {.first_step = 1.0F},
                                      [&](float x, std::span<const float> state, float h) {
                                          EXPECT_EQ(state.size(), 2U);
                                          EXPECT_EQ(xs.empty() ? 0.0F : xs.back() + h, x);
                                          xs.push_back(x);
                                          taken = h;
                                      });
    ASSERT_TRUE(r.reached());
    ASSERT_EQ(xs.size(), static_cast<std::size_t>(r.nok + r.nbad + 1));
    EXPECT_EQ(xs.front(), 0.0F);
    EXPECT_EQ(xs.back(), 10.0F);
    EXPECT_EQ(taken, r.hdid);
}

// Every outcome has its status, its message and the last accepted point.
void pole(float /*x*/, const float* y, float* dydx) { dydx[0] = y[0] * y[0]; }  // y = 1 / (1 - x)
void nan_from_one(float x, const float* y, float* dydx) { dydx[0] = x < 1.0F ? -y[0] : nan; }

TEST(Interface, EveryOutcomeSaysWhereItStopped) {
    const struct {
        const char* what;
        void (*system)(float, const float*, float*);
        velquor::Settings<float> settings;
        Status status;
        const char* message;
    } cases[] = {
        {"pole, no hmin", pole, {.first_step = 0.1F}, Status::step_underflow, "step size underflow"},
        {"pole, hmin", pole, {.first_step = 0.1F, .hmin = 1e-3F}, Status::step_below_hmin, "step size below hmin"},
        {"step limit", pole, {.first_step = 0.1F, .max_steps = 5}, Status::step_limit, "too many steps"},
        {"NaN from x = 1", nan_from_one, {.first_step = 0.1F}, Status::step_underflow, "step size underflow"},
    };
    for (const auto& c : cases) {
        std::vector<float> y = {1.0F};
        float last_x = -1.0F;
        float last_y = -1.0F;
        CaptureStdout();
        CaptureStderr();
        const auto r =
            velquor::integrate(c.system, y, 0.0F, 2.0F, c.settings, [&](float x, const float* state, float /*h*/) {
                last_x = x;
                last_y = state[0];
            });
        EXPECT_EQ(GetCapturedStdout(), "") << c.what;  // nothing printed unless asked
        EXPECT_EQ(GetCapturedStderr(), "") << c.what;
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_STREQ(r.message, c.message) << c.what;
        EXPECT_STREQ(velquor::message(c.status), c.message) << c.what;
        // The last accepted point with a finite state, as the observer saw it.
        EXPECT_EQ(r.x, last_x) << c.what;
        EXPECT_EQ(y[0], last_y) << c.what;
        EXPECT_TRUE(std::isfinite(y[0])) << c.what;
        EXPECT_GT(r.x, 0.0F) << c.what;
    }
}

TEST(Interface, CallersErrorsAreNamedAndIntegrateNothing) {
    const struct {
        const char* message;
        float x1;
        float x2;
        velquor::Settings<float> settings;
    } cases[] = {
        {"invalid argument: x1 or x2 is not finite", nan, 1.0F, {}},
        {"invalid argument: x1 or x2 is not finite", 0.0F, inf, {}},
        {"invalid argument: x2 - x1 overflows", -3e38F, 3e38F, {}},
        {"invalid argument: tolerance is not positive and finite", 0.0F, 1.0F, {.tolerance = 0.0F}},
        {"invalid argument: tolerance is not positive and finite", 0.0F, 1.0F, {.tolerance = nan}},
        {"invalid argument: first_step is not finite", 0.0F, 1.0F, {.first_step = -inf}},
        {"invalid argument: first_step is not finite", 0.0F, 1.0F, {.first_step = nan}},
        {"invalid argument: hmin is not a number", 0.0F, 1.0F, {.hmin = nan}},
        {"invalid argument: max_steps is negative", 0.0F, 1.0F, {.max_steps = -1}},
    };
    for (const auto& c : cases) {
        std::vector<float> y = {1.0F};
        long calls = 0;
        const auto r = velquor::integrate([&](float, const float*, float* d) { d[0] = static_cast<float>(++calls); }, y,
                                          c.x1, c.x2, c.settings);
        EXPECT_EQ(r.status, Status::invalid_argument) << c.message;
        EXPECT_STREQ(r.message, c.message);
        EXPECT_EQ(calls, 0) << c.message;
        EXPECT_EQ(y[0], 1.0F) << c.message;
    }
    std::vector<float> y = {1.0F, 2.0F};
    velquor::Samples<float> three(3, 10, 0.1F);
    const auto r = velquor::integrate(oscillator, y, 0.0F, 1.0F, {.samples = &three});
    EXPECT_EQ(r.status, Status::invalid_argument);
    EXPECT_STREQ(r.message, "invalid argument: the samples are for another number of equations");
}

// One call per point of a grid, each continuing from the step proposed by
// the one before (not from a fresh first step), costs little more than one
// call over the interval: each grid point cuts at most one step short, so
// the extra steps are about one per point, a few percent where the steps
// are much finer than the grid (here about 20 per grid interval).
TEST(Interface, ValuesOnAGridCostFewMoreSteps) {
    const double sigma = 10.0;
    const double rho = 28.0;
    const double beta = 8.0 / 3.0;
    const auto lorenz = [=](double, const double* y, double* d) {
        d[0] = sigma * (y[1] - y[0]);
        d[1] = y[0] * (rho - y[2]) - y[1];
        d[2] = y[0] * y[1] - beta * y[2];
    };
    const velquor::Settings<double> start{
        .tolerance = 1e-10, .first_step = 0.01, .error_control = velquor::ErrorControl::step_scaled};
    std::vector<double> whole = {1.0, 1.0, 1.0};
    const auto one = velquor::integrate(lorenz, whole, 0.0, 10.0, start);
    ASSERT_TRUE(one.reached());

    std::vector<double> y = {1.0, 1.0, 1.0};
    std::vector<double> fresh = y;
    velquor::Settings<double> settings = start;
    int steps = 0;
    int fresh_steps = 0;
    double x = 0.0;
    for (int k = 1; k <= 200; ++k) {
        const double next = 0.05 * k;
        const auto r = velquor::integrate(lorenz, y, x, next, settings);
        const auto rf = velquor::integrate(lorenz, fresh, x, next, start);
        ASSERT_TRUE(r.reached() && rf.reached()) << k;
        steps += r.nok + r.nbad;
        fresh_steps += rf.nok + rf.nbad;
        x = r.x;
        settings.first_step = r.hnext;
    }
    const int single = one.nok + one.nbad;
    std::printf(
        "Lorenz over [0, 10] at tol 1e-10: %d steps in one call; on a 0.05 grid %d continuing (%+.1f %%), "
        "%d from a fresh first step each time (%+.1f %%)\n",
        single, steps, 100.0 * (steps - single) / single, fresh_steps, 100.0 * (fresh_steps - single) / single);
    EXPECT_LE(steps, single * 106 / 100);
    EXPECT_LT(steps, fresh_steps);
    EXPECT_NEAR(y[0], whole[0], 1e-6 * std::fabs(whole[0]) + 1e-6);
}

// Backward integration is the mirror image of forward integration, bit for
// bit: z(t) = y(-t) solves z' = -f(-t, z), and every rounding is symmetric.
// With a first step given, and with the default one (the automatic first
// step, backward a negative step).
TEST(Interface, BackwardIsTheMirrorOfForward) {
    const auto f = [](float x, const float* y, float* d) {
        d[0] = y[1];
        d[1] = -0.2F * y[1] - y[0] + 0.3F * x;
    };
    const auto mirrored = [&](float t, const float* z, float* d) {
        f(-t, z, d);
        d[0] = -d[0];
        d[1] = -d[1];
    };
    for (const float first_step : {0.5F, 0.0F}) {
        std::vector<float> back = {1.0F, 10.0F};
        std::vector<float> fwd = back;
        std::vector<float> back_points;
        std::vector<float> fwd_points;
        const auto rb = velquor::integrate(f, back, 3.0F, -20.0F, {.first_step = first_step},
                                           [&](float x, const float* y, float h) {
                                               back_points.insert(back_points.end(), {x, y[0], y[1], h});
                                           });
        const auto rf = velquor::integrate(mirrored, fwd, -3.0F, 20.0F, {.first_step = first_step},
                                           [&](float t, const float* z, float h) {
                                               fwd_points.insert(fwd_points.end(), {-t, z[0], z[1], 0.0F - h});
                                           });
        ASSERT_TRUE(rb.reached()) << first_step;
        ASSERT_TRUE(rf.reached()) << first_step;
        EXPECT_EQ(rb.x, -20.0F);
        EXPECT_EQ(rb.nok, rf.nok);
        EXPECT_EQ(rb.nbad, rf.nbad);
        EXPECT_GT(rb.nbad, 0);
        ASSERT_EQ(back_points.size(), fwd_points.size()) << first_step;
        for (std::size_t i = 0; i < back_points.size(); ++i) {
            ASSERT_EQ(std::bit_cast<std::uint32_t>(back_points[i]), std::bit_cast<std::uint32_t>(fwd_points[i]))
                << first_step << ", value " << i;
        }
        EXPECT_EQ(rb.hnext, -rf.hnext);
    }
}

// Samples by spacing, from either end; a full table is flagged, and one that
// did not fill shows just the samples recorded.
TEST(Interface, SamplesFollowTheSpacingEitherWay) {
    const struct {
        int capacity;
        bool filled;
    } tables[] = {{8, true}, {100, false}};
    for (const auto& t : tables) {
        for (const float x2 : {10.0F, -10.0F}) {
            std::vector<float> y = {1.0F, 0.0F};
            velquor::Samples<float> samples(2, t.capacity, 1.0F);
            const auto r = velquor::integrate(
                oscillator, y, 0.0F, x2,
                {.first_step = 0.1F, .samples = &samples, .error_control = velquor::ErrorControl::step_scaled});
            ASSERT_TRUE(r.reached());
            const int count = samples.size();
            if (t.filled) {
                ASSERT_EQ(count, 8);
            } else {
                ASSERT_GE(count, 10);  // a sample at least every unit of x, about
                ASSERT_LT(count, t.capacity);
            }
            EXPECT_EQ(samples.filled(), t.filled);
            EXPECT_EQ(samples.x(0), 0.0F);
            EXPECT_EQ(samples.x(count - 1), x2);
            for (int j = 1; j < count - 1; ++j) {
                EXPECT_GE(std::fabs(samples.x(j) - samples.x(j - 1)), 1.0F) << x2 << ", sample " << j;
            }
            ASSERT_EQ(samples.xs().size(), static_cast<std::size_t>(count));
            for (int i = 0; i < 2; ++i) {
                ASSERT_EQ(samples.component(i).size(), static_cast<std::size_t>(count));
                for (int j = 0; j < count; ++j) {
                    EXPECT_EQ(samples.component(i)[static_cast<std::size_t>(j)], samples.y(i, j));
                    EXPECT_EQ(samples.xs()[static_cast<std::size_t>(j)], samples.x(j));
                }
            }
            EXPECT_EQ(samples.y(1, count - 1), y[1]);
        }
    }
}

// The caller's exception propagates, from the system or from the trace
// function, and the next call works as before.
TEST(Interface, ExceptionsPropagate) {
    std::vector<float> clean = {1.0F, 10.0F};
    ASSERT_TRUE(velquor::integrate(oscillator, clean, 0.0F, 100.0F, {.first_step = 1.0F}).reached());
    std::vector<float> y = {1.0F, 10.0F};
    int calls = 0;
    const auto failing = [&](float x, float* yy, float* d) {
        if (++calls == 100) {
            throw std::runtime_error("system failed");
        }
        ODE_1(x, yy, d);
    };
    EXPECT_THROW(velquor::integrate(failing, y, 0.0F, 100.0F, {.first_step = 1.0F}), std::runtime_error);

    velquor::Settings<float> settings{.first_step = 1.0F};
    settings.trace_to = [](std::string_view) { throw std::logic_error("trace failed"); };
    EXPECT_THROW(velquor::integrate(oscillator, y, 0.0F, 100.0F, settings), std::logic_error);

    y = {1.0F, 10.0F};
    EXPECT_TRUE(velquor::integrate(oscillator, y, 0.0F, 100.0F, {.first_step = 1.0F}).reached());
    EXPECT_EQ(y, clean);
}

// An empty system and an empty interval are not errors.
TEST(Interface, EmptySystemAndEmptyInterval) {
    std::vector<float> none;
    const auto r0 = velquor::integrate([](float, const float*, float*) {}, none, 0.0F, 1.0F);
    EXPECT_TRUE(r0.reached());
    EXPECT_EQ(r0.x, 1.0F);
    std::vector<float> y = {1.0F, 10.0F};
    const auto r1 = velquor::integrate(oscillator, y, 5.0F, 5.0F);
    EXPECT_TRUE(r1.reached());
    EXPECT_EQ(r1.nok, 1);
    EXPECT_EQ(y[1], 10.0F);
}

}  // namespace
