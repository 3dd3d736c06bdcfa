// Everyday problems with this integrator and with the general libraries,
// counting the work and measuring the error against exact solutions:
//
// - pendulum: theta'' = -(g/l) sin theta, g/l = 9.81/2, theta(0) = 1,
//   theta'(0) = 0, observed on a grid of 0.01 over [0, 20] at rtol 1e-10
//   (atol 0); the error is the largest difference in theta or theta' on the
//   grid from the closed form theta = 2 asin(k sn(K - w x, k)),
//   theta' = -2 k w cn(K - w x, k), k = sin(1/2), w = sqrt(g/l);
// - decay: y' = -y from y = 1e-40 over [0, 10] at rtol 1e-10 (atol 0), the
//   relative error at the end;
// - A5, D5 (eccentricity 0.9) and E5 of the non-stiff test set of Hull,
//   Enright, Fellen and Sedgwick (1972) over [0, 20] at tolerance 1e-3 (atol
//   = rtol = 1e-3), the error at the end the largest difference in a
//   component from its exact value over the largest exact component:
//   A5 y' = (y - x)/(y + x), y(0) = 4, whose orbits are r = 4 e^(pi/2 - phi)
//   in polar coordinates; D5 the Kepler orbit from (1 - e, 0) with velocity
//   (0, sqrt((1 + e)/(1 - e))), its exact state from Kepler's equation
//   u - e sin u = x; E5 y'' = sqrt(1 + y'^2)/(25 - x), y(0) = y'(0) = 0,
//   so y' = (25/(25 - x) - (25 - x)/25)/2;
// - lorenz: sigma 10, rho 28, beta 8/3 from (1, 1, 1) over [0, 50] at rtol
//   1e-10 (atol 0), steps and evaluations; no error: a difference of one
//   unit in the last place at x = 0 grows like e^(0.9 x) to the size of the
//   attractor well before x = 50, so no reference is accurate there; and
//   over [0, 20], the largest difference in a component at the end from a
//   reference run in long double (lorenz_reference).
// The closed forms are evaluated in long double (64 significand bits on
// x86), their equations solved by bisection and Newton's method to the last
// bit of that type: a thousand times finer than any error shown.
//
// The integrators, all in double:
// - velquor-before: velquor::integrate as it was, with the tolerance alone:
//   the control of ODESolve (the error against tol (|y| + |h y'|) with a
//   floor of 1e-30), the whole interval as the first step, at most 10,000
//   steps a call; on the grid one call per point, each continuing with the
//   step the one before proposed;
// - velquor-before-h0.01: the same from a first step of 0.01;
// - velquor: velquor::integrate with its defaults and the problem's atol
//   and rtol (the error against atol + rtol max(|y|, |ynew|), the first
//   step chosen from the system, no step limit), one call, the grid from
//   its dense output (velquor::Points);
// - odeint-rkck: Boost.Odeint's controlled runge_kutta_cash_karp54 through
//   integrate_times (which shortens a step to each point), first step 0.01;
// - odeint-dopri5: Boost.Odeint's dense-output runge_kutta_dopri5 through
//   integrate_times (values from the dense output, no step shortened),
//   first step 0.01;
// - gsl-rkck: GSL's odeiv2 driver with gsl_odeiv2_step_rkck and the
//   standard control on |y| (gsl_odeiv2_driver_alloc_y_new), first step
//   0.01, gsl_odeiv2_driver_apply to each point.
// Each error test weighs the tolerances as its library does: Odeint's
// against atol + rtol (|y| + h |y'|), GSL's against atol + rtol |y|.
//
// Prints a table (Markdown): problem, integrator, error, accepted steps,
// evaluations of the system, and how the call ended.
//
// Then Velquor's dense output between the steps, on the damped oscillator
// y'' + 0.2 y' + y = 0 from (1, 10) and a Kepler orbit of eccentricity 0.5
// (from (1 - e, 0) with velocity (0, sqrt((1 + e)/(1 - e)))), both over
// [0, 8], from the solution object of each call: the local error of one
// step of size h from the exact state, at its end and at nine points
// inside it (the orders from halving h: a local error of order h^(p+1) is a
// method of order p); and adaptive at tolerances 1e-4 ... 1e-10, the
// largest error at the accepted points and at nine points inside every
// step.
//
// On the pendulum's grid, Velquor also at tighter tolerances, to compare
// the evaluations at the peers' error.
//
// Last, the damped oscillator in float over [0, 100] at tolerances 1e-4,
// 1e-9 and 1e-10 (atol its default, 1e-6) with either control: the error at the end, the steps and
// what the result reports of a tolerance below 100 float epsilons; and the
// references checked: the pendulum's closed form against a long double run,
// the Lorenz reference against runs at other tolerances.
//
// Counts and errors only: nothing here is timed.
// Usage: velquor_everyday
#include <gsl/gsl_errno.h>
#include <gsl/gsl_odeiv2.h>

