// This integrator against two general libraries with the same Cash-Karp 5(4)
// pair and the same kind of error test (each component's error against
// tol * (|y| + h |y'|)), in two families of benchmarks.
//
// oscillator/INTEGRATOR/TOL: the damped oscillator of the fixed run,
// y'' + 0.2 y' + y = 0 with y(0) = 1, y'(0) = 10 over [0, 100], first step 1:
// - odesolve: ODESolve (float, extended-precision results), its trace to
//   /dev/null;
// - quiet: the C++ interface velquor::integrate with float state, no trace;
// - odeint_float, odeint_double: Boost.Odeint's controlled
//   runge_kutta_cash_karp54 with std::array state;
// - gsl: GSL's gsl_odeiv2_step_rkck with the standard control (double).
// The timed loop holds the integration only. The counters come from one more
// run after it, which also compares every accepted step with the exact
// solution: accepted and rejected steps, derivative evaluations, the largest
// error in y or y', and the time per accepted step and per evaluation.
//
// size/INTEGRATOR/N: N/2 copies of the oscillator (the same system function
// for all, written in float), tol 1e-6: odesolve, quiet and odeint_float
// (std::vector<float> state), to see the cost per equation; and the quiet
// interface with the evaluation of its float formulas forced to Ext
// (quiet_ext) and to the checked double evaluation without the AVX2 loops
// (quiet_sse2), which give the same results at another cost.
// Usage: velquor_compare [Google Benchmark options]
#include <benchmark/benchmark.h>
#include <gsl/gsl_errno.h>
#include <gsl/gsl_odeiv2.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <velquor/ODE.h>
#include <velquor/ODESolver.h>
#include <velquor/velquor.hpp>

#include "numeric/Checked.h"
#include "odeint.h"
#include "oscillator_exact.h"
#include "quiet_stdout.h"

