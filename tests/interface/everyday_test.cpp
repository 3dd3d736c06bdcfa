// The everyday features of the interfaces against exact answers: the
// control by absolute and relative tolerances, the automatic first step,
// the largest step, the raised tolerance, the dense output (its order and
// its error between steps), values at points and the solution, events, and
// the C interface giving the C++ interface's bits.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include <velquor/velquor.h>
#include <velquor/velquor.hpp>

namespace {

using velquor::Direction;
using velquor::ErrorControl;
using velquor::Status;

template <class T>
auto bits(T v) {
    if constexpr (sizeof(T) == 4) {
        return std::bit_cast<std::uint32_t>(v);
    } else {
        return std::bit_cast<std::uint64_t>(v);
    }
}

// y'' = -y as a system: y = (cos x, -sin x) from (1, 0).
template <class T>
void harmonic(T /*x*/, const T* y, T* d) {
    d[0] = y[1];
    d[1] = -y[0];
}

// The Kepler orbit of eccentricity e with period 2 pi, from its pericentre:
// (q, p) at time t from the eccentric anomaly E, E - e sin E = t.
constexpr double eccentricity = 0.5;
void kepler(double /*x*/, const double* y, double* d) {
    const double r2 = y[0] * y[0] + y[1] * y[1];
    const double r3 = r2 * std::sqrt(r2);
    d[0] = y[2];
    d[1] = y[3];
    d[2] = -y[0] / r3;
    d[3] = -y[1] / r3;
}
std::vector<double> kepler_exact(double t) {
    const long double e = eccentricity;
    long double anomaly = t;
    for (int k = 0; k < 50; ++k) {
        anomaly -= (anomaly - e * std::sin(anomaly) - t) / (1 - e * std::cos(anomaly));
    }
    const long double c = std::cos(anomaly);
    const long double s = std::sin(anomaly);
    const long double b = std::sqrt(1 - e * e);
    const long double rate = 1 / (1 - e * c);
    return {static_cast<double>(c - e), static_cast<double>(b * s), static_cast<double>(-s * rate),
            static_cast<double>(b * c * rate)};
}
const std::vector<double> kepler_start = kepler_exact(0.0);

double largest_difference(const std::vector<double>& a, const std::vector<double>& b) {
    double d = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        d = std::fmax(d, std::fabs(a[i] - b[i]));
    }
    return d;
}

// ---------------------------------------------------------------------------
// Error control by tolerances.

// Against exact solutions: a decay far below any fixed floor, a component
// that starts at exactly zero, and components of very different sizes with
// one absolute tolerance each. The step's own scale fails the first: its
// floor of 1e-30 is far above the state.
TEST(Tolerances, FollowTheExactSolution) {
    const auto decay = [](double, const double* y, double* d) { d[0] = -y[0]; };
    const auto circle = [](double, const double* y, double* d) {
        d[0] = y[1];
        d[1] = -y[0];
    };
    const auto two_sizes = [](double, const double* y, double* d) {
        d[0] = -y[0];
        d[1] = -2.0 * y[1];
    };
    const std::vector<double> per_component = {1e-9, 1e-30};
    const double e10 = std::exp(-10.0);
    const struct {
        const char* what;
        void (*f)(double, const double*, double*);
        std::vector<double> y0;
        velquor::Settings<double> settings;
        std::vector<double> exact;  // at x = 10
        double relative_bound;      // on each component's error
    } cases[] = {
        {"decay from 1e-40", decay, {1e-40}, {.tolerance = 1e-10, .atol = 1e-60}, {1e-40 * e10}, 1e-8},
        {"decay from 1e-40, own scale",
         decay,
         {1e-40},
         {.tolerance = 1e-10, .error_control = ErrorControl::step_scaled},
         {1e-40 * e10},
         -1.0},
        {"from exactly zero",
         circle,
         {0.0, 1.0},
         {.tolerance = 1e-8, .atol = 1e-10},
         {std::sin(10.0), std::cos(10.0)},
         1e-6},
        {"relative only, from exactly zero",
         circle,
         {0.0, 1.0},
         {.tolerance = 1e-8, .atol = 0.0},
         {std::sin(10.0), std::cos(10.0)},
         1e-6},
        {"sizes 1e6 and 1e-12, one atol each",
         two_sizes,
         {1e6, 1e-12},
         {.tolerance = 1e-9, .atol_components = per_component},
         {1e6 * e10, 1e-12 * e10 * e10},
         1e-7},
    };
    for (const auto& c : cases) {
        std::vector<double> y = c.y0;
        const auto r = velquor::integrate(c.f, y, 0.0, 10.0, c.settings);
        ASSERT_TRUE(r.reached()) << c.what << ": " << r.message;
        for (std::size_t i = 0; i < y.size(); ++i) {
            const double relative = std::fabs(y[i] - c.exact[i]) / std::fabs(c.exact[i]);
            if (c.relative_bound > 0) {
                EXPECT_LE(relative, c.relative_bound) << c.what << ", component " << i;
            } else {
                EXPECT_GT(relative, 1.0) << c.what << ": the step's own scale now follows it";
            }
        }
    }
}

