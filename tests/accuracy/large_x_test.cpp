// What the rounding of x costs far from x = 0. Every stage abscissa x + a h
// and every new point x + h is rounded to the state type, so a step moves x
// by a rounded amount while the state moves by the step h itself; the error
// of each step grows with the spacing of the T values near x. In float that
// spacing is 1e-3 at x = 1e4 and 0.06 at x = 1e6; in double it is 2e-12
// and 1e-10 there, far below what a tolerance of 1e-6 leaves.
//
// The harmonic oscillator y'' = -y, y(x1) = 1, y'(x1) = 0, over [x1,
// x1 + 100] at tolerance 1e-6 from a first step of 1: the largest
// difference from cos(x - x1) and its derivative at the end, and in double
// how far the end state lies from that of the run from 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include <velquor/velquor.hpp>

namespace {

struct End {
    double error;  // against the exact solution
    double y[2];   // the state
};

template <class T>
End end_of_run(double x1) {
    std::vector<T> y = {T(1), T(0)};
    const auto start = static_cast<T>(x1);
    const auto end = static_cast<T>(x1 + 100);
    const auto oscillator = [](T /*x*/, const T* state, T* dydx) {
        dydx[0] = state[1];
        dydx[1] = -state[0];
    };
    const velquor::Result<T> r = velquor::integrate(
        oscillator, y, start, end,
        {.tolerance = T(1e-6), .first_step = T(1), .error_control = velquor::ErrorControl::step_scaled});
    EXPECT_TRUE(r.reached()) << r.message;
    EXPECT_EQ(r.x, end);
    const long double d = static_cast<long double>(end) - static_cast<long double>(start);
    return {static_cast<double>(std::max(std::fabs(y[0] - std::cos(d)), std::fabs(y[1] + std::sin(d)))),
            {static_cast<double>(y[0]), static_cast<double>(y[1])}};
}

struct Case {
    const char* type;  // "float" or "double"
    double x1;
    double published;  // the end error, as docs/double.md states it
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.type << " from x1 = " << c.x1; }

class FarFromZero : public testing::TestWithParam<Case> {};

TEST_P(FarFromZero, EndErrorIsThePublishedOne) {
    const Case& c = GetParam();
    const bool in_double = std::string(c.type) == "double";
    const End end = in_double ? end_of_run<double>(c.x1) : end_of_run<float>(c.x1);
    const End from_zero = in_double ? end_of_run<double>(0) : end_of_run<float>(0);
    const double apart = std::max(std::fabs(end.y[0] - from_zero.y[0]), std::fabs(end.y[1] - from_zero.y[1]));
    char message[160];
    std::snprintf(message, sizeof message, "%s, x1 = %.0e: end error %.4e, %.1e from the end state of the run from 0",
                  c.type, c.x1, end.error, apart);
    RecordProperty("accuracy", message);
    std::printf("%s\n", message);
    // The run is the same bit for bit everywhere.
    EXPECT_NEAR(end.error, c.published, 0.0005 * c.published) << message;
    if (in_double && c.x1 <= 1e6) {
        // Up to 1e6 the rounding of x is lost in the error the tolerance
        // leaves (2e-5): the run ends where the run from 0 does.
        EXPECT_LE(apart, 1e-9) << message;
    }
}

INSTANTIATE_TEST_SUITE_P(Oscillator, FarFromZero,
                         testing::Values(Case{"float", 0, 2.0937e-5}, Case{"float", 1e4, 2.6437e-3},
                                         Case{"float", 1e6, 3.0114e-1}, Case{"double", 0, 2.1309e-5},
                                         Case{"double", 1e4, 2.1309e-5}, Case{"double", 1e6, 2.1309e-5},
                                         Case{"double", 1e8, 2.1328e-5}, Case{"double", 1e10, 2.6384e-5},
                                         Case{"double", 1e12, 1.0918e-4}));

}  // namespace
