// The integrator against exact solutions: every sample of the fixed run's
// results file against the closed-form solution of the damped oscillator,
// and a chain of three decays integrated over 26 orders of magnitude; then
// both in double at tolerances down to 1e-12, every accepted step.
//
// Both bounds follow the same argument. An accepted step has
// |yerr[i]| <= tol * yscale[i] with yscale[i] = |y[i]| + |h dydx[i]|; yerr
// estimates the error of the fourth-order result, and the fifth-order result
// that is kept is the more accurate, so its local error is within the same
// bound. Storing the result in float adds a relative rounding error, which
// over the stored state, its five stages and the derivative values stays
// below rounding = 4 * 2^-24. The global error is the sum of the local errors
// of the steps taken so far, each carried to x by the flow of the equation:
// so a bound is (steps so far) * (largest local error, carried to x). Both
// systems are damped: an error carried along grows by no more than a fixed
// factor, worked out for each system below. The bound is a worst case:
// the fifth-order result is much better than the estimate it is tested with,
// and local errors do not all add up with the same sign. In double the
// rounding is 4 * 2^-53 instead, and the bound otherwise the same.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <velquor/ODESolver.h>
#include <velquor/velquor.hpp>
#include "../support/text_files.h"
#include "numeric/Extended.h"

namespace {

namespace fs = std::filesystem;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using velquor::ext;
using velquor::round_to;
using velquor_tests::lines_of;
using velquor_tests::read_file;

constexpr double tol = 1e-6;                            // the fixed run's tolerance
constexpr double rounding = 4.0 / (1 << 24);            // float rounding of one step, relative
constexpr double print_resolution = 5e-7;               // "%f" prints six decimals
constexpr double rounding_double = 4.0 / (1ULL << 53);  // the same in double

// What the trace says about the steps: the x each step ended at and the
// largest step size tried (the proposal for the next step, or the first step).
struct Steps {
    std::vector<double> x_end;
    double h_tried_max = 0;

    Steps(const std::string& trace, double hstart) : h_tried_max(hstart) {
        for (const std::string& line : lines_of(trace)) {
            double hdid = 0;
            double hnext = 0;
            if (std::sscanf(line.c_str(), "hdid: %lf hnext: %lf", &hdid, &hnext) == 2) {
                h_tried_max = std::max(h_tried_max, hnext);
            } else if (line.size() > 2 && line.compare(line.size() - 2, 2, ", ") == 0) {
                x_end.push_back(std::stod(line));  // "x, y[0], y[1], ": the state after a step
            }
        }
    }
    // Steps completed when x is reached.
    [[nodiscard]] int before(double x) const {
        return static_cast<int>(std::count_if(x_end.begin(), x_end.end(), [x](double e) { return e <= x; }));
    }
};

// ---------------------------------------------------------------------------
// The damped oscillator y'' + 0.2 y' + y = 0, y(0) = 1, y'(0) = 10: as the
// system y0' = y1, y1' = -0.2 y1 - y0, with y = e^(-x/10) (cos wx + B sin wx),
// w = sqrt(0.99), B = 10.1 / w, and its derivative.
struct Oscillator {
    long double omega = std::sqrt(0.99L);
    long double b = 10.1L / omega;