// A tolerance below 100 machine epsilons of the state type is raised to that
// under the control by tolerances, the result saying so; the step's own scale
// uses it as given, with a warning.
template <class T>
void check_raised_tolerance(T too_small, const char* raised_text) {
    const auto run = [](T tolerance, ErrorControl control) {
        std::vector<T> y = {T(1), T(0)};
        auto r = velquor::integrate(harmonic<T>, y, T(0), T(10), {.tolerance = tolerance, .error_control = control});
        EXPECT_TRUE(r.reached());
        return std::pair{r, y};
    };
    const T least = T(100) * std::numeric_limits<T>::epsilon();
    const auto [raised, y_raised] = run(too_small, ErrorControl::tolerances);
    const auto [plain, y_plain] = run(least, ErrorControl::tolerances);
    EXPECT_TRUE(raised.tolerance_raised);
    EXPECT_STREQ(raised.warning, raised_text);
    EXPECT_FALSE(plain.tolerance_raised);
    EXPECT_STREQ(plain.warning, "");
    EXPECT_EQ(bits(y_raised[0]), bits(y_plain[0]));
    EXPECT_EQ(raised.nfev, plain.nfev);
    const auto [own, y_own] = run(too_small, ErrorControl::step_scaled);
    EXPECT_FALSE(own.tolerance_raised);
    EXPECT_NE(std::string(own.warning).find("used as given"), std::string::npos) << own.warning;
}
TEST(Tolerances, BelowWhatThePrecisionResolvesAreRaised) {
    check_raised_tolerance(1e-9F, "tolerance below 100 machine epsilons of float: raised to 1.1920929e-05");
    check_raised_tolerance(1e-16, "tolerance below 100 machine epsilons of double: raised to 2.220446049250313e-14");
}

// ---------------------------------------------------------------------------
// The first step, the largest step, no step limit.

// The automatic first step, computed here by the algorithm in double from
// y' = -y at y = 1 (the norms are all 1 / (atol + rtol)), is the step of
// the first call, which costs one call of the system more.
TEST(Steps, TheAutomaticFirstStepFollowsTheSystem) {
    const auto decay = [](double, const double* y, double* d) { d[0] = -y[0]; };
    const struct {
        double rtol;
        double atol;
        double x2;
        double max_step;
    } cases[] = {{1e-6, 1e-6, 10.0, 1e300},
                 {1e-3, 1e-3, 10.0, 1e300},
                 {1e-6, 1e-6, 1e-3, 1e300},
                 {1e-6, 1e-6, 10.0, 1e-3},
                 {1e-6, 1e-6, -10.0, 1e300}};
    for (const auto& c : cases) {
        const double w = c.atol + c.rtol;
        const double d0 = 1.0 / w;
        const double h0 = 0.01;           // 0.01 d0 / d1, d1 = d0
        const double d2 = (h0 / w) / h0;  // |f(h0) - f(0)| = h0
        const double h1 = std::pow(0.01 / std::fmax(d0, d2), 0.2);
        const double expected = std::fmin(std::fmin(100 * h0, h1), std::fmin(std::fabs(c.x2), c.max_step));
        std::vector<double> y = {1.0};
        const auto r = velquor::integrate(
            decay, y, 0.0, c.x2, {.tolerance = c.rtol, .max_steps = 1, .atol = c.atol, .max_step = c.max_step});
        EXPECT_NEAR(std::fabs(r.hdid), expected, 1e-9 * expected) << c.rtol << " " << c.x2 << " " << c.max_step;
        EXPECT_EQ(r.nok, 1);
        EXPECT_EQ(r.nfev, 1 + 1 + 5);  // the start, the first step's trial state, one trial
        EXPECT_EQ(r.hdid < 0, c.x2 < 0);
    }
}

