// The C++ and C interfaces called wrongly, or with caller's code that
// throws: a refused call names its argument, integrates nothing and still
// starts the sample table afresh; an exception from the system, the
// observer or the trace function ends the call at once, leaves the state
// as it was and propagates.
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <velquor/velquor.h>
#include <velquor/velquor.hpp>

namespace {

using velquor::Status;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

void oscillator(float /*x*/, const float* y, float* d) {
    d[0] = y[1];
    d[1] = -y[0] - 0.1F * y[1];
}
void oscillator_c(float x, const float* y, float* d, void* user_data) {
    ++*static_cast<long*>(user_data);
    oscillator(x, y, d);
}
void still_c(double /*x*/, const double* /*y*/, double* d, void* /*user_data*/) { d[0] = 0.0; }

// Where the caller's code throws, and how many calls of each kind came
// before and after.
enum class Thrower { system, observer, trace };

struct Calls {
    long system = 0;
    long observer = 0;
    long trace = 0;
    bool operator==(const Calls&) const = default;
};

TEST(InterfaceFailures, AThrowEndsTheCallAtOnceWhereverItComesFrom) {
    const struct {
        const char* what;
        Thrower thrower;
        long at;  // the throwing call; 0: the trace's last piece
        bool observed = true;
    } cases[] = {
        {"the system", Thrower::system, 100},
        {"the observer", Thrower::observer, 5},
        {"the trace function, on its third line", Thrower::trace, 3},
        // Without an observer the end of the trace waits for the end of the
        // call.
        {"the trace function, on the end of the trace", Thrower::trace, 0, false},
    };
    for (const auto& c : cases) {
        Calls calls;
        Calls at_throw;
        const auto maybe_throw = [&](Thrower who, long count) {
            if (who == c.thrower && count == c.at) {
                at_throw = calls;
                throw std::runtime_error(c.what);
            }
        };
        // The fixed run, with the step's own scale.
        velquor::Settings<float> settings{.first_step = 1.0F, .error_control = velquor::ErrorControl::step_scaled};
        settings.trace_to = [&](std::string_view text) {
            ++calls.trace;
            maybe_throw(Thrower::trace, text.ends_with("x-x2: 0.000000\n") ? 0 : calls.trace);
        };
        std::vector<float> y = {1.0F, 10.0F};
        const auto system = [&](float x, const float* yy, float* d) {
            maybe_throw(Thrower::system, ++calls.system);
            oscillator(x, yy, d);
        };
        const auto observer = [&](float, const float*, float) { maybe_throw(Thrower::observer, ++calls.observer); };
        if (c.observed) {
            EXPECT_THROW(velquor::integrate(system, y, 0.0F, 100.0F, settings, observer), std::runtime_error) << c.what;
        } else {
            EXPECT_THROW(velquor::integrate(system, y, 0.0F, 100.0F, settings), std::runtime_error) << c.what;
        }
        EXPECT_TRUE(at_throw == calls) << c.what << ": the caller's code was called again after the throw";
        EXPECT_LT(calls.system, c.at == 0 ? 5000 : 200) << c.what;
        EXPECT_GT(calls.trace, c.at == 0 ? 300 : 0) << c.what;
        EXPECT_EQ(y[0], 1.0F) << c.what;
        EXPECT_EQ(y[1], 10.0F) << c.what;
    }
}

// A call that is refused leaves no samples of an earlier call behind, in
// either interface.
TEST(InterfaceFailures, ARefusedCallStartsTheSamplesAfresh) {
    const struct {
        const char* what;
        float x1;
        float tolerance;
        float y0;
    } cases[] = {
        {"invalid argument: x1 or x2 is not finite", nan, 1e-6F, 1.0F},
        {"invalid argument: tolerance is not positive and finite", 0.0F, -1.0F, 1.0F},
        {"invalid argument: the initial state is not finite", 0.0F, 1e-6F, nan},
    };
    for (const auto& c : cases) {
        velquor::Samples<float> samples(2, 8, 0.5F);
        std::vector<float> y = {1.0F, 10.0F};
        ASSERT_TRUE(velquor::integrate(oscillator, y, 0.0F, 10.0F, {.samples = &samples}).reached());
        ASSERT_TRUE(samples.size() == 8 && samples.filled());
        y = {c.y0, 10.0F};
        const auto r = velquor::integrate(oscillator, y, c.x1, 10.0F, {.tolerance = c.tolerance, .samples = &samples});
        EXPECT_STREQ(r.message, c.what);
        EXPECT_EQ(samples.size(), 0) << c.what;
        EXPECT_FALSE(samples.filled()) << c.what;
        EXPECT_TRUE(samples.xs().empty()) << c.what;

        float xs[8];
        float rows[2][8];
        float* ys[2] = {rows[0], rows[1]};
        velquor_samples_f cs{xs, ys, 8, 0.5F, 18, 1};  // as an earlier call left it
        velquor_settings s = velquor_default_settings();
        s.tolerance = c.tolerance;
        long system_calls = 0;
        float yc[2] = {c.y0, 10.0F};
        const velquor_result rc =
            velquor_integrate_f(oscillator_c, &system_calls, 2, yc, c.x1, 10.0F, &s, nullptr, &cs);
        EXPECT_STREQ(rc.message, c.what);
        EXPECT_EQ(cs.count, 0) << c.what;
        EXPECT_EQ(cs.filled, 0) << c.what;
        EXPECT_EQ(system_calls, 0) << c.what;
    }
    // Refused before any other check: the C++ samples are for another n,
    // the C system is null.
    velquor::Samples<float> samples(2, 8, 0.5F);
    std::vector<float> y = {1.0F, 10.0F};
    ASSERT_TRUE(velquor::integrate(oscillator, y, 0.0F, 10.0F, {.samples = &samples}).reached());
    std::vector<float> three = {1.0F, 10.0F, 0.0F};
    const auto none = [](float, const float*, float* d) { d[0] = d[1] = d[2] = 0.0F; };
    EXPECT_EQ(velquor::integrate(none, three, 0.0F, 1.0F, {.samples = &samples}).status, Status::invalid_argument);
    EXPECT_TRUE(samples.size() == 0 && !samples.filled());

    float xs[4];
    float row[4];
    float* ys[1] = {row};
    velquor_samples_f cs{xs, ys, 4, 0.5F, 3, 1};
    float yc[1] = {1.0F};
    const velquor_result rc = velquor_integrate_f(nullptr, nullptr, 1, yc, 3.0F, 4.0F, nullptr, nullptr, &cs);
    EXPECT_EQ(rc.status, VELQUOR_INVALID_ARGUMENT);
    EXPECT_EQ(rc.x, 3.0);
    EXPECT_TRUE(cs.count == 0 && cs.filled == 0);
}

// Sample tables and initial states that cannot be integrated, refused as
// the C++ and the C interface name them.
TEST(InterfaceFailures, SampleTablesAndStatesThatCannotBeIntegrated) {
    velquor::Samples<float> negative_capacity(2, -1, 0.5F);
    velquor::Samples<float> nan_spacing(2, 8, nan);
    velquor::Samples<float> negative_spacing(2, 8, -0.5F);
    velquor::Samples<float> negative_n(-2, 8, 0.5F);
    const char* const table = "invalid argument: sample capacity or spacing is negative or not a number";
    const char* const state = "invalid argument: the initial state is not finite";
    const struct {
        const char* what;
        velquor::Samples<float>* samples;
        float y1;
        const char* message;
    } cases[] = {
        {"a negative capacity", &negative_capacity, 10.0F, table},
        {"a NaN spacing", &nan_spacing, 10.0F, table},
        {"a negative spacing", &negative_spacing, 10.0F, table},
        {"a negative n", &negative_n, 10.0F, "invalid argument: the samples are for another number of equations"},
        {"a NaN state", nullptr, nan, state},
        {"an infinite state", nullptr, inf, state},
        {"a state of minus infinity", nullptr, -inf, state},
    };
    for (const auto& c : cases) {
        long calls = 0;
        std::vector<float> y = {1.0F, c.y1};
        const auto r = velquor::integrate(
            [&](float x, const float* yy, float* d) {
                ++calls;
                oscillator(x, yy, d);
            },
            y, 0.0F, 1.0F, {.samples = c.samples});
        EXPECT_EQ(r.status, Status::invalid_argument) << c.what;
        EXPECT_STREQ(r.message, c.message) << c.what;
        EXPECT_EQ(calls, 0) << c.what;
        EXPECT_EQ(r.x, 0.0F) << c.what;
        if (c.samples != nullptr) {
            EXPECT_EQ(c.samples->capacity(), c.samples == &negative_capacity ? -1 : 8) << c.what;
            EXPECT_EQ(c.samples->size(), 0) << c.what;
            continue;
        }
        // The same state through C.
        float yc[2] = {1.0F, c.y1};
        const velquor_result rc =
            velquor_integrate_f(oscillator_c, &calls, 2, yc, 0.0F, 1.0F, nullptr, nullptr, nullptr);
        EXPECT_EQ(rc.status, VELQUOR_INVALID_ARGUMENT) << c.what;
        EXPECT_STREQ(rc.message, c.message) << c.what;
        EXPECT_EQ(calls, 0) << c.what;
    }
}

// A float setting of the C interface that would become 0 or infinite is
// named as not fitting a float; the double functions take it, and an hmin
// beyond the range keeps its meaning.
TEST(InterfaceFailures, CFloatSettingsBeyondTheRangeOfAFloat) {
    const struct {
        const char* what;
        double tolerance;
        double first_step;
        double hmin;
        const char* message;  // of the _f call; nullptr: reached
    } cases[] = {
        {"a tolerance below", 1e-50, 0.0, 0.0, "invalid argument: tolerance does not fit a float"},
        {"a tolerance above", 1e300, 0.0, 0.0, "invalid argument: tolerance does not fit a float"},
        {"a first step above", 1e-6, 1e300, 0.0, "invalid argument: first_step does not fit a float"},
        {"a first step below", 1e-6, 1e-50, 0.0, "invalid argument: first_step does not fit a float"},
        {"a negative first step above", 1e-6, -1e300, 0.0, "invalid argument: first_step does not fit a float"},
        {"a subnormal tolerance", 1e-40, 0.0, 0.0, nullptr},
        {"an hmin below", 1e-6, 0.0, 1e-50, nullptr},
    };
    const auto still_f = [](float, const float*, float* d, void*) { d[0] = 0.0F; };
    for (const auto& c : cases) {
        velquor_settings s = velquor_default_settings();
        s.tolerance = c.tolerance;
        s.first_step = c.first_step;
        s.hmin = c.hmin;
        float yf = 1.0F;
        const velquor_result rf = velquor_integrate_f(still_f, nullptr, 1, &yf, 0.0F, 1.0F, &s, nullptr, nullptr);
        EXPECT_STREQ(rf.message, c.message != nullptr ? c.message : "x2 reached") << c.what;
        EXPECT_EQ(rf.status, c.message != nullptr ? VELQUOR_INVALID_ARGUMENT : VELQUOR_REACHED) << c.what;
        double yd = 1.0;
        const velquor_result rd = velquor_integrate_d(still_c, nullptr, 1, &yd, 0.0, 1.0, &s, nullptr, nullptr);
        EXPECT_EQ(rd.status, VELQUOR_REACHED) << c.what << ": " << rd.message;
    }
    velquor_settings s = velquor_default_settings();
    s.first_step = 0.25;
    s.hmin = 1e300;  // infinite as a float: every proposal is below it
    float yf = 1.0F;
    const velquor_result r = velquor_integrate_f([](float, const float*, float* d, void*) { d[0] = 0.0F; }, nullptr, 1,
                                                 &yf, 0.0F, 1.0F, &s, nullptr, nullptr);
    EXPECT_EQ(r.status, VELQUOR_STEP_BELOW_HMIN);
    EXPECT_EQ(r.nok, 1);
}

}  // namespace