namespace {

namespace odeint = boost::numeric::odeint;

constexpr double x_end = 100.0;
constexpr double h_start = 1.0;
constexpr double tolerances[] = {1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-7};
constexpr float size_tolerance = 1e-6F;
constexpr int sizes[] = {2, 32, 1024, 100000};
constexpr int stages = 5;  // derivative evaluations per trial, besides one per step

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

// From the steps taken and the evaluations made, where each step evaluates
// the derivative once at its start and `stages` times per trial.
void count_trials(Outcome& o) {
    const long trials = (o.evaluations - o.accepted) / stages;
    o.rejected = trials - o.accepted;
}

// Every benchmark has the same counters (the CSV output needs them so).
void publish(benchmark::State& state, const Outcome& o, int n) {
    state.counters["accepted"] = static_cast<double>(o.accepted);
    state.counters["rejected"] = static_cast<double>(o.rejected);
    state.counters["evaluations"] = static_cast<double>(o.evaluations);
    state.counters["max_error"] = o.max_error;
    state.counters["completed"] = o.completed ? 1 : 0;
    const auto per = benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert;
    state.counters["time_per_step"] = benchmark::Counter(static_cast<double>(o.accepted), per);
    state.counters["time_per_evaluation"] = benchmark::Counter(static_cast<double>(o.evaluations), per);
    state.counters["time_per_equation_step"] = benchmark::Counter(static_cast<double>(o.accepted) * n, per);
}

// Times run(false), the integration alone, then publishes what run(true)
// measures, for n equations.
template <class Run>
void timed(benchmark::State& state, int n, Run run) {
    for ([[maybe_unused]] auto _ : state) {
        benchmark::DoNotOptimize(run(false));
    }
    publish(state, run(true), n);
}

// ---------------------------------------------------------------------------
// The oscillator.

// ODESolve: with measure, every step start is recorded (dxsample 0), and the
// evaluations are counted.
long odesolve_evaluations = 0;
void counted_ode(float x, float* y, float* dydx) {
    ++odesolve_evaluations;
    ODE_1(x, y, dydx);
}

Outcome run_odesolve(double tol, bool measure) {
    constexpr int capacity = 10001;
    static std::vector<float> xs(capacity);
    static std::vector<float> y0(capacity);
    static std::vector<float> y1(capacity);
    float* ys[2] = {y0.data(), y1.data()};
    float y[2] = {1.0F, 10.0F};
    int nok = 0;
    int nbad = 0;
    int nrec = 0;
    odesolve_evaluations = 0;
    const int status =
        ODESolve(y, 2, 0.0F, static_cast<float>(x_end), static_cast<float>(tol), static_cast<float>(h_start), 0.0F,
                 &nok, &nbad, measure ? counted_ode : ODE_1, xs.data(), ys, 0.0F, &nrec, measure ? capacity : 0);
    Outcome o;
    o.completed = status == 0;
    if (measure) {
        o.accepted = nok + nbad;
        o.evaluations = odesolve_evaluations;
        count_trials(o);
        for (std::size_t j = 0; j < static_cast<std::size_t>(nrec); ++j) {
            o.max_error = std::fmax(o.max_error, error_at(xs[j], y0[j], y1[j]));
        }
    }
    return o;
}

// The C++ interface, no trace; with measure, an observer compares every
// accepted step with the exact solution.
Outcome run_quiet(double tol, bool measure) {
    std::array<float, 2> y = {1.0F, 10.0F};
    velquor::Settings<float> settings;
    settings.tolerance = static_cast<float>(tol);
    settings.first_step = static_cast<float>(h_start);
    settings.error_control = velquor::ErrorControl::step_scaled;
    Outcome o;
    velquor::Result<float> r;
    if (measure) {
        r = velquor::integrate(ODE_1, y, 0.0F, static_cast<float>(x_end), settings,
                               [&](float x, const float* state, float /*h*/) {
                                   o.max_error = std::fmax(o.max_error, error_at(x, state[0], state[1]));
                               });
    } else {
        r = velquor::integrate(ODE_1, y, 0.0F, static_cast<float>(x_end), settings);
    }
    o.completed = r.reached();
    o.accepted = r.nok + r.nbad;
    o.evaluations = r.nfev;
    count_trials(o);
    return o;
}

// Boost.Odeint: try_step in a loop, the last step clamped to the end. The
// default error checker weighs |y| and h |y'| by 1 each.
template <typename Real>
Outcome run_odeint(double tol, bool measure) {
    using State = std::array<Real, 2>;
    Outcome o;
    auto system = [&o, measure](const State& y, State& dydx, Real /*x*/) {
        if (measure) {
            ++o.evaluations;
        }
        dydx[0] = y[1];
        dydx[1] = Real(-0.2) * y[1] - y[0];
    };
    auto stepper =
        odeint::make_controlled(Real(1e-30 * tol), Real(tol), odeint::runge_kutta_cash_karp54<State, Real>());
    State y = {1, 10};
    Real x = 0;
    Real h = Real(h_start);
    const auto end = Real(x_end);
    long accepted = 0;
    long rejected = 0;
    while (x < end && accepted + rejected < 1000000) {
        if (x + h > end) {
            h = end - x;
        }
        if (stepper.try_step(system, y, x, h) == odeint::success) {
            ++accepted;
            if (measure) {
                o.max_error = std::fmax(o.max_error, error_at(double(x), double(y[0]), double(y[1])));
            }
        } else {
            ++rejected;
        }
    }
    o.accepted = accepted;
    o.rejected = rejected;
    o.completed = x >= end;
    return o;
}

// GSL: gsl_odeiv2_evolve_apply in a loop to the end.
int gsl_oscillator(double /*x*/, const double y[], double dydx[], void* params) {
    if (params != nullptr) {
        ++*static_cast<long*>(params);
    }
    dydx[0] = y[1];
    dydx[1] = -0.2 * y[1] - y[0];
    return GSL_SUCCESS;
}

Outcome run_gsl(double tol, bool measure) {
    Outcome o;
    gsl_odeiv2_system system = {gsl_oscillator, nullptr, 2, measure ? &o.evaluations : nullptr};
    gsl_odeiv2_step* step = gsl_odeiv2_step_alloc(gsl_odeiv2_step_rkck, 2);
    gsl_odeiv2_control* control = gsl_odeiv2_control_standard_new(1e-30 * tol, tol, 1.0, 1.0);
    gsl_odeiv2_evolve* evolve = gsl_odeiv2_evolve_alloc(2);
    double x = 0.0;
    double h = h_start;
    double y[2] = {1.0, 10.0};
    int status = GSL_SUCCESS;
    while (x < x_end && status == GSL_SUCCESS) {
        status = gsl_odeiv2_evolve_apply(evolve, control, step, &system, &x, x_end, &h, y);
        if (measure) {
            o.max_error = std::fmax(o.max_error, error_at(x, y[0], y[1]));
        }
    }
    o.accepted = static_cast<long>(evolve->count);
    o.rejected = static_cast<long>(evolve->failed_steps);
    o.completed = status == GSL_SUCCESS && x >= x_end;
    gsl_odeiv2_evolve_free(evolve);
    gsl_odeiv2_control_free(control);
    gsl_odeiv2_step_free(step);
    return o;
}

template <Outcome (*Run)(double, bool)>
void oscillator(benchmark::State& state, double tol) {
    timed(state, 2, [tol](bool measure) { return Run(tol, measure); });
}

// The trace of ODESolve goes to /dev/null, outside the timed region.
void oscillator_odesolve(benchmark::State& state, double tol) {
    const QuietStdout quiet;
    oscillator<run_odesolve>(state, tol);
}

// ---------------------------------------------------------------------------
// n/2 oscillators.

// The one system of the size family: y'' + 0.2 y' + y = 0 for every pair,
// in float arithmetic.
void oscillators(const float* y, float* dydx, int n) {
    for (int i = 0; i + 1 < n; i += 2) {
        dydx[i] = y[i + 1];
        dydx[i + 1] = -0.2F * y[i + 1] - y[i];
    }
}

std::vector<float> oscillators_start(int n) {
    std::vector<float> y(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i + 1 < y.size(); i += 2) {
        y[i] = 1.0F;
        y[i + 1] = 10.0F;
    }
    return y;
}

// A DerivFunc has no n: ODESolve's system reads it here.
int odesolve_size = 2;
long odesolve_size_evaluations = 0;
void oscillators_odesolve(float /*x*/, float* y, float* dydx) {
    ++odesolve_size_evaluations;
    oscillators(y, dydx, odesolve_size);
}

Outcome size_odesolve(const std::vector<float>& start, bool /*measure*/) {
    std::vector<float> y = start;
    int nok = 0;
    int nbad = 0;
    int nrec = 0;
    odesolve_size = static_cast<int>(y.size());
    odesolve_size_evaluations = 0;
    const int status =
        ODESolve(y.data(), odesolve_size, 0.0F, static_cast<float>(x_end), size_tolerance, static_cast<float>(h_start),
                 0.0F, &nok, &nbad, oscillators_odesolve, nullptr, nullptr, 0.0F, &nrec, 0);
    Outcome o;
    o.completed = status == 0;
    o.accepted = nok + nbad;
    o.evaluations = odesolve_size_evaluations;
    count_trials(o);
    return o;
}

Outcome size_quiet(const std::vector<float>& start, bool /*measure*/) {
    std::vector<float> y = start;
    const int n = static_cast<int>(y.size());
    velquor::Settings<float> settings;
    settings.tolerance = size_tolerance;
    settings.first_step = static_cast<float>(h_start);
    settings.error_control = velquor::ErrorControl::step_scaled;
    const auto r =
        velquor::integrate([n](float /*x*/, const float* state, float* dydx) { oscillators(state, dydx, n); }, y, 0.0F,
                           static_cast<float>(x_end), settings);
    Outcome o;
    o.completed = r.reached();
    o.accepted = r.nok + r.nbad;
    o.evaluations = r.nfev;
    count_trials(o);
    return o;
}

Outcome size_odeint(const std::vector<float>& start, bool /*measure*/) {
    using State = std::vector<float>;
    Outcome o;
    const int n = static_cast<int>(start.size());
    auto system = [&o, n](const State& y, State& dydx, float /*x*/) {
        ++o.evaluations;
        oscillators(y.data(), dydx.data(), n);
    };
    auto stepper = odeint::make_controlled(1e-30F * size_tolerance, size_tolerance,
                                           odeint::runge_kutta_cash_karp54<State, float>());
    State y = start;
    float x = 0;
    auto h = static_cast<float>(h_start);
    const auto end = static_cast<float>(x_end);
    while (x < end && o.accepted + o.rejected < 1000000) {
        if (x + h > end) {
            h = end - x;
        }
        if (stepper.try_step(system, y, x, h) == odeint::success) {
            ++o.accepted;
        } else {
            ++o.rejected;
        }
    }
    o.completed = x >= end;
    return o;
}

// The quiet interface with its float formulas evaluated one way.
template <velquor::core::ComponentPath Path>
Outcome size_quiet_path(const std::vector<float>& start, bool measure) {
    velquor::core::component_path = Path;
    const Outcome o = size_quiet(start, measure);
    velquor::core::component_path = velquor::core::ComponentPath::automatic;
    return o;
}

template <Outcome (*Run)(const std::vector<float>&, bool)>
void size(benchmark::State& state) {
    const std::vector<float> start = oscillators_start(static_cast<int>(state.range(0)));
    timed(state, static_cast<int>(start.size()), [&start](bool measure) { return Run(start, measure); });
}

void size_odesolve_traced(benchmark::State& state) {
    const QuietStdout quiet;
    size<size_odesolve>(state);
}

}  // namespace