#include <array>
#include <boost/math/special_functions/ellint_1.hpp>
#include <boost/math/special_functions/jacobi_elliptic.hpp>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include <velquor/velquor.hpp>

#include "odeint.h"
#include "oscillator_exact.h"

namespace {

namespace odeint = boost::numeric::odeint;
using State = std::vector<double>;
using ExactState = std::vector<long double>;

// ---------------------------------------------------------------------------
// The problems.

struct Problem {
    const char* name;
    State y0;
    double x1;
    double x2;
    double atol;
    double rtol;
    double grid;    // spacing of the points observed from x1 to x2; 0: the end alone
    bool relative;  // the error relative to the largest component of the exact value, not absolute
    void (*f)(double x, const double* y, double* dydx);
    ExactState (*exact)(long double x);  // null: no reference
};

constexpr double pendulum_g_over_l = 9.81 / 2;

void pendulum(double /*x*/, const double* y, double* dydx) {
    dydx[0] = y[1];
    dydx[1] = -pendulum_g_over_l * std::sin(y[0]);
}

ExactState pendulum_exact(long double x) {
    const long double k = std::sin(0.5L);
    const long double w = std::sqrt(9.81L / 2);
    const long double quarter = boost::math::ellint_1(k);
    long double cn = 0;
    long double dn = 0;
    const long double sn = boost::math::jacobi_elliptic(k, quarter - w * x, &cn, &dn);
    return {2 * std::asin(k * sn), -2 * k * w * cn};
}

void decay(double /*x*/, const double* y, double* dydx) { dydx[0] = -y[0]; }

ExactState decay_exact(long double x) { return {1e-40L * std::exp(-x)}; }

void a5(double x, const double* y, double* dydx) { dydx[0] = (y[0] - x) / (y[0] + x); }

// On the orbit r = c e^(-phi), c = 4 e^(pi/2), x = c e^(-phi) cos phi
// falls from infinity to 0 as phi rises from -pi/4 to pi/2: phi by
// bisection, then y = x tan phi.
ExactState a5_exact(long double x) {
    const long double c = 4 * std::exp(std::numbers::pi_v<long double> / 2);
    long double lo = -std::numbers::pi_v<long double> / 4;
    long double hi = std::numbers::pi_v<long double> / 2;
    for (int i = 0; i < 200; ++i) {
        const long double mid = (lo + hi) / 2;
        (c * std::exp(-mid) * std::cos(mid) > x ? lo : hi) = mid;
    }
    const long double phi = (lo + hi) / 2;
    return {c * std::exp(-phi) * std::sin(phi)};
}

constexpr double d5_eccentricity = 0.9;

void d5(double /*x*/, const double* y, double* dydx) {
    const double r2 = y[0] * y[0] + y[1] * y[1];
    const double r3 = r2 * std::sqrt(r2);
    dydx[0] = y[2];
    dydx[1] = y[3];
    dydx[2] = -y[0] / r3;
    dydx[3] = -y[1] / r3;
}

// The eccentric anomaly u from Kepler's equation u - e sin u = x by Newton's
// method from u = x + e (sin is monotone enough there for e < 1), then the
// position and velocity on the ellipse.
ExactState kepler_exact(long double e, long double x) {
    long double u = x + e;
    for (int i = 0; i < 100; ++i) {
        u -= (u - e * std::sin(u) - x) / (1 - e * std::cos(u));
    }
    const long double b = std::sqrt(1 - e * e);
    const long double d = 1 - e * std::cos(u);
    return {std::cos(u) - e, b * std::sin(u), -std::sin(u) / d, b * std::cos(u) / d};
}

ExactState d5_exact(long double x) { return kepler_exact(0.9L, x); }

void e5(double x, const double* y, double* dydx) {
    dydx[0] = y[1];
    dydx[1] = std::sqrt(1 + y[1] * y[1]) / (25 - x);
}

ExactState e5_exact(long double x) {
    const long double q = 25 / (25 - x);
    return {(25 * std::log(q) + ((25 - x) * (25 - x) - 625) / 50) / 2, (q - 1 / q) / 2};
}

void lorenz(double /*x*/, const double* y, double* dydx) {
    dydx[0] = 10 * (y[1] - y[0]);
    dydx[1] = y[0] * (28 - y[2]) - y[1];
    dydx[2] = y[0] * y[1] - 8.0 / 3.0 * y[2];
}

// A run in long double with Boost.Odeint's controlled
// runge_kutta_fehlberg78 at atol = rtol = tol, from a first step of 1e-3.
template <std::size_t N, class System>
ExactState long_run(System system, std::array<long double, N> y, long double x, long double tol) {
    odeint::integrate_adaptive(
        odeint::make_controlled(tol, tol, odeint::runge_kutta_fehlberg78<std::array<long double, N>, long double>()),
        system, y, 0.0L, x, 1e-3L);
    return {y.begin(), y.end()};
}

void lorenz_long(const std::array<long double, 3>& y, std::array<long double, 3>& dydx, long double /*x*/) {
    dydx[0] = 10 * (y[1] - y[0]);
    dydx[1] = y[0] * (28 - y[2]) - y[1];
    dydx[2] = y[0] * y[1] - 8.0L / 3 * y[2];
}

// Lorenz has no closed form: the reference at x is a run from (1, 1, 1) in
// long double at 1e-18 (references() compares it with runs at 1e-17 and
// 1e-19).
ExactState lorenz_reference(long double x) { return long_run<3>(lorenz_long, {1, 1, 1}, x, 1e-18L); }

std::vector<Problem> problems() {
    const double v = std::sqrt((1 + d5_eccentricity) / (1 - d5_eccentricity));
    return {
        {"pendulum", {1.0, 0.0}, 0.0, 20.0, 0.0, 1e-10, 0.01, false, pendulum, pendulum_exact},
        {"decay", {1e-40}, 0.0, 10.0, 0.0, 1e-10, 0.0, true, decay, decay_exact},
        {"A5", {4.0}, 0.0, 20.0, 1e-3, 1e-3, 0.0, true, a5, a5_exact},
        {"D5", {1 - d5_eccentricity, 0.0, 0.0, v}, 0.0, 20.0, 1e-3, 1e-3, 0.0, true, d5, d5_exact},
        {"E5", {0.0, 0.0}, 0.0, 20.0, 1e-3, 1e-3, 0.0, true, e5, e5_exact},
        {"lorenz", {1.0, 1.0, 1.0}, 0.0, 50.0, 0.0, 1e-10, 0.0, false, lorenz, nullptr},
        {"lorenz to 20", {1.0, 1.0, 1.0}, 0.0, 20.0, 0.0, 1e-10, 0.0, false, lorenz, lorenz_reference},
    };
}

// The points observed: the grid from x1 to x2, or x2 alone.
std::vector<double> points(const Problem& p) {
    if (p.grid == 0) {
        return {p.x2};
    }
    std::vector<double> xs;
    const auto count = static_cast<int>(std::lround((p.x2 - p.x1) / p.grid));
    for (int k = 1; k <= count; ++k) {
        xs.push_back(p.x1 + k * p.grid);
    }
    return xs;
}

// ---------------------------------------------------------------------------
// The measurement.

struct Outcome {
    double error = 0;  // the largest over the points observed; NaN without a reference
    long accepted = 0;
    long evaluations = 0;
    std::string ended = "reached";
};

// Records the error of a state at a point of the problem.
void observe(const Problem& p, Outcome& o, double x, const double* y) {
    if (p.exact == nullptr) {
        o.error = NAN;
        return;
    }
    const ExactState e = p.exact(x);
    long double difference = 0;
    long double size = 0;
    for (std::size_t i = 0; i < e.size(); ++i) {
        difference = std::fmax(difference, std::fabs(y[i] - e[i]));
        size = std::fmax(size, std::fabs(e[i]));
    }
    o.error = std::fmax(o.error, static_cast<double>(p.relative ? difference / size : difference));
}

// Velquor as it was: the control of ODESolve (the error against
// tol (|y| + |h y'|) with a floor of 1e-30), the whole interval as the first
// step unless one is given, at most 10,000 steps a call, and one call per
// point, each continuing with the step the one before proposed.
Outcome run_velquor_before(const Problem& p, double first_step) {
    Outcome o;
    State y = p.y0;
    velquor::Settings<double> settings{.tolerance = p.rtol,
                                       .first_step = first_step,
                                       .max_steps = 10000,
                                       .error_control = velquor::ErrorControl::step_scaled};
    double x = p.x1;
    for (const double next : points(p)) {
        if (first_step == 0) {
            settings.first_step = next - x;
        }
        const auto r = velquor::integrate(p.f, y, x, next, settings);
        o.accepted += r.nok + r.nbad;
        o.evaluations += r.nfev;
        if (!r.reached()) {
            o.ended = r.message;
            observe(p, o, r.x, y.data());
            return o;
        }
        observe(p, o, next, y.data());
        x = next;
        settings.first_step = r.hnext;
    }
    return o;
}

// Velquor with its defaults and the problem's tolerances: one call, the
// grid from the dense output.
Outcome run_velquor(const Problem& p) {
    Outcome o;
    State y = p.y0;
    const std::vector<double> xs = p.grid == 0 ? std::vector<double>{} : points(p);
    velquor::Points<double> grid(static_cast<int>(y.size()), xs);
    const auto r = velquor::integrate(p.f, y, p.x1, p.x2,
                                      {.tolerance = p.rtol, .atol = p.atol, .points = xs.empty() ? nullptr : &grid});
    o.accepted = r.nok + r.nbad;
    o.evaluations = r.nfev;
    if (xs.empty()) {
        observe(p, o, r.x, y.data());
    }
    State state(y.size());
    for (int j = 0; j < grid.reached(); ++j) {
        for (std::size_t i = 0; i < state.size(); ++i) {
            state[i] = grid.y(static_cast<int>(i), j);
        }
        observe(p, o, grid.x(j), state.data());
    }
    if (!r.reached()) {
        o.ended = r.message;
    } else if (grid.reached() < grid.size()) {
        o.ended = std::to_string(grid.reached()) + " of " + std::to_string(grid.size()) + " points";
    }
    return o;
}

constexpr double peer_first_step = 0.01;

template <class Stepper>
Outcome run_odeint(const Problem& p, Stepper stepper) {
    Outcome o;
    State y = p.y0;
    const auto system = [&](const State& state, State& dydx, double x) {
        ++o.evaluations;
        p.f(x, state.data(), dydx.data());
    };
    std::vector<double> xs = points(p);
    xs.insert(xs.begin(), p.x1);
    const auto observer = [&](const State& state, double x) {
        if (x != p.x1) {
            observe(p, o, x, state.data());
        }
    };
    o.accepted =
        static_cast<long>(odeint::integrate_times(stepper, system, y, xs.begin(), xs.end(), peer_first_step, observer));
    return o;
}

Outcome run_odeint_rkck(const Problem& p) {
    return run_odeint(p, odeint::make_controlled(p.atol, p.rtol, odeint::runge_kutta_cash_karp54<State>()));
}

Outcome run_odeint_dopri5(const Problem& p) {
    return run_odeint(p, odeint::make_dense_output(p.atol, p.rtol, odeint::runge_kutta_dopri5<State>()));
}

struct GslSystem {
    const Problem* problem;
    long* evaluations;
};

int gsl_system(double x, const double y[], double dydx[], void* params) {
    const auto* s = static_cast<const GslSystem*>(params);
    ++*s->evaluations;
    s->problem->f(x, y, dydx);
    return GSL_SUCCESS;
}

Outcome run_gsl(const Problem& p) {
    Outcome o;
    GslSystem context{&p, &o.evaluations};
    State y = p.y0;
    gsl_odeiv2_system system = {gsl_system, nullptr, y.size(), &context};
    gsl_odeiv2_driver* d =
        gsl_odeiv2_driver_alloc_y_new(&system, gsl_odeiv2_step_rkck, peer_first_step, p.atol, p.rtol);
    double x = p.x1;
    for (const double next : points(p)) {
        const int status = gsl_odeiv2_driver_apply(d, &x, next, y.data());
        if (status != GSL_SUCCESS) {
            o.ended = "status " + std::to_string(status);
            observe(p, o, x, y.data());
            break;
        }
        observe(p, o, next, y.data());
    }
    o.accepted = static_cast<long>(d->e->count);
    gsl_odeiv2_driver_free(d);
    return o;
}

void print(const Problem& p, const char* integrator, const Outcome& o) {
    char error[32] = "-";
    if (!std::isnan(o.error)) {
        std::snprintf(error, sizeof error, "%.3e", o.error);
    }
    std::printf("| %s | %s | %s | %ld | %ld | %s |\n", p.name, integrator, error, o.accepted, o.evaluations,
                o.ended.c_str());
}

// ---------------------------------------------------------------------------
// The dense output between the steps.

struct DenseProblem {
    const char* name;
    State y0;
    void (*f)(double x, const double* y, double* dydx);
    ExactState (*exact)(long double x);
};

void damped(double /*x*/, const double* y, double* dydx) {
    dydx[0] = y[1];
    dydx[1] = -0.2 * y[1] - y[0];
}

ExactState damped_exact(long double x) {
    const Exact e = exact(static_cast<double>(x));
    return {e.y, e.dy};
}

constexpr double kepler_eccentricity = 0.5;

ExactState kepler_half_exact(long double x) { return kepler_exact(kepler_eccentricity, x); }

std::vector<DenseProblem> dense_problems() {
    const double e = kepler_eccentricity;
    return {{"oscillator", {1.0, 10.0}, damped, damped_exact},
            {"kepler e=0.5", {1 - e, 0.0, 0.0, std::sqrt((1 + e) / (1 - e))}, d5, kepler_half_exact}};
}

constexpr double dense_x2 = 8.0;
constexpr int inner_points = 9;  // evaluated inside each step, at s = 0.1, ..., 0.9 of it

double absolute_error(const ExactState& e, const State& y) {
    long double d = 0;
    for (std::size_t i = 0; i < e.size(); ++i) {
        d = std::fmax(d, std::fabs(y[i] - e[i]));
    }
    return static_cast<double>(d);
}

struct DenseOutcome {
    long steps = 0;
    long evaluations = 0;
    double at_steps = 0;  // the largest error of the solution object at the accepted points
    double between = 0;   // and inside the steps
    bool reached = false;
};

// One call over [0, dense_x2] with a solution object, then its errors at
// the accepted points (recorded by an observer) and inside every step.
DenseOutcome dense_run(const DenseProblem& p, velquor::Settings<double> settings) {
    velquor::Solution<double> solution;
    settings.solution = &solution;
    std::vector<double> xs;
    State y = p.y0;
    const auto r = velquor::integrate(p.f, y, 0.0, dense_x2, settings,
                                      [&xs](double x, const double* /*y*/, double /*h*/) { xs.push_back(x); });
    DenseOutcome o;
    o.steps = r.nok + r.nbad;
    o.evaluations = r.nfev;
    o.reached = r.reached();
    State v(y.size());
    for (std::size_t j = 0; j < xs.size(); ++j) {
        if (!solution(xs[j], v)) {
            o.reached = false;
            return o;
        }
        o.at_steps = std::fmax(o.at_steps, absolute_error(p.exact(xs[j]), v));
        for (int k = 1; j + 1 < xs.size() && k <= inner_points; ++k) {
            const double x = xs[j] + (xs[j + 1] - xs[j]) * k / (inner_points + 1);
            if (!solution(x, v)) {
                o.reached = false;
                return o;
            }
            o.between = std::fmax(o.between, absolute_error(p.exact(x), v));
        }
    }
    return o;
}

// The local error of one step of size h from the exact state at
// x0 = 0, 1, ..., 7 (tolerances so loose that the step is accepted as
// tried): the largest at the step's end and at nine points inside it, from
// the solution object.
struct LocalError {
    double at_end = 0;
    double inside = 0;
    bool reached = true;
};

LocalError single_steps(const DenseProblem& p, double h) {
    LocalError o;
    for (int x0 = 0; x0 < 8; ++x0) {
        const ExactState e = p.exact(x0);
        State y(e.begin(), e.end());
        velquor::Solution<double> solution;
        const auto r = velquor::integrate(
            p.f, y, x0, x0 + h, {.tolerance = 1.0, .first_step = h, .atol = 1.0, .max_step = h, .solution = &solution});
        o.reached = o.reached && r.reached() && r.nok + r.nbad == 1;
        o.at_end = std::fmax(o.at_end, absolute_error(p.exact(x0 + h), y));
        State v(y.size());
        for (int k = 1; k <= inner_points; ++k) {
            const double x = x0 + h * k / (inner_points + 1);
            o.reached = o.reached && solution(x, v);
            o.inside = std::fmax(o.inside, absolute_error(p.exact(x), v));
        }
    }
    return o;
}

void dense_tables() {
    std::printf(
        "\n| problem | step | local error at the end | local error inside | order at the end | order inside |\n");
    std::printf("|---|---:|---:|---:|---:|---:|\n");
    for (const DenseProblem& p : dense_problems()) {
        LocalError before;
        for (const double h : {0.4, 0.2, 0.1, 0.05}) {
            const LocalError o = single_steps(p, h);
            char order[2][16] = {"", ""};
            if (before.at_end > 0) {
                std::snprintf(order[0], sizeof order[0], "%.2f", std::log2(before.at_end / o.at_end));
                std::snprintf(order[1], sizeof order[1], "%.2f", std::log2(before.inside / o.inside));
            }
            std::printf("| %s | %g | %.3e | %.3e | %s | %s |%s\n", p.name, h, o.at_end, o.inside, order[0], order[1],
                        o.reached ? "" : " not reached");
            before = o;
        }
    }
    std::printf("\n| problem | atol = rtol | steps | evaluations | error at the steps | error inside the steps |\n");
    std::printf("|---|---:|---:|---:|---:|---:|\n");
    for (const DenseProblem& p : dense_problems()) {
        for (const double tol : {1e-4, 1e-6, 1e-8, 1e-10}) {
            const DenseOutcome o = dense_run(p, {.tolerance = tol, .atol = tol});
            std::printf("| %s | %.0e | %ld | %ld | %.3e | %.3e |%s\n", p.name, tol, o.steps, o.evaluations, o.at_steps,
                        o.between, o.reached ? "" : " not reached");
        }
    }
}

// ---------------------------------------------------------------------------
// The references checked.

long double largest_difference(const ExactState& a, const ExactState& b) {
    long double d = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        d = std::fmax(d, std::fabs(a[i] - b[i]));
    }
    return d;
}