TEST(Steps, MaxStepLimitsEveryStepAndThereIsNoStepLimit) {
    std::vector<double> y = {1.0, 0.0};
    double largest = 0;
    const auto r = velquor::integrate(harmonic<double>, y, 0.0, 10.0, {.tolerance = 1e-3, .max_step = 0.25},
                                      [&](double, const double*, double h) { largest = std::fmax(largest, h); });
    ASSERT_TRUE(r.reached());
    EXPECT_EQ(largest, 0.25);
    EXPECT_GE(r.nok + r.nbad, 40);

    // Lorenz over [0, 50] at 1e-10 takes more than the routines' 10000 steps.
    const auto lorenz = [](double, const double* v, double* d) {
        d[0] = 10.0 * (v[1] - v[0]);
        d[1] = v[0] * (28.0 - v[2]) - v[1];
        d[2] = v[0] * v[1] - 8.0 / 3.0 * v[2];
    };
    std::vector<double> z = {1.0, 1.0, 1.0};
    const auto lr = velquor::integrate(lorenz, z, 0.0, 50.0, {.tolerance = 1e-10, .atol = 1e-10});
    EXPECT_TRUE(lr.reached()) << lr.message;
    EXPECT_GT(lr.nok + lr.nbad, 10000);
}

// ---------------------------------------------------------------------------
// The dense output.

// Its order: with fixed steps h (max_step, every step accepted), the error of
// the dense output at a step's middle against the exact solution from the
// step's start is of order h^5 on the oscillator; on the Kepler orbit the
// largest error at the steps' middles against the exact orbit is too.
TEST(DenseOutput, HasOrderFour) {
    const auto error_at_middles = [](bool orbit, double h) {
        velquor::Solution<double> solution;
        std::vector<double> y = orbit ? kepler_start : std::vector<double>{1.0, 0.0};
        const double x2 = orbit ? 2 * std::numbers::pi : 4.0;
        const auto r = orbit
                           ? velquor::integrate(kepler, y, 0.0, x2,
                                                {.tolerance = 1.0, .atol = 1e10, .max_step = h, .solution = &solution})
                           : velquor::integrate(harmonic<double>, y, 0.0, x2,
                                                {.tolerance = 1.0, .atol = 1e10, .max_step = h, .solution = &solution});
        EXPECT_TRUE(r.reached());
        const auto& s = solution.storage();
        double worst = 0;
        for (std::size_t k = 0; k + 1 < s.x.size(); ++k) {
            const double middle = 0.5 * (s.x[k] + s.x[k + 1]);
            std::vector<double> exact;
            if (orbit) {
                exact = kepler_exact(middle);
            } else {
                // The rotation by the half step of the step's start.
                const long double t = middle - s.x[k];
                const long double y0 = s.y[2 * k];
                const long double y1 = s.y[2 * k + 1];
                exact = {static_cast<double>(y0 * std::cos(t) + y1 * std::sin(t)),
                         static_cast<double>(-y0 * std::sin(t) + y1 * std::cos(t))};
            }
            worst = std::fmax(worst, largest_difference(solution(middle), exact));
        }
        return worst;
    };
    for (const bool orbit : {false, true}) {
        const double h = orbit ? 2 * std::numbers::pi / 64 : 0.1;
        const double coarse = error_at_middles(orbit, h);
        const double fine = error_at_middles(orbit, h / 2);
        const double order = std::log2(coarse / fine);
        std::printf("%s: error at the middles %.3e with h = %.4f, %.3e with h / 2: h^%.2f\n",
                    orbit ? "Kepler orbit" : "oscillator", coarse, h, fine, order);
        EXPECT_GT(order, 4.6) << (orbit ? "Kepler" : "oscillator");
        EXPECT_LT(order, 5.6) << (orbit ? "Kepler" : "oscillator");
    }
}

