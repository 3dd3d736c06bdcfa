// The damped oscillator of the fixed run, y'' + 0.2 y' + y = 0 with
// y(0) = 1, y'(0) = 10 over [0, 100], integrated by this integrator and by
// two general libraries with the same Cash-Karp 5(4) pair and the same kind
// of error test (each component's error against tol * (|y| + h |y'|)):
// - velquor: ODESolve (float, extended-precision evaluation), trace to
//   /dev/null;
// - odeint_float, odeint_double: Boost.Odeint's controlled
//   runge_kutta_cash_karp54 with float and double state;
// - gsl: GSL's gsl_odeiv2_step_rkck with the standard control (double).
// Every run starts with h = 1. One benchmark per integrator and tolerance;
// its counters are the accepted and rejected steps, the derivative
// evaluations, the largest error in y or y' against the exact solution at
// the accepted steps, and the time per accepted step.
// Usage: velquor_compare [Google Benchmark options]
#include <benchmark/benchmark.h>
#include <gsl/gsl_errno.h>
#include <gsl/gsl_odeiv2.h>

#include <array>
#include <boost/numeric/odeint.hpp>
#include <cmath>
#include <string>
#include <vector>

#include <velquor/ODE.h>
#include <velquor/ODESolver.h>
#include "quiet_stdout.h"

