// The integrator against Boost.Odeint and GSL on systems whose components
// differ, in interleaved rounds.
//
// Systems (bench/suite_systems.h, each written once, in the state type):
// - chain/N: N/2 masses on springs of different stiffness, coupled to their
//   neighbours, lightly damped, the ends fixed; positions and velocities
//   start from different values. N = 2, 8, 32, 1024, 1e5, 1e6.
// - lorenz96/N: x_i' = (x_{i+1} - x_{i-2}) x_{i-1} - x_i + 8 on a ring.
// - heat/N: u_t = u_xx, a smooth bump on a zero background.
// - decay/N: y_i' = -l_i y_i, rates from 1 to 100, into the subnormal range.
// - brusselator/N: the Brusselator with diffusion on N/2 grid points.
// - nbody/N: N/6 bodies of different masses gravitating in 3-D (the Sun
//   and the outer planets at N = 36).
// - classic/P/n: the 25 problems of the non-stiff test set of Hull,
//   Enright, Fellen and Sedgwick (A1 to E5), double only.
// Tolerance 1e-6 in float and 1e-10 in double; every integrator tests each
// component's error against tol (|y| + |h y'|) + 1e-30 tol (Velquor's
// step-scaled error control), with the same first step.
//
// Peers, each one integration per round, in an order that turns with the
// rounds:
// - velquor_float: velquor::integrate with float state, the evaluation as
//   the library chooses it; velquor_float_exact: the same with every float
//   formula evaluated in the extended type, velquor_float_avx2: with the
//   checked loops on AVX2 at most (the same bits, at another cost);
// - odeint_float, odeint_double: Boost.Odeint's controlled
//   runge_kutta_cash_karp54 on std::vector, try_step in a loop with the last
//   step clamped to the end, compiled with the suite's flags for the
//   baseline processor; odeint_float_native, odeint_double_native: the same
//   compiled with -march=native (bench/suite_native.cpp);
// - velquor_double: velquor::integrate with double state,
//   velquor_double_exact: the same with every double formula evaluated in
//   the extended type;
// - gsl_double: GSL's rkck stepper with the standard control;
// - odesolve (odesolve/chain/N): the routine ODESolve, its trace written to
//   /dev/null (redirected outside the timed region);
// - velquor_float_atol, odeint_float_atol (atol/chain/32768, over [0, 100]):
//   Velquor's tolerances control, rtol 1e-6 and atol 1e-6, and Odeint with
//   the error test nearest to it, against 1e-6 + 1e-6 |y|.
// Each integration is timed alone, in the thread's CPU time, and each
// figure is the median over the rounds; a ratio is the median of the
// ratios of the same round. Steps, trials and the values the checked
// evaluation could not place (handed to the extended type, counted
// outside the timed region) come from the last round.
//
// Usage: velquor_suite [Google Benchmark options]
#include <benchmark/benchmark.h>
#include <gsl/gsl_errno.h>
#include <gsl/gsl_odeiv2.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <ctime>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <velquor/ODESolver.h>
#include <velquor/velquor.hpp>

#include "numeric/Checked.h"
#include "quiet_stdout.h"
#include "suite_native.h"
#include "suite_systems.h"