    [[nodiscard]] long double y0(long double x) const {
        return std::exp(-x / 10) * (std::cos(omega * x) + b * std::sin(omega * x));
    }
    [[nodiscard]] long double y1(long double x) const {
        return std::exp(-x / 10) * (10 * std::cos(omega * x) - (b / 10 + omega) * std::sin(omega * x));
    }
};

// The flow of the oscillator is e^(Ax), A = [0 1; -1 -0.2], and
// e^(Ax) = e^(-x/10) (cos wx I + sin wx / w (A + I/10)) with |A + I/10| = 1.1
// (spectral norm), so |e^(Ax)| <= kappa e^(-x/10). A local error made in a
// step of size at most h_max, of size at most
// sqrt(2) (tol (1 + |A| h_max) + rounding) |y| with |y| <= kappa e^(-x/10) |y(0)|,
// is at most kappa^2 e^(h_max/10) sqrt(2) (tol (1 + |A| h_max) + rounding) |y(0)| e^(-x/10)
// when carried to x.
double oscillator_bound_per_step(double h_max, double tolerance = tol, double rounding_error = rounding) {
    const double omega = std::sqrt(0.99);
    const double kappa = std::sqrt(1 + 1.21 / (omega * omega));
    const double norm_a = std::sqrt(1.02 + std::sqrt(0.0404));  // largest singular value of A
    const double norm_y_start = std::sqrt(101.0);               // |(1, 10)|
    return kappa * kappa * std::exp(h_max / 10) * std::sqrt(2.0) * (tolerance * (1 + norm_a * h_max) + rounding_error) *
           norm_y_start;
}

struct FixedRun {
    std::string out;
    std::string csv;
};

// Runs Velquor in a fresh directory and returns its trace and results file.
FixedRun run_fixed() {
    const fs::path dir = velquor_tests::scratch_directory();
    const std::string command =
        "cd '" + dir.string() + "' && " VELQUOR_EMULATOR " '" VELQUOR_EXE "' results.csv > stdout";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    FixedRun r{read_file(dir / "stdout"), read_file(dir / "results.csv")};
    fs::remove_all(dir);
    return r;
}

TEST(ExactSolution, EverySampleOfTheFixedRunIsWithinTheBound) {
    const FixedRun run = run_fixed();
    const Steps steps(run.out, 1.0);
    ASSERT_EQ(steps.x_end.size(), 362U);
    ASSERT_LE(steps.h_tried_max, 1.0);
    const double per_step = oscillator_bound_per_step(steps.h_tried_max);

    const Oscillator exact;
    const std::vector<std::string> csv = lines_of(run.csv);
    ASSERT_EQ(csv.size(), 101U);
    double worst = 0;
    double worst_x = 0;
    double least_margin = INFINITY;  // bound / error, over the samples
    for (std::size_t j = 1; j < csv.size(); ++j) {
        double x = 0;
        double y[2] = {};
        ASSERT_EQ(std::sscanf(csv[j].c_str(), "%lf, %lf, %lf", &x, &y[0], &y[1]), 3) << csv[j];
        const long double want[2] = {exact.y0(x), exact.y1(x)};
        const double bound = print_resolution + steps.before(x) * per_step * std::exp(-x / 10);
        for (int i = 0; i < 2; ++i) {
            const auto error = static_cast<double>(std::fabs(y[i] - want[i]));
            EXPECT_LE(error, bound) << "y[" << i << "] at x = " << x << ": " << y[i] << " against "
                                    << static_cast<double>(want[i]);
            if (error > worst) {
                worst = error;
                worst_x = x;
            }
            if (error > 0) {
                least_margin = std::min(least_margin, bound / error);
            }
        }
    }
    char message[200];
    std::snprintf(message, sizeof message,
                  "fixed run: largest error %.3g (at x = %.6f) over %zu samples; each within its bound, by a factor "
                  "of at least %.0f",
                  worst, worst_x, csv.size() - 1, least_margin);
    RecordProperty("accuracy", message);
    std::printf("%s\n", message);
    // The run is the same bit for bit everywhere, and the README states this figure.
    EXPECT_NEAR(worst, 1.11e-5, 0.005e-5) << message;
}

// ---------------------------------------------------------------------------
// A chain of decays, y0' = -y0, y1' = y0 - y1, y2' = y1 - y2, from y(0) =
// (1, 1, 1): y = e^(-x) (1, 1 + x, 1 + x + x^2/2), integrated to x = 60, where
// the components are 26 orders of magnitude below their start. The error
// scale is relative, so the bound is on the relative error. The flow
// e^(-x) [1 0 0; x 1 0; x^2/2 x 1] has no negative entries and carries the
// solution into itself; every component falls, by at most a factor e^h over
// a step. So a local error of at most (tol (1 + h) + rounding) y(x_k) in each
// component (|dydx[i]| <= y[i] here) is at most e^h (tol (1 + h) + rounding)
// y(x) when carried to x, and after n steps the relative error is at most
// n e^h_max (tol (1 + h_max) + rounding).
template <class T>
void decay_chain(T /*x*/, T* y, T* dydx) {
    dydx[0] = -y[0];
    dydx[1] = round_to<T>(ext(y[0]) - y[1]);
    dydx[2] = round_to<T>(ext(y[1]) - y[2]);
}

double decay_chain_bound_per_step(double h_max, double tolerance = tol, double rounding_error = rounding) {
    return std::exp(h_max) * (tolerance * (1 + h_max) + rounding_error);
}

long double decay_chain_exact(int i, long double x) {
    const long double poly[3] = {1, 1 + x, 1 + x + x * x / 2};
    return std::exp(-x) * poly[i];
}

TEST(ExactSolution, DecayChainKeepsItsRelativeErrorOverTwentySixOrdersOfMagnitude) {
    constexpr int n = 3;
    constexpr int maxrec = 1000;
    constexpr float x2 = 60.0F;
    constexpr float hstart = 0.1F;
    float state[n] = {1.0F, 1.0F, 1.0F};
    std::vector<float> xs(maxrec);
    std::vector<float> rows[n] = {std::vector<float>(maxrec), std::vector<float>(maxrec), std::vector<float>(maxrec)};
    float* ys[n] = {rows[0].data(), rows[1].data(), rows[2].data()};
    int nok = 0;
    int nbad = 0;
    int nrec = 0;
    CaptureStdout();
    // dxsample 0: every step start is recorded, so sample j follows j steps.
    const int status = ODESolve(state, n, 0.0F, x2, static_cast<float>(tol), hstart, 0.0F, &nok, &nbad,
                                decay_chain<float>, xs.data(), ys, 0.0F, &nrec, maxrec);
    const Steps steps(GetCapturedStdout(), hstart);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(xs[static_cast<std::size_t>(nrec - 1)], x2);
    ASSERT_EQ(nrec, nok + nbad + 1);  // every step start and the end point

    const double h = steps.h_tried_max;
    const double per_step = decay_chain_bound_per_step(h);
    double worst = 0;
    double worst_x = 0;
    for (int j = 0; j < nrec; ++j) {
        const auto sj = static_cast<std::size_t>(j);
        for (int i = 0; i < n; ++i) {
            const long double want = decay_chain_exact(i, xs[sj]);
            const auto relative = static_cast<double>(std::fabs(ys[i][sj] - want) / want);
            EXPECT_LE(relative, j * per_step) << "y[" << i << "] at x = " << xs[sj];
            if (relative > worst) {
                worst = relative;
                worst_x = xs[sj];
            }
        }
    }
    char message[200];
    std::snprintf(message, sizeof message,
                  "decay chain: %d steps to x = 60 (y[0] = %.3g), largest relative error %.3g (at x = %.3f), bound "
                  "at the end %.3g",
                  nok + nbad, static_cast<double>(state[0]), worst, worst_x, (nrec - 1) * per_step);
    RecordProperty("accuracy", message);
    std::printf("%s\n", message);
    EXPECT_NEAR(worst, 2.43e-5, 0.005e-5) << message;  // as the README states
}

// ---------------------------------------------------------------------------
// Both systems in double through the C++ interface, at tolerances where a
// float state could not follow: every accepted step against the bound above
// with the tolerance of the row and double rounding. The observer sees the
// step taken; the step first tried is at most the first step or five times
// the step before (the largest growth of a proposal).
struct DoubleCase {
    const char* system;
    double tol;
    double x2;
    double first_step;
    double published;  // the largest error, as docs/double.md states it
};

void PrintTo(const DoubleCase& c, std::ostream* os) { *os << c.system << " at tol " << c.tol; }

class InDouble : public testing::TestWithParam<DoubleCase> {};

TEST_P(InDouble, EveryStepIsWithinTheBound) {
    const DoubleCase& c = GetParam();
    const bool oscillator = std::string(c.system) == "oscillator";
    std::vector<double> y = oscillator ? std::vector<double>{1.0, 10.0} : std::vector<double>{1.0, 1.0, 1.0};
    const Oscillator exact;
    // What each accepted step left: its x, the steps so far, the largest
    // error (absolute for the oscillator, relative for the chain).
    struct Point {
        double x;
        int steps;
        double error;
    };
    std::vector<Point> points;
    double h_tried_max = c.first_step;
    const auto observe = [&](double x, const double* state, double h) {
        h_tried_max = std::max(h_tried_max, 5 * h);
        double error = 0;
        for (int i = 0; i < static_cast<int>(y.size()); ++i) {
            const long double want = oscillator ? (i == 0 ? exact.y0(x) : exact.y1(x)) : decay_chain_exact(i, x);
            const long double e = std::fabs(state[i] - want);
            error = std::max(error, static_cast<double>(oscillator ? e : e / want));
        }
        points.push_back({x, static_cast<int>(points.size()), error});
    };
    const auto system = [&](double x, const double* state, double* dydx) {
        if (oscillator) {
            dydx[0] = state[1];
            dydx[1] = round_to<double>(state[1] * ext(-0.2) - state[0]);
        } else {
            decay_chain(x, const_cast<double*>(state), dydx);
        }
    };
    const velquor::Result<double> r = velquor::integrate(system, y, 0.0, c.x2,
                                                         {.tolerance = c.tol,
                                                          .first_step = c.first_step,
                                                          .max_steps = 100000,
                                                          .error_control = velquor::ErrorControl::step_scaled},
                                                         observe);
    ASSERT_TRUE(r.reached()) << r.message;
    ASSERT_EQ(points.back().x, c.x2);

    const double per_step = oscillator ? oscillator_bound_per_step(h_tried_max, c.tol, rounding_double)
                                       : decay_chain_bound_per_step(h_tried_max, c.tol, rounding_double);
    double worst = 0;
    double least_margin = INFINITY;
    for (const Point& p : points) {
        const double bound = p.steps * per_step * (oscillator ? std::exp(-p.x / 10) : 1.0);
        EXPECT_LE(p.error, bound) << "at x = " << p.x;
        worst = std::max(worst, p.error);
        if (p.error > 0) {
            least_margin = std::min(least_margin, bound / p.error);
        }
    }
    char message[200];
    std::snprintf(message, sizeof message,
                  "double, %s, tol %.0e: %d steps (%d reduced), %ld evaluations, largest %s error %.3e, within "
                  "the bound by a factor of at least %.0f",
                  c.system, c.tol, r.nok + r.nbad, r.nbad, r.nfev, oscillator ? "absolute" : "relative", worst,
                  least_margin);
    RecordProperty("accuracy", message);
    std::printf("%s\n", message);
    // The run is the same bit for bit everywhere.
    EXPECT_NEAR(worst, c.published, 0.0005 * c.published) << message;
}

// The oscillator over [0, 100] from a first step of 1, as the fixed run;
// the chain over [0, 60] from 0.1.
INSTANTIATE_TEST_SUITE_P(Tolerances, InDouble,
                         testing::Values(DoubleCase{"oscillator", 1e-8, 100.0, 1.0, 7.855e-8},
                                         DoubleCase{"oscillator", 1e-9, 100.0, 1.0, 7.423e-9},
                                         DoubleCase{"oscillator", 1e-10, 100.0, 1.0, 7.055e-10},
                                         DoubleCase{"oscillator", 1e-11, 100.0, 1.0, 6.857e-11},
                                         DoubleCase{"oscillator", 1e-12, 100.0, 1.0, 6.745e-12},
                                         DoubleCase{"decay chain", 1e-8, 60.0, 0.1, 2.068e-7},
                                         DoubleCase{"decay chain", 1e-12, 60.0, 0.1, 2.151e-11}));

}  // namespace