namespace {

constexpr double x_end = 100.0;
constexpr double h_start = 1.0;
constexpr double tolerances[] = {1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-7};

// The exact solution: y = e^(-x/10) (cos wx + B sin wx), w = sqrt(0.99),
// B = 10.1 / w, and its derivative.
struct Exact {
    long double y;
    long double dy;
};
Exact exact(double x) {
    const long double w = std::sqrt(0.99L);
    const long double b = 10.1L / w;
    const long double xl = x;
    const long double decay = std::exp(-xl / 10);
    const long double c = std::cos(w * xl);
    const long double s = std::sin(w * xl);
    return {decay * (c + b * s), decay * ((-0.1L + b * w) * c + (-w - 0.1L * b) * s)};
}
double error_at(double x, double y, double dy) {
    const Exact e = exact(x);
    return static_cast<double>(std::fmax(std::fabs(y - e.y), std::fabs(dy - e.dy)));
}

struct Outcome {
    long accepted = 0;
    long rejected = 0;
    long evaluations = 0;
    double max_error = 0.0;
    bool completed = true;
};

void publish(benchmark::State& state, const Outcome& o) {
    state.counters["accepted"] = static_cast<double>(o.accepted);
    state.counters["rejected"] = static_cast<double>(o.rejected);
    state.counters["evaluations"] = static_cast<double>(o.evaluations);
    state.counters["max_error"] = o.max_error;
    state.counters["completed"] = o.completed ? 1 : 0;
    state.counters["time_per_step"] = benchmark::Counter(
        static_cast<double>(o.accepted), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// This integrator. Recording every step start (dxsample 0) gives the
// accepted points; each step evaluates the derivative once at its start and
// five times per trial.
long velquor_evaluations = 0;
void counted_ode(float x, float* y, float* dydx) {
    ++velquor_evaluations;
    ODE_1(x, y, dydx);
}

Outcome run_velquor(double tol) {
    constexpr int capacity = 10001;
    static std::vector<float> xs(capacity);
    static std::vector<float> y0(capacity);
    static std::vector<float> y1(capacity);
    float* ys[2] = {y0.data(), y1.data()};
    float y[2] = {1.0F, 10.0F};
    int nok = 0;
    int nbad = 0;
    int nrec = 0;
    velquor_evaluations = 0;
    const int status =
        ODESolve(y, 2, 0.0F, static_cast<float>(x_end), static_cast<float>(tol), static_cast<float>(h_start), 0.0F,
                 &nok, &nbad, counted_ode, xs.data(), ys, 0.0F, &nrec, capacity);
    Outcome o;
    o.accepted = nok + nbad;
    const long trials = (velquor_evaluations - o.accepted) / 5;
    o.rejected = trials - o.accepted;
    o.evaluations = velquor_evaluations;
    o.completed = status == 0;
    for (int j = 0; j < nrec; ++j) {
        o.max_error = std::fmax(o.max_error, error_at(xs[static_cast<std::size_t>(j)], y0[static_cast<std::size_t>(j)],
                                                      y1[static_cast<std::size_t>(j)]));
    }
    return o;
}

// Boost.Odeint: try_step in a loop, the last step clamped to the end.
template <typename Real>
Outcome run_odeint(double tol) {
    namespace odeint = boost::numeric::odeint;
    using State = std::array<Real, 2>;
    Outcome o;
    auto system = [&o](const State& y, State& dydx, Real /*x*/) {
        ++o.evaluations;
        dydx[0] = y[1];
        dydx[1] = Real(-0.2) * y[1] - y[0];
    };
    // The default error checker weighs |y| and h |y'| by 1 each.
    auto stepper =
        odeint::make_controlled(Real(1e-30 * tol), Real(tol), odeint::runge_kutta_cash_karp54<State, Real>());
    State y = {1, 10};
    Real x = 0;
    Real h = Real(h_start);
    const auto end = Real(x_end);
    while (x < end && o.accepted + o.rejected < 1000000) {
        if (x + h > end) {
            h = end - x;
        }
        if (stepper.try_step(system, y, x, h) == odeint::success) {
            ++o.accepted;
            o.max_error = std::fmax(o.max_error, error_at(double(x), double(y[0]), double(y[1])));
        } else {
            ++o.rejected;
        }
    }
    o.completed = x >= end;
    return o;
}

// GSL: gsl_odeiv2_evolve_apply in a loop to the end.
int gsl_oscillator(double /*x*/, const double y[], double dydx[], void* params) {
    ++*static_cast<long*>(params);
    dydx[0] = y[1];
    dydx[1] = -0.2 * y[1] - y[0];
    return GSL_SUCCESS;
}

Outcome run_gsl(double tol) {
    Outcome o;
    gsl_odeiv2_system system = {gsl_oscillator, nullptr, 2, &o.evaluations};
    gsl_odeiv2_step* step = gsl_odeiv2_step_alloc(gsl_odeiv2_step_rkck, 2);
    gsl_odeiv2_control* control = gsl_odeiv2_control_standard_new(1e-30 * tol, tol, 1.0, 1.0);
    gsl_odeiv2_evolve* evolve = gsl_odeiv2_evolve_alloc(2);
    double x = 0.0;
    double h = h_start;
    double y[2] = {1.0, 10.0};
    int status = GSL_SUCCESS;
    while (x < x_end && status == GSL_SUCCESS) {
        status = gsl_odeiv2_evolve_apply(evolve, control, step, &system, &x, x_end, &h, y);
        o.max_error = std::fmax(o.max_error, error_at(x, y[0], y[1]));
    }
    o.accepted = static_cast<long>(evolve->count);
    o.rejected = static_cast<long>(evolve->failed_steps);
    o.completed = status == GSL_SUCCESS && x >= x_end;
    gsl_odeiv2_evolve_free(evolve);
    gsl_odeiv2_control_free(control);
    gsl_odeiv2_step_free(step);
    return o;
}

template <Outcome (*Run)(double), bool Quiet>
void integrate(benchmark::State& state, double tol) {
    Outcome o;
    for ([[maybe_unused]] auto _ : state) {
        if constexpr (Quiet) {
            const QuietStdout quiet;
            o = Run(tol);
        } else {
            o = Run(tol);
        }
        benchmark::DoNotOptimize(o);
    }
    publish(state, o);
}

}  // namespace

int main(int argc, char** argv) {
    gsl_set_error_handler_off();
    for (const double tol : tolerances) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "/%.0e", tol);
        const std::string t = suffix;
        benchmark::RegisterBenchmark(("velquor" + t).c_str(), integrate<run_velquor, true>, tol);
        benchmark::RegisterBenchmark(("odeint_float" + t).c_str(), integrate<run_odeint<float>, false>, tol);
        benchmark::RegisterBenchmark(("odeint_double" + t).c_str(), integrate<run_odeint<double>, false>, tol);
        benchmark::RegisterBenchmark(("gsl" + t).c_str(), integrate<run_gsl, false>, tol);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