int main(int argc, char** argv) {
    gsl_set_error_handler_off();
    for (const double tol : tolerances) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "/%.0e", tol);
        const std::string t = suffix;
        benchmark::RegisterBenchmark(("oscillator/odesolve" + t).c_str(), oscillator_odesolve, tol);
        benchmark::RegisterBenchmark(("oscillator/quiet" + t).c_str(), oscillator<run_quiet>, tol);
        benchmark::RegisterBenchmark(("oscillator/odeint_float" + t).c_str(), oscillator<run_odeint<float>>, tol);
        benchmark::RegisterBenchmark(("oscillator/odeint_double" + t).c_str(), oscillator<run_odeint<double>>, tol);
        benchmark::RegisterBenchmark(("oscillator/gsl" + t).c_str(), oscillator<run_gsl>, tol);
    }
    for (const int n : sizes) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "/%d", n);
        const std::string s = suffix;
        using velquor::core::ComponentPath;
        for (auto* b :
             {benchmark::RegisterBenchmark(("size/odesolve" + s).c_str(), size_odesolve_traced),
              benchmark::RegisterBenchmark(("size/quiet" + s).c_str(), size<size_quiet>),
              benchmark::RegisterBenchmark(("size/odeint_float" + s).c_str(), size<size_odeint>),
              benchmark::RegisterBenchmark(("size/quiet_ext" + s).c_str(), size<size_quiet_path<ComponentPath::exact>>),
              benchmark::RegisterBenchmark(("size/quiet_sse2" + s).c_str(),
                                           size<size_quiet_path<ComponentPath::checked_baseline>>)}) {
            b->Arg(n)->Unit(benchmark::kMicrosecond);
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