namespace {

using namespace suite;  // NOLINT(google-build-using-namespace): the suite's own systems

constexpr float float_tolerance = 1e-6F;
constexpr double double_tolerance = 1e-10;
constexpr double absolute_share = 1e-30;  // of tol: Velquor's scale_floor, in the peers' error tests
constexpr float atol = 1e-6F;             // the absolute tolerance of the atol table
constexpr int calls_per_trial = 5;        // Velquor calls the system once per step and five times per trial
// Values the integrator evaluates per component and trial: five stage
// states, the fifth-order result, the error estimate and the error scale.
constexpr int values_per_component = 8;

constexpr ErrorTest float_test{absolute_share * float_tolerance, float_tolerance, 1.0};
constexpr ErrorTest double_test{absolute_share * double_tolerance, double_tolerance, 1.0};
constexpr ErrorTest atol_test{atol, float_tolerance, 0.0};

template <class T>
const ErrorTest& test_of() {
    if constexpr (std::is_same_v<T, float>) {
        return float_test;
    } else {
        return double_test;
    }
}

// ---------------------------------------------------------------------------
// The integrators, each one integration of the problem with system f.

template <class T, class F>
Outcome run_velquor(const F& f, const Problem& p, bool tolerances = false) {
    std::vector<T> y = in<T>(p.start);
    velquor::Settings<T> s;
    s.tolerance = static_cast<T>(test_of<T>().relative);
    s.first_step = static_cast<T>(p.h0);
    s.max_steps = max_trials;
    s.error_control = velquor::ErrorControl::step_scaled;  // the peers' error test
    if (tolerances) {
        s.error_control = velquor::ErrorControl::tolerances;
        s.atol = atol;
    }
    const auto r = velquor::integrate([&f](T x, const T* state, T* dydx) { f(x, state, dydx); }, y,
                                      static_cast<T>(p.x1), static_cast<T>(p.x2), s);
    benchmark::DoNotOptimize(y.data());
    Outcome o;
    o.steps = r.nok + r.nbad;
    o.calls = r.nfev;
    o.trials = (r.nfev - o.steps) / calls_per_trial;
    o.x = r.x;
    o.reached = r.reached();
    return o;
}

template <velquor::core::ComponentPath Path, class T = float, class F>
Outcome run_velquor_on(const F& f, const Problem& p) {
    const velquor::core::ForcedPath forced(Path, true);
    return run_velquor<T>(f, p);
}

// ODESolve's system: a DerivFunc has no context, so it finds the chain
// here.
const Chain<float>* odesolve_chain = nullptr;
long odesolve_calls = 0;
void odesolve_system(float x, float* y, float* dydx) {
    ++odesolve_calls;
    (*odesolve_chain)(x, y, dydx);
}

Outcome run_odesolve(const Chain<float>& f, const Problem& p) {
    odesolve_chain = &f;
    odesolve_calls = 0;
    std::vector<float> y = in<float>(p.start);
    int nok = 0;
    int nbad = 0;
    int nrec = 0;
    const int status =
        ODESolve(y.data(), p.n, static_cast<float>(p.x1), static_cast<float>(p.x2), float_tolerance,
                 static_cast<float>(p.h0), 0.0F, &nok, &nbad, odesolve_system, nullptr, nullptr, 0.0F, &nrec, 0);
    benchmark::DoNotOptimize(y.data());
    Outcome o;
    o.steps = nok + nbad;
    o.calls = odesolve_calls;
    o.trials = (o.calls - o.steps) / calls_per_trial;
    o.reached = status == 0;
    return o;
}

template <class F>
int gsl_system(double x, const double y[], double dydx[], void* params) {
    auto& [f, calls] = *static_cast<std::pair<const F*, long*>*>(params);
    ++*calls;
    (*f)(x, y, dydx);
    return GSL_SUCCESS;
}

template <class F>
Outcome run_gsl(const F& f, const Problem& p) {
    Outcome o;
    std::pair<const F*, long*> params{&f, &o.calls};
    const auto n = static_cast<std::size_t>(p.n);
    gsl_odeiv2_system system = {gsl_system<F>, nullptr, n, &params};
    gsl_odeiv2_step* step = gsl_odeiv2_step_alloc(gsl_odeiv2_step_rkck, n);
    gsl_odeiv2_control* control =
        gsl_odeiv2_control_standard_new(double_test.absolute, double_test.relative, 1.0, double_test.slope);
    gsl_odeiv2_evolve* evolve = gsl_odeiv2_evolve_alloc(n);
    std::vector<double> y = p.start;
    double x = p.x1;
    double h = p.h0;
    int status = GSL_SUCCESS;
    while (x < p.x2 && status == GSL_SUCCESS) {
        status = gsl_odeiv2_evolve_apply(evolve, control, step, &system, &x, p.x2, &h, y.data());
    }
    benchmark::DoNotOptimize(y.data());
    o.steps = static_cast<long>(evolve->count);
    o.trials = static_cast<long>(evolve->count + evolve->failed_steps);
    o.x = x;
    o.reached = status == GSL_SUCCESS && x >= p.x2;
    gsl_odeiv2_evolve_free(evolve);
    gsl_odeiv2_control_free(control);
    gsl_odeiv2_step_free(step);
    return o;
}

// ---------------------------------------------------------------------------
// The rounds.

enum Peer {
    velquor_float,
    velquor_float_exact,
    velquor_float_avx2,
    odeint_float,
    odeint_float_native,
    velquor_double,
    velquor_double_exact,
    odeint_double,
    odeint_double_native,
    gsl_double,
    odesolve,
    velquor_float_atol,
    odeint_float_atol,
    peers
};
constexpr std::array<const char*, peers> peer_names = {
    "velquor_float",  "velquor_float_exact",  "velquor_float_avx2", "odeint_float",         "odeint_float_native",
    "velquor_double", "velquor_double_exact", "odeint_double",      "odeint_double_native", "gsl_double",
    "odesolve",       "velquor_float_atol",   "odeint_float_atol"};
// The peers whose values the checked evaluation counts.
constexpr bool is_velquor(Peer p) {
    return p == velquor_float || p == velquor_float_exact || p == velquor_float_avx2 || p == velquor_double ||
           p == velquor_double_exact || p == odesolve || p == velquor_float_atol;
}

// The peer set of each kind of case, and the ratios it reports (a over b).
// Another Velquor peer (a forced evaluation path for double, say) is one
// more Peer with its name, its case in systems() and classic(), its place
// in the sets and its ratios to the Odeint peers, and one more entry of
// double_velquor in tools/suite_tables.py, which gives it its columns.
using Ratio = std::pair<Peer, Peer>;
constexpr std::array system_peers = {velquor_float,        velquor_float_exact, velquor_float_avx2,   odeint_float,
                                     odeint_float_native,  velquor_double,      velquor_double_exact, odeint_double,
                                     odeint_double_native, gsl_double};
constexpr std::array system_ratios = {Ratio{velquor_float, odeint_float},
                                      Ratio{velquor_float_exact, odeint_float},
                                      Ratio{velquor_float, velquor_float_exact},
                                      Ratio{velquor_float, velquor_float_avx2},
                                      Ratio{velquor_float, odeint_float_native},
                                      Ratio{odeint_float_native, odeint_float},
                                      Ratio{velquor_double, odeint_double},
                                      Ratio{velquor_double, odeint_double_native},
                                      Ratio{velquor_double_exact, odeint_double},
                                      Ratio{velquor_double_exact, odeint_double_native},
                                      Ratio{velquor_double, velquor_double_exact},
                                      Ratio{odeint_double_native, odeint_double},
                                      Ratio{gsl_double, odeint_double}};
constexpr std::array classic_peers = {velquor_double, velquor_double_exact, odeint_double, odeint_double_native,
                                      gsl_double};
constexpr std::array classic_ratios = {Ratio{velquor_double, odeint_double},
                                       Ratio{velquor_double_exact, odeint_double},
                                       Ratio{velquor_double_exact, odeint_double_native},
                                       Ratio{velquor_double, velquor_double_exact},
                                       Ratio{velquor_double, odeint_double_native},
                                       Ratio{odeint_double_native, odeint_double},
                                       Ratio{gsl_double, odeint_double}};
constexpr std::array odesolve_peers = {odesolve, velquor_float, odeint_float, odeint_float_native};
constexpr std::array odesolve_ratios = {Ratio{odesolve, odeint_float}, Ratio{odesolve, odeint_float_native},
                                        Ratio{velquor_float, odeint_float}, Ratio{odesolve, velquor_float}};
constexpr std::array atol_peers = {velquor_float, velquor_float_atol, odeint_float, odeint_float_atol};
constexpr std::array atol_ratios = {Ratio{velquor_float_atol, odeint_float_atol}, Ratio{velquor_float, odeint_float}};

double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 == 1 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

// Runs the peers of set in rounds, each integration run(peer) timed alone,
// and reports each peer's median time, steps, trials and fallbacks per
// value, and the median ratios.
template <class Run>
void measure(benchmark::State& state, std::span<const Peer> set, std::span<const Ratio> ratios, int n, const Run& run) {
    std::array<std::vector<double>, peers> seconds;
    std::array<Outcome, peers> outcome{};
    std::array<long, peers> fallbacks{};
    const std::size_t size = set.size();
    std::size_t round = 0;
    for ([[maybe_unused]] auto _ : state) {
        for (std::size_t k = 0; k < size; ++k) {
            const Peer peer = set[(k + round) % size];
            const long before = velquor::core::ext_fallbacks;
            const double t0 = thread_seconds();
            const Outcome o = run(peer);
            const double t1 = thread_seconds();
            benchmark::DoNotOptimize(o);
            seconds[peer].push_back(t1 - t0);
            outcome[peer] = o;
            fallbacks[peer] = velquor::core::ext_fallbacks - before;
        }
        state.SetIterationTime(seconds[set[0]].back());
        ++round;
    }
    for (const Peer peer : set) {
        const Outcome& o = outcome[peer];
        const std::string name = peer_names[peer];
        state.counters[name + "_us"] = 1e6 * median(seconds[peer]);
        state.counters[name + "_steps"] = static_cast<double>(o.steps);
        state.counters[name + "_trials"] = static_cast<double>(o.trials);
        state.counters[name + "_failed"] = o.reached ? 0 : 1;
        if (peer != odesolve) {  // which keeps no end point when it fails
            state.counters[name + "_x"] = o.x;
        }
        if (is_velquor(peer)) {
            const double values = static_cast<double>(o.trials) * n * values_per_component;
            state.counters[name + "_fallbacks"] = static_cast<double>(fallbacks[peer]) / values;
        }
    }
    for (const auto& [a, b] : ratios) {
        std::vector<double> r;
        for (std::size_t j = 0; j < seconds[a].size(); ++j) {
            r.push_back(seconds[a][j] / seconds[b][j]);
        }
        state.counters[std::string(peer_names[a]) + "_over_" + peer_names[b]] = median(r);
    }
    state.counters["n"] = n;
}

// A system in float and double.
template <template <class> class System>
void systems(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Problem p = System<float>::problem(n);
    const System<float> f32(n);
    const System<double> f64(n);
    measure(state, system_peers, system_ratios, n, [&](Peer peer) {
        switch (peer) {
            case velquor_float:
                return run_velquor<float>(f32, p);
            case velquor_float_exact:
                return run_velquor_on<velquor::core::ComponentPath::exact>(f32, p);
            case velquor_float_avx2:
                return run_velquor_on<velquor::core::ComponentPath::checked_avx2>(f32, p);
            case odeint_float:
                return run_odeint<float>(f32, p, float_test);
            case odeint_float_native:
                return run_odeint_native(f32, p, float_test);
            case velquor_double:
                return run_velquor<double>(f64, p);
            case velquor_double_exact:
                return run_velquor_on<velquor::core::ComponentPath::exact, double>(f64, p);
            case odeint_double:
                return run_odeint<double>(f64, p, double_test);
            case odeint_double_native:
                return run_odeint_native(f64, p, double_test);
            default:
                return run_gsl(f64, p);
        }
    });
}

// A problem of the non-stiff test set, in double.
template <template <class> class System>
void classic(benchmark::State& state) {
    const int n = System<double>::size;
    const Problem p = System<double>::problem(n);
    const System<double> f(n);
    measure(state, classic_peers, classic_ratios, n, [&](Peer peer) {
        switch (peer) {
            case velquor_double:
                return run_velquor<double>(f, p);
            case velquor_double_exact:
                return run_velquor_on<velquor::core::ComponentPath::exact, double>(f, p);
            case odeint_double:
                return run_odeint<double>(f, p, double_test);
            case odeint_double_native:
                return run_odeint_native(f, p, double_test);
            default:
                return run_gsl(f, p);
        }
    });
}

// ODESolve with its trace on the chain, beside the quiet interface and
// Odeint float.
void odesolve_chain_case(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Problem p = Chain<float>::problem(n);
    const Chain<float> f(n);
    const QuietStdout quiet;
    measure(state, odesolve_peers, odesolve_ratios, n, [&](Peer peer) {
        switch (peer) {
            case odesolve:
                return run_odesolve(f, p);
            case velquor_float:
                return run_velquor<float>(f, p);
            case odeint_float:
                return run_odeint<float>(f, p, float_test);
            default:
                return run_odeint_native(f, p, float_test);
        }
    });
}

// The float chain over [0, 100]: the step-scaled control, and the
// tolerances control with an absolute tolerance.
void atol_chain_case(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Problem p = Chain<float>::problem(n, 100.0);
    const Chain<float> f(n);
    measure(state, atol_peers, atol_ratios, n, [&](Peer peer) {
        switch (peer) {
            case velquor_float:
                return run_velquor<float>(f, p);
            case velquor_float_atol:
                return run_velquor<float>(f, p, true);
            case odeint_float:
                return run_odeint<float>(f, p, float_test);
            default:
                return run_odeint<float>(f, p, atol_test);
        }
    });
}

// Rounds per case: a second or two of each on this kind of machine; three
// rounds of the chain at a million equations, about seven minutes of the
// whole run of about eight on two cores.
struct Case {
    const char* name;
    void (*run)(benchmark::State&);
    int n;
    int rounds;
};

}  // namespace