// Between the steps the dense output is as good as at them: its largest
// error on a fine grid is within a few percent of the largest error at the
// step ends, on the oscillator and the Kepler orbit.
TEST(DenseOutput, IsBetweenStepsAsGoodAsAtThem) {
    for (const bool orbit : {false, true}) {
        const double x2 = orbit ? 4 * std::numbers::pi : 20.0;
        const auto exact = [&](double x) {
            return orbit ? kepler_exact(x) : std::vector<double>{std::cos(x), -std::sin(x)};
        };
        std::vector<double> grid;
        grid.reserve(4001);
        for (int j = 0; j <= 4000; ++j) {
            grid.push_back(x2 * j / 4000);
        }
        velquor::Points<double> points(orbit ? 4 : 2, grid);
        std::vector<double> y = orbit ? kepler_start : std::vector<double>{1.0, 0.0};
        double at_steps = 0;
        const auto observe = [&](double x, const double* state, double) {
            at_steps = std::fmax(at_steps, largest_difference(std::vector<double>(state, state + y.size()), exact(x)));
        };
        const velquor::Settings<double> s{.tolerance = 1e-10, .atol = 1e-10, .points = &points};
        const auto r = orbit ? velquor::integrate(kepler, y, 0.0, x2, s, observe)
                             : velquor::integrate(harmonic<double>, y, 0.0, x2, s, observe);
        ASSERT_TRUE(r.reached());
        ASSERT_EQ(points.reached(), points.size());
        double on_grid = 0;
        for (int j = 0; j < points.size(); ++j) {
            std::vector<double> v(static_cast<std::size_t>(points.equations()));
            for (int i = 0; i < points.equations(); ++i) {
                v[static_cast<std::size_t>(i)] = points.y(i, j);
            }
            on_grid = std::fmax(on_grid, largest_difference(v, exact(grid[static_cast<std::size_t>(j)])));
        }
        std::printf("%s at 1e-10: %d steps, %ld evaluations; largest error at the steps %.3e, on the grid %.3e\n",
                    orbit ? "Kepler orbit" : "oscillator", r.nok + r.nbad, r.nfev, at_steps, on_grid);
        EXPECT_LE(on_grid, 1.1 * at_steps) << (orbit ? "Kepler" : "oscillator");
    }
}

// The pendulum theta'' = -(9.81 / 2) sin theta from theta = 1 at rest,
// observed on a grid of 0.01 over [0, 20] in one call, against a solution
// at the tightest tolerance. At 1e-10 the error on the grid is that of the
// integration itself at the steps; at 5e-12 it is below 3.65e-9 with fewer
// than 8,660 evaluations (what Boost.Odeint's dense DOPRI5 needs for that at 1e-10).
TEST(DenseOutput, ThePendulumOnAGrid) {
    const auto pendulum = [](double, const double* y, double* d) {
        d[0] = y[1];
        d[1] = -9.81 / 2.0 * std::sin(y[0]);
    };
    velquor::Solution<double> reference;
    std::vector<double> y = {1.0, 0.0};
    ASSERT_TRUE(velquor::integrate(pendulum, y, 0.0, 20.0, {.tolerance = 1e-14, .atol = 1e-16, .solution = &reference})
                    .reached());
    std::vector<double> grid(2001);
    for (std::size_t j = 0; j < grid.size(); ++j) {
        grid[j] = 0.01 * static_cast<double>(j);
    }
    const struct {
        double tolerance;
        double error_bound;
        long evaluations_bound;
    } cases[] = {{1e-10, 5e-8, 4500}, {5e-12, 3.65e-9, 8660}};
    for (const auto& c : cases) {
        velquor::Points<double> points(2, grid);
        y = {1.0, 0.0};
        double at_steps = 0;
        const auto r = velquor::integrate(
            pendulum, y, 0.0, 20.0, {.tolerance = c.tolerance, .atol = c.tolerance, .points = &points},
            [&](double x, const double* s, double) {
                at_steps = std::fmax(at_steps, largest_difference({s[0], s[1]}, reference(x)));
            });
        ASSERT_TRUE(r.reached());
        double on_grid = 0;
        for (int j = 0; j < points.size(); ++j) {
            on_grid = std::fmax(on_grid, largest_difference({points.y(0, j), points.y(1, j)},
                                                            reference(grid[static_cast<std::size_t>(j)])));
        }
        std::printf("pendulum at %g: %d steps, %ld evaluations; largest error at the steps %.3e, on the grid %.3e\n",
                    c.tolerance, r.nok + r.nbad, r.nfev, at_steps, on_grid);
        EXPECT_LE(on_grid, c.error_bound);
        EXPECT_LT(r.nfev, c.evaluations_bound);
        EXPECT_LE(on_grid, 1.1 * at_steps);
    }
}