// The pendulum's closed form against a run in long double at 1e-19, and
// the Lorenz reference against the same run at 1e-17 and 1e-19, at x = 20.
void references() {
    const auto pendulum_long = [](const std::array<long double, 2>& y, std::array<long double, 2>& dydx,
                                  long double /*x*/) {
        dydx[0] = y[1];
        dydx[1] = -9.81L / 2 * std::sin(y[0]);
    };
    std::printf("\n| reference at x = 20 | against | largest difference |\n|---|---|---:|\n");
    std::printf("| pendulum, closed form | long double run at 1e-19 | %.1Le |\n",
                largest_difference(pendulum_exact(20), long_run<2>(pendulum_long, {1, 0}, 20, 1e-19L)));
    for (const long double tol : {1e-17L, 1e-19L}) {
        std::printf("| Lorenz, long double run at 1e-18 | the same at %.0Le | %.1Le |\n", tol,
                    largest_difference(lorenz_reference(20), long_run<3>(lorenz_long, {1, 1, 1}, 20, tol)));
    }
}

// ---------------------------------------------------------------------------
// A tolerance below what float resolves.

// The damped oscillator in float over [0, 100] from (1, 10) at tolerances
// down to below 100 float epsilons (atol its default), with either control: the error at the
// end, and what the result reports.
void float_table() {
    std::printf("\n| control | tolerance | error at x = 100 | steps | reported |\n");
    std::printf("|---|---:|---:|---:|---|\n");
    const auto oscillator = [](float /*x*/, const float* y, float* dydx) {
        dydx[0] = y[1];
        dydx[1] = -0.2F * y[1] - y[0];
    };
    for (const auto control : {velquor::ErrorControl::tolerances, velquor::ErrorControl::step_scaled}) {
        for (const float tol : {1e-4F, 1e-9F, 1e-10F}) {
            std::vector<float> y = {1.0F, 10.0F};
            const auto r =
                velquor::integrate(oscillator, y, 0.0F, 100.0F, {.tolerance = tol, .error_control = control});
            const Exact e = exact(100.0);
            const auto error = static_cast<double>(std::fmax(std::fabs(y[0] - e.y), std::fabs(y[1] - e.dy)));
            std::printf("| %s | %.0e | %.3e | %d | %s%s%s |\n",
                        control == velquor::ErrorControl::tolerances ? "tolerances" : "step_scaled",
                        static_cast<double>(tol), error, r.nok + r.nbad, r.message, *r.warning != 0 ? "; " : "",
                        r.warning);
        }
    }
}

}  // namespace

int main() {
    gsl_set_error_handler_off();
    std::printf("| problem | integrator | error | steps | evaluations | ended |\n");
    std::printf("|---|---|---:|---:|---:|---|\n");
    for (const Problem& p : problems()) {
        print(p, "velquor-before", run_velquor_before(p, 0.0));
        print(p, "velquor-before-h0.01", run_velquor_before(p, 0.01));
        print(p, "velquor", run_velquor(p));
        if (p.grid != 0) {
            // The same at tighter tolerances, for the error of the peers.
            for (const double rtol : {5e-11, 2e-11, 1e-11}) {
                Problem tighter = p;
                tighter.rtol = rtol;
                char name[32];
                std::snprintf(name, sizeof name, "velquor rtol %.0e", rtol);
                print(p, name, run_velquor(tighter));
            }
        }
        print(p, "odeint-rkck", run_odeint_rkck(p));
        print(p, "odeint-dopri5", run_odeint_dopri5(p));
        print(p, "gsl-rkck", run_gsl(p));
    }
    dense_tables();
    float_table();
    references();
    return 0;
}