int main(int argc, char** argv) {
    gsl_set_error_handler_off();
    constexpr int classic_rounds = 51;
    const Case cases[] = {{"chain", systems<Chain>, 2, 301},
                          {"chain", systems<Chain>, 8, 151},
                          {"chain", systems<Chain>, 32, 61},
                          {"chain", systems<Chain>, 1024, 11},
                          {"chain", systems<Chain>, 100000, 3},
                          {"chain", systems<Chain>, 1000000, 3},
                          {"lorenz96", systems<Lorenz96>, 40, 61},
                          {"lorenz96", systems<Lorenz96>, 1024, 11},
                          {"heat", systems<Heat>, 256, 11},
                          {"decay", systems<Decay>, 64, 31},
                          {"brusselator", systems<Brusselator>, 128, 11},
                          {"nbody", systems<NBody>, 36, 31},
                          {"odesolve/chain", odesolve_chain_case, 2, 301},
                          {"odesolve/chain", odesolve_chain_case, 1024, 11},
                          {"atol/chain", atol_chain_case, 32768, 3},
// NOLINTNEXTLINE(bugprone-macro-parentheses): S names a template
#define VELQUOR_SUITE_CASE(S) {"classic/" #S, classic<S>, S<double>::size, classic_rounds},
                          VELQUOR_SUITE_CLASSIC(VELQUOR_SUITE_CASE)
#undef VELQUOR_SUITE_CASE
    };
    for (const Case& c : cases) {
        benchmark::RegisterBenchmark(c.name, c.run)
            ->Arg(c.n)
            ->Iterations(c.rounds)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