// Values at points, forward and backward, are the solution's values there,
// bit for bit, also at a step's end and at the interval's ends; the observer
// of four arguments gets the system's derivative at every accepted point.
template <class T>
void check_points_are_the_solution() {
    for (const T x2 : {T(10), T(-10)}) {
        std::vector<T> grid;
        for (int j = 0; j <= 100; ++j) {
            grid.push_back(x2 * T(j) / T(100));
        }
        velquor::Points<T> points(2, grid);
        velquor::Solution<T> solution;
        std::vector<T> y = {T(1), T(0)};
        int observed = 0;
        bool derivatives = true;
        const auto r = velquor::integrate(
            harmonic<T>, y, T(0), x2, {.tolerance = T(1e-5), .points = &points, .solution = &solution},
            [&](T x, const T* state, const T* dydx, T /*h*/) {
                T d[2];
                harmonic<T>(x, state, d);
                derivatives = derivatives && bits(d[0]) == bits(dydx[0]) && bits(d[1]) == bits(dydx[1]);
                ++observed;
            });
        ASSERT_TRUE(r.reached());
        EXPECT_TRUE(derivatives);
        EXPECT_EQ(observed, r.nok + r.nbad + 1);
        ASSERT_EQ(points.reached(), 101);
        EXPECT_EQ(solution.steps(), r.nok + r.nbad);
        EXPECT_EQ(solution.x_start(), T(0));
        EXPECT_EQ(solution.x_end(), x2);
        EXPECT_EQ(bits(points.y(0, 0)), bits(T(1)));
        EXPECT_EQ(bits(points.y(0, 100)), bits(y[0]));
        for (int j = 0; j <= 100; ++j) {
            const std::vector<T> v = solution(grid[static_cast<std::size_t>(j)]);
            ASSERT_EQ(v.size(), 2U);
            EXPECT_EQ(bits(points.y(0, j)), bits(v[0])) << x2 << " " << j;
            EXPECT_EQ(bits(points.y(1, j)), bits(v[1])) << x2 << " " << j;
            EXPECT_NEAR(v[0], std::cos(grid[static_cast<std::size_t>(j)]), 1e-4);
        }
        // At a step's end the solution is the step's own state.
        const auto& s = solution.storage();
        EXPECT_EQ(bits(solution(s.x[3])[0]), bits(s.y[6]));
        EXPECT_TRUE(solution(x2 * T(1.01)).empty());
    }
    // Without a dense output the integration is the same, one call less.
    std::vector<T> a = {T(1), T(0)};
    std::vector<T> b = a;
    velquor::Solution<T> solution;
    const auto plain = velquor::integrate(harmonic<T>, a, T(0), T(10), {.tolerance = T(1e-5)});
    const auto dense = velquor::integrate(harmonic<T>, b, T(0), T(10), {.tolerance = T(1e-5), .solution = &solution});
    EXPECT_EQ(bits(a[0]), bits(b[0]));
    EXPECT_EQ(plain.nok, dense.nok);
    EXPECT_EQ(plain.nfev + 1, dense.nfev);
}
TEST(DenseOutput, PointsAreTheSolutionBitForBit) {
    check_points_are_the_solution<float>();
    check_points_are_the_solution<double>();
}

// ---------------------------------------------------------------------------
// Events.

// The zeros of cos x, each direction and both, against (k + 1/2) pi, forward
// and backward (cos being even, the directions along the integration are
// the same); a terminal count ends the call at that occurrence with the
// state there, the values at points and the solution ending there too.
template <class T>
void check_zero_crossings(T bound) {
    const struct {
        Direction direction;
        int terminal;
        std::vector<int> zeros;  // k of each (k + 1/2) pi found
    } cases[] = {
        {Direction::both, 0, {0, 1, 2, 3, 4, 5}},
        {Direction::falling, 0, {0, 2, 4}},
        {Direction::rising, 0, {1, 3, 5}},
        {Direction::both, 3, {0, 1, 2}},
    };
    for (const T way : {T(1), T(-1)}) {
        for (const auto& c : cases) {
            std::vector<T> y = {T(1), T(0)};
            velquor::Points<T> points(2, {way, T(19) * way});
            velquor::Solution<T> solution;
            const velquor::Settings<T> settings{
                .tolerance = T(1e-10),
                .atol = T(1e-10),
                .points = &points,
                .solution = &solution,
                .events = {{[](T, const T* s) { return s[0]; }, c.direction, c.terminal}}};
            const auto r = velquor::integrate(harmonic<T>, y, T(0), T(20) * way, settings);
            ASSERT_EQ(r.events.size(), c.zeros.size()) << static_cast<int>(c.direction) << " " << way;
            for (std::size_t j = 0; j < c.zeros.size(); ++j) {
                const double exact = (c.zeros[j] + 0.5) * std::numbers::pi * way;
                const T x = r.events[j].x;
                EXPECT_EQ(r.events[j].event, 0);
                EXPECT_NEAR(x, exact, bound) << j;
                EXPECT_NEAR(r.events[j].y[0], 0.0, bound) << j;
                EXPECT_NEAR(r.events[j].y[1], -std::sin(exact), bound) << j;
                // Located to adjacent values of T on the dense output: g there
                // is zero or past the change, and one value of T before it is
                // on the side it left (falling from the even zeros on).
                const int side = c.zeros[j] % 2 == 0 ? 1 : -1;
                const T before = std::nextafter(x, T(-20) * way);
                EXPECT_EQ(bits(solution(x)[0]), bits(r.events[j].y[0])) << j;
                EXPECT_LE(side * solution(x)[0], T(0)) << j;
                EXPECT_GT(side * solution(before)[0], T(0)) << j;
            }
            if (c.terminal > 0) {
                EXPECT_EQ(r.status, Status::event);
                EXPECT_STREQ(r.message, "terminal event");
                EXPECT_EQ(r.event, 0);
                EXPECT_EQ(bits(r.x), bits(r.events.back().x));
                EXPECT_EQ(bits(y[1]), bits(r.events.back().y[1]));
                EXPECT_EQ(points.reached(), 1);  // 19 lies beyond the event
                EXPECT_EQ(bits(solution.x_end()), bits(r.x));
                EXPECT_EQ(bits(solution(r.x)[1]), bits(y[1]));
            } else {
                EXPECT_TRUE(r.reached());
                EXPECT_EQ(points.reached(), 2);
            }
        }
    }
}
TEST(Events, ZeroCrossingsOfTheOscillator) {
    check_zero_crossings<double>(1e-8);
    check_zero_crossings<float>(1e-4F);
}

