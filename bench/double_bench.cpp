// The double-precision integrator against Boost.Odeint and GSL.
//
// Speed (the benchmarks): n/2 copies of the damped oscillator
// y'' + 0.2 y' + y = 0 from (1, 10), over [0, 10] at tolerance 1e-8 from a
// first step of 1, for n = 2 ... 100000, with
// - velquor: velquor::integrate on a std::vector<double>, no trace;
// - odeint: Boost.Odeint's controlled runge_kutta_cash_karp54 on a
//   std::vector<double>, through integrate_adaptive;
// the same system code for both and the same error test (each component's
// error against tol (|y| + h |y'|)). Each reports its accepted steps and
// derivative evaluations and the time per equation and step and per
// equation and evaluation.
//
// Work and precision (--work-precision): one oscillator over [0, 100] from
// a first step of 1 at tolerances 1e-2 ... 1e-12, with velquor, odeint and
// GSL's rkck stepper with the standard control, all in double: a table of
// the accepted and rejected steps, the evaluations and the largest
// difference in y or y' from the exact solution at x = 100, one block per
// integrator, for gnuplot (index "velquor", "odeint", "gsl").
//
// Usage: velquor_double_bench [Google Benchmark options]
//        velquor_double_bench --work-precision
#include <benchmark/benchmark.h>
#include <gsl/gsl_errno.h>
#include <gsl/gsl_odeiv2.h>

#include <boost/numeric/odeint.hpp>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <velquor/velquor.hpp>

#include "oscillator_exact.h"

namespace {

namespace odeint = boost::numeric::odeint;
using State = std::vector<double>;

constexpr double h_start = 1.0;

// n/2 damped oscillators, counting its calls.
struct Oscillators {
    long* calls;

    void operator()(double /*x*/, const double* y, double* dydx, std::size_t n) const {
        ++*calls;
        for (std::size_t i = 0; i + 1 < n; i += 2) {
            dydx[i] = y[i + 1];
            dydx[i + 1] = -0.2 * y[i + 1] - y[i];
        }
    }
};

State initial_state(std::size_t n) {
    State y(n);
    for (std::size_t i = 0; i + 1 < n; i += 2) {
        y[i] = 1.0;
        y[i + 1] = 10.0;
    }
    return y;
}

struct Outcome {
    long accepted = 0;
    long rejected = 0;
    long evaluations = 0;
    bool reached = false;
};

Outcome run_velquor(State& y, double x_end, double tol) {
    Outcome o;
    const Oscillators f{&o.evaluations};
    const std::size_t n = y.size();
    const velquor::Result<double> r =
        velquor::integrate([&](double x, const double* state, double* dydx) { f(x, state, dydx, n); }, y, 0.0, x_end,
                           {.tolerance = tol,
                            .first_step = h_start,
                            .max_steps = 1000000,
                            .error_control = velquor::ErrorControl::step_scaled});
    o.accepted = r.nok + r.nbad;
    // One evaluation at the start of each step, five in every trial.
    o.rejected = (r.nfev - o.accepted) / 5 - o.accepted;
    o.reached = r.reached();
    return o;
}

// The controlled stepper's error test: |err| <= eps_abs + eps_rel (|y| + h |y'|),
// with eps_abs negligible as velquor's floor of 1e-30.
Outcome run_odeint(State& y, double x_end, double tol) {
    Outcome o;
    const Oscillators f{&o.evaluations};
    const auto system = [&](const State& state, State& dydx, double x) {
        f(x, state.data(), dydx.data(), state.size());
    };
    auto stepper = odeint::make_controlled(1e-30 * tol, tol, odeint::runge_kutta_cash_karp54<State>());
    double x_reached = 0;
    const auto observe = [&](const State& /*state*/, double x) { x_reached = x; };
    o.accepted = static_cast<long>(odeint::integrate_adaptive(stepper, system, y, 0.0, x_end, h_start, observe));
    // Six evaluations per trial (the derivative at the start is evaluated for each).
    o.rejected = o.evaluations / 6 - o.accepted;
    o.reached = x_reached == x_end;
    return o;
}

int gsl_oscillator(double x, const double y[], double dydx[], void* params) {
    (*static_cast<const Oscillators*>(params))(x, y, dydx, 2);
    return GSL_SUCCESS;
}

Outcome run_gsl(State& y, double x_end, double tol) {
    Outcome o;
    const Oscillators f{&o.evaluations};
    gsl_odeiv2_system system = {gsl_oscillator, nullptr, y.size(), const_cast<Oscillators*>(&f)};
    gsl_odeiv2_step* step = gsl_odeiv2_step_alloc(gsl_odeiv2_step_rkck, y.size());
    gsl_odeiv2_control* control = gsl_odeiv2_control_standard_new(1e-30 * tol, tol, 1.0, 1.0);
    gsl_odeiv2_evolve* evolve = gsl_odeiv2_evolve_alloc(y.size());
    double x = 0.0;
    double h = h_start;
    int status = GSL_SUCCESS;
    while (x < x_end && status == GSL_SUCCESS) {
        status = gsl_odeiv2_evolve_apply(evolve, control, step, &system, &x, x_end, &h, y.data());
    }
    o.accepted = static_cast<long>(evolve->count);
    o.rejected = static_cast<long>(evolve->failed_steps);
    o.reached = status == GSL_SUCCESS && x >= x_end;
    gsl_odeiv2_evolve_free(evolve);
    gsl_odeiv2_control_free(control);
    gsl_odeiv2_step_free(step);
    return o;
}

// ---------------------------------------------------------------------------
// Speed.
constexpr double bench_x_end = 10.0;
constexpr double bench_tol = 1e-8;

template <Outcome (*Run)(State&, double, double)>
void integrate_n(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const State start = initial_state(n);
    Outcome o;
    for ([[maybe_unused]] auto _ : state) {
        State y = start;
        o = Run(y, bench_x_end, bench_tol);
        benchmark::DoNotOptimize(y.data());
    }
    const auto per = [&](double count) {
        return benchmark::Counter(count * static_cast<double>(n),
                                  benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    };
    state.counters["accepted"] = static_cast<double>(o.accepted);
    state.counters["evaluations"] = static_cast<double>(o.evaluations);
    state.counters["per_equation_step"] = per(static_cast<double>(o.accepted));
    state.counters["per_equation_evaluation"] = per(static_cast<double>(o.evaluations));
    if (!o.reached) {
        state.SkipWithError("did not reach the end");
    }
}

void sizes(benchmark::internal::Benchmark* b) {
    for (const int n : {2, 32, 1024, 100000}) {
        b->Arg(n);
    }
}
BENCHMARK(integrate_n<run_velquor>)->Name("velquor")->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(integrate_n<run_odeint>)->Name("odeint")->Apply(sizes)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------
// Work and precision.
constexpr double wp_x_end = 100.0;

// The largest difference in y or y' from the exact solution at the end.
double end_error(const State& y) {
    const Exact e = exact(wp_x_end);
    return static_cast<double>(std::fmax(std::fabs(y[0] - e.y), std::fabs(y[1] - e.dy)));
}

void work_precision() {
    struct Integrator {
        const char* name;
        Outcome (*run)(State&, double, double);
    };
    const Integrator integrators[] = {{"velquor", run_velquor}, {"odeint", run_odeint}, {"gsl", run_gsl}};
    std::printf(
        "# y'' + 0.2 y' + y = 0, y(0) = 1, y'(0) = 10, over [0, 100], first step 1, double;\n"
        "# the error is the largest difference in y or y' from the exact solution at x = 100.\n");
    for (const Integrator& integrator : integrators) {
        std::printf("\n\n# %s\n# tol accepted rejected evaluations end_error\n", integrator.name);
        for (int k = 2; k <= 12; ++k) {
            const double tol = std::pow(10.0, -k);
            State y = initial_state(2);
            const Outcome o = integrator.run(y, wp_x_end, tol);
            if (!o.reached) {
                std::printf("# tol %.0e: did not reach the end\n", tol);
                continue;
            }
            std::printf("%.0e %ld %ld %ld %.3e\n", tol, o.accepted, o.rejected, o.evaluations, end_error(y));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    gsl_set_error_handler_off();
    if (argc == 2 && std::strcmp(argv[1], "--work-precision") == 0) {
        work_precision();
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