// y' = y^2 from 1, whose solution 1 / (1 - x) reaches 1e6 at x = 1 - 1e-6.
TEST(Events, StopsBeforeThePole) {
    std::vector<double> y = {1.0};
    const auto r =
        velquor::integrate([](double, const double* s, double* d) { d[0] = s[0] * s[0]; }, y, 0.0, 2.0,
                           {.tolerance = 1e-10,
                            .atol = 1e-10,
                            .events = {{[](double, const double* s) { return s[0] - 1e6; }, Direction::rising, 1}}});
    ASSERT_EQ(r.status, Status::event) << r.message;
    // The time of the blow-up is well conditioned; the value near it is not
    // (a relative error grows like y), which leaves x within about 1e-10.
    EXPECT_NEAR(r.x, 1.0 - 1e-6, 1e-9);
    EXPECT_NEAR(y[0], 1e6, 1e-3);
    ASSERT_EQ(r.events.size(), 1U);
}

// A ball dropped from 10 m, restarted after each impact with the speed
// reversed and multiplied by 0.8: the impacts at t1 = sqrt(2 h / g), then
// 2 (0.8^k v1) / g apart. The solution is a polynomial of degree 2, which
// the method and its dense output reproduce up to rounding.
TEST(Events, ABouncingBall) {
    constexpr double g = 9.81;
    constexpr double restitution = 0.8;
    const auto fall = [](double, const double* s, double* d) {
        d[0] = s[1];
        d[1] = -g;
    };
    const velquor::Settings<double> settings{
        .tolerance = 1e-10,
        .atol = 1e-10,
        .events = {{[](double, const double* s) { return s[0]; }, Direction::falling, 1}}};
    std::vector<double> y = {10.0, 0.0};
    double x = 0;
    double exact = std::sqrt(2 * 10.0 / g);
    double speed = g * exact;
    for (int bounce = 0; bounce < 6; ++bounce) {
        const auto r = velquor::integrate(fall, y, x, 20.0, settings);
        ASSERT_EQ(r.status, Status::event) << bounce << ": " << r.message;
        EXPECT_NEAR(r.x, exact, 1e-12 * (bounce + 1)) << bounce;
        EXPECT_NEAR(y[1], -speed, 1e-9) << bounce;
        EXPECT_LE(y[0], 0.0);
        EXPECT_GT(y[0], -1e-12);
        x = r.x;
        y[1] = -restitution * y[1];
        speed *= restitution;
        exact += 2 * speed / g;
    }
}

// A zero at the start is no occurrence; a zero exactly at a step's end is
// one occurrence there, not another at the next step's start.
TEST(Events, ZerosAtTheStartAndAtAStepsEnd) {
    std::vector<double> y = {0.0, 1.0};  // sin x
    const auto r = velquor::integrate(
        harmonic<double>, y, 0.0, 4.0,
        {.tolerance = 1e-8, .atol = 1e-10, .events = {{[](double, const double* s) { return s[0]; }}}});
    ASSERT_EQ(r.events.size(), 1U);
    EXPECT_NEAR(r.events[0].x, std::numbers::pi, 1e-7);

    velquor::Solution<double> solution;
    y = {0.0, 1.0};
    velquor::integrate(harmonic<double>, y, 0.0, 4.0, {.tolerance = 1e-8, .solution = &solution});
    const double step_end = solution.storage().x[5];
    y = {0.0, 1.0};
    const auto at_end =
        velquor::integrate(harmonic<double>, y, 0.0, 4.0,
                           {.tolerance = 1e-8, .events = {{[&](double x, const double*) { return x - step_end; }}}});
    ASSERT_EQ(at_end.events.size(), 1U);
    EXPECT_EQ(at_end.events[0].x, step_end);
    EXPECT_EQ(bits(at_end.events[0].y[0]), bits(solution.storage().y[10]));
}

// ---------------------------------------------------------------------------
// Caller's errors and the C interface.

TEST(Everyday, CallersErrorsAreNamed) {
    const std::vector<double> unsorted = {0.0, 2.0, 1.0};
    const std::vector<double> outside = {0.0, 11.0};
    const std::vector<double> atol_three = {1e-6, 1e-6, 1e-6};
    const std::vector<double> atol_negative = {1e-6, -1e-6};
    velquor::Points<double> unsorted_points(2, unsorted);
    velquor::Points<double> outside_points(2, outside);
    velquor::Points<double> one_equation(1, {1.0});
    const struct {
        const char* message;
        velquor::Settings<double> settings;
    } cases[] = {
        {"invalid argument: the points are not sorted in the direction of integration", {.points = &unsorted_points}},
        {"invalid argument: a point lies outside [x1, x2] or is not a number", {.points = &outside_points}},
        {"invalid argument: the points are for another number of equations", {.points = &one_equation}},
        {"invalid argument: atol is negative or not finite", {.atol = -1e-6}},
        {"invalid argument: atol_components does not have n values", {.atol_components = atol_three}},
        {"invalid argument: an atol component is negative or not finite", {.atol_components = atol_negative}},
        {"invalid argument: max_step is not positive", {.max_step = 0.0}},
        {"invalid argument: max_step is not positive", {.max_step = std::numeric_limits<double>::quiet_NaN()}},
        {"invalid argument: error_control is unknown", {.error_control = static_cast<ErrorControl>(7)}},
        {"invalid argument: an event function is null", {.events = {{}}}},
        {"invalid argument: an event direction is not falling (-1), both (0) or rising (1)",
         {.events = {{[](double, const double*) { return 1.0; }, static_cast<Direction>(2)}}}},
        {"invalid argument: an event's terminal count is negative",
         {.events = {{[](double, const double*) { return 1.0; }, Direction::both, -1}}}},
    };
    for (const auto& c : cases) {
        std::vector<double> y = {1.0, 0.0};
        long calls = 0;
        const auto r = velquor::integrate(
            [&](double, const double*, double* d) {
                ++calls;
                d[0] = d[1] = 0;
            },
            y, 0.0, 10.0, c.settings);
        EXPECT_EQ(r.status, Status::invalid_argument) << c.message;
        EXPECT_STREQ(r.message, c.message);
        EXPECT_EQ(calls, 0) << c.message;
    }
}

// The C interface: the same run as the C++ one gives the same bits of the
// state, the values at points, the events and the solution, in either
// precision; and its own caller's errors.
template <class T>
struct CTraits;
template <>
struct CTraits<float> {
    using Outputs = velquor_outputs_f;
    using Points = velquor_points_f;
    using Event = velquor_event_f;
    using Log = velquor_event_log_f;
    static constexpr auto solve = velquor_solve_f;
    static constexpr auto solution_new = velquor_solution_new_f;
    static constexpr auto solution_eval = velquor_solution_eval_f;
    static constexpr auto solution_free = velquor_solution_free_f;
};
template <>
struct CTraits<double> {
    using Outputs = velquor_outputs_d;
    using Points = velquor_points_d;
    using Event = velquor_event_d;
    using Log = velquor_event_log_d;
    static constexpr auto solve = velquor_solve_d;
    static constexpr auto solution_new = velquor_solution_new_d;
    static constexpr auto solution_eval = velquor_solution_eval_d;
    static constexpr auto solution_free = velquor_solution_free_d;
};

template <class T>
void check_c_gives_the_same_bits() {
    using C = CTraits<T>;
    std::vector<T> grid;
    for (int j = 0; j <= 40; ++j) {
        grid.push_back(T(0.25) * T(j));
    }
    const std::vector<T> atol = {T(1e-7), T(1e-9)};
    // C++
    std::vector<T> y = {T(1), T(0)};
    velquor::Points<T> points(2, grid);
    velquor::Solution<T> solution;
    const auto r =
        velquor::integrate(harmonic<T>, y, T(0), T(10),
                           {.tolerance = T(1e-6),
                            .atol_components = atol,
                            .max_step = T(0.5),
                            .points = &points,
                            .solution = &solution,
                            .events = {{[](T, const T* s) { return s[0]; }, Direction::both, 0},
                                       {[](T, const T* s) { return s[1] - T(0.5); }, Direction::rising, 2}}});
    ASSERT_EQ(r.status, Status::event);
    // C
    std::vector<T> yc = {T(1), T(0)};
    std::vector<T> rows(2 * grid.size());
    T* ys[2] = {rows.data(), rows.data() + grid.size()};
    typename C::Points cpoints{grid.data(), static_cast<int>(grid.size()), ys, 0};
    const auto g0 = [](T, const T* s, void*) { return s[0]; };
    const auto g1 = [](T, const T* s, void*) { return s[1] - T(0.5); };
    const typename C::Event events[2] = {{g0, nullptr, VELQUOR_BOTH, 0}, {g1, nullptr, VELQUOR_RISING, 2}};
    int which[8];
    T xs[8];
    T states[16];
    typename C::Log log{which, xs, states, 8, 0, 0};
    auto* csolution = C::solution_new(2);
    ASSERT_NE(csolution, nullptr);
    typename C::Outputs out{};
    out.points = &cpoints;
    out.solution = csolution;
    out.events = events;
    out.event_count = 2;
    out.event_log = &log;
    velquor_settings s = velquor_default_settings();
    s.tolerance = 1e-6;
    const double catol[2] = {static_cast<double>(atol[0]), static_cast<double>(atol[1])};
    s.atol_components = catol;
    s.max_step = 0.5;
    const auto system = [](T x, const T* state, T* d, void*) { harmonic<T>(x, state, d); };
    const velquor_result rc = C::solve(system, nullptr, 2, yc.data(), T(0), T(10), &s, &out);
    EXPECT_EQ(rc.status, VELQUOR_EVENT);
    EXPECT_EQ(rc.event, 1);
    EXPECT_EQ(r.event, 1);
    EXPECT_EQ(bits(static_cast<T>(rc.x)), bits(r.x));
    EXPECT_EQ(rc.nfev, r.nfev);
    EXPECT_EQ(bits(yc[0]), bits(y[0]));
    EXPECT_EQ(bits(yc[1]), bits(y[1]));
    ASSERT_EQ(cpoints.reached, points.reached());
    for (int j = 0; j < cpoints.reached; ++j) {
        EXPECT_EQ(bits(ys[0][j]), bits(points.y(0, j)));
        EXPECT_EQ(bits(ys[1][j]), bits(points.y(1, j)));
    }
    ASSERT_EQ(log.count, static_cast<int>(r.events.size()));
    EXPECT_EQ(log.lost, 0);
    for (int j = 0; j < log.count; ++j) {
        EXPECT_EQ(which[j], r.events[static_cast<std::size_t>(j)].event);
        EXPECT_EQ(bits(xs[j]), bits(r.events[static_cast<std::size_t>(j)].x));
        EXPECT_EQ(bits(states[2 * j + 1]), bits(r.events[static_cast<std::size_t>(j)].y[1]));
    }
    T value[2];
    EXPECT_EQ(C::solution_eval(csolution, T(1.3), value), 0);
    EXPECT_EQ(bits(value[0]), bits(solution(T(1.3))[0]));
    EXPECT_EQ(C::solution_eval(csolution, T(100), value), 1);

    // The C interface's own caller's errors.
    typename C::Outputs bad{};
    bad.event_count = 1;
    EXPECT_STREQ(C::solve(system, nullptr, 2, yc.data(), T(0), T(1), &s, &bad).message,
                 "invalid argument: the event table is null");
    auto* three = C::solution_new(3);
    typename C::Outputs other{};
    other.solution = three;
    EXPECT_STREQ(C::solve(system, nullptr, 2, yc.data(), T(0), T(1), &s, &other).message,
                 "invalid argument: the solution is for another number of equations");
    typename C::Log no_storage{nullptr, nullptr, nullptr, 4, 0, 0};
    typename C::Outputs no_log{};
    no_log.event_log = &no_storage;
    EXPECT_STREQ(C::solve(system, nullptr, 2, yc.data(), T(0), T(1), &s, &no_log).message,
                 "invalid argument: event log storage is null or its capacity negative");
    C::solution_free(three);
    C::solution_free(csolution);
}
TEST(Everyday, TheCInterfaceGivesTheSameBits) {
    check_c_gives_the_same_bits<float>();
    check_c_gives_the_same_bits<double>();
}

}  // namespace
