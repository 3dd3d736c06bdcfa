// The integrator against Boost.Odeint and GSL on systems whose components
// differ, in interleaved rounds.
//
// Systems (each written once, in the state type):
// - chain/N: N/2 masses on springs of different stiffness, coupled to their
//   neighbours, lightly damped, the ends fixed; positions and velocities
//   start from different values. N = 2, 8, 32, 1024, 100000.
// - lorenz96/N: x_i' = (x_{i+1} - x_{i-2}) x_{i-1} - x_i + 8 on a ring,
//   started near the fixed point with a different offset per component.
// - heat/N: u_t = u_xx on N interior points, the ends held at zero, a
//   smooth bump in the middle of a zero background (the zeros and the
//   subnormal values at its front reach every formula).
// - decay/N: y_i' = -l_i y_i, rates from 1 to 100, over [0, 10]: most
//   components pass through the subnormal range to zero, in float and,
//   for the faster ones, in double.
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
//   step clamped to the end;
// - velquor_double: velquor::integrate with double state;
//   velquor_double_exact: the same with every double formula evaluated in
//   the extended type;
// - gsl_double: GSL's rkck stepper with the standard control.
// Each integration is timed alone, in the thread's CPU time, and each
// figure is the median over the rounds; a ratio is the median of the
// ratios of the same round. Steps, calls and the values the checked
// evaluation could not place (handed to the extended type) come from one
// more integration after the rounds.
//
// Usage: velquor_suite [Google Benchmark options]
#include <benchmark/benchmark.h>
#include <gsl/gsl_errno.h>
#include <gsl/gsl_odeiv2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include <velquor/velquor.hpp>

#include "numeric/Checked.h"
#include "odeint.h"

namespace {

namespace odeint = boost::numeric::odeint;

constexpr float float_tolerance = 1e-6F;
constexpr double double_tolerance = 1e-10;
constexpr double absolute_share = 1e-30;  // of tol: Velquor's scale_floor, in the peers' error tests
constexpr int max_steps = 10000000;
constexpr int calls_per_trial = 5;  // Velquor calls the system once per step and five times per trial
// Values the integrator evaluates per component and trial: five stage
// states, the fifth-order result, the error estimate and the error scale.
constexpr int values_per_component = 8;

// ---------------------------------------------------------------------------
// The systems.

// A system's problem: its size, interval, first step and start.
struct Problem {
    int n;
    double x1;
    double x2;
    double h0;
    std::vector<double> start;
};

template <class T>
std::vector<T> in(const std::vector<double>& v) {
    return {v.begin(), v.end()};
}

// The coupled chain: q_i' = p_i, p_i' = -k_i q_i - c (2 q_i - q_{i-1} -
// q_{i+1}) - d p_i, with q_{-1} = q_m = 0.
template <class T>
struct Chain {
    std::vector<T> stiffness;
    T coupling = T(0.5);
    T damping = T(0.05);

    explicit Chain(int n) : stiffness(static_cast<std::size_t>(n / 2)) {
        for (std::size_t i = 0; i < stiffness.size(); ++i) {
            stiffness[i] = static_cast<T>(1.0 + 0.5 * std::sin(1.0 + static_cast<double>(i)));
        }
    }
    void operator()(T /*x*/, const T* y, T* dydx) const {
        const auto m = static_cast<std::ptrdiff_t>(stiffness.size());
        for (std::ptrdiff_t i = 0; i < m; ++i) {
            const T q = y[2 * i];
            const T left = i > 0 ? y[2 * i - 2] : T(0);
            const T right = i + 1 < m ? y[2 * i + 2] : T(0);
            dydx[2 * i] = y[2 * i + 1];
            dydx[2 * i + 1] = -stiffness[static_cast<std::size_t>(i)] * q - coupling * (T(2) * q - left - right) -
                              damping * y[2 * i + 1];
        }
    }
    static Problem problem(int n) {
        Problem p{n, 0.0, 20.0, 0.1, std::vector<double>(static_cast<std::size_t>(n))};
        for (std::size_t i = 0; i + 1 < p.start.size(); i += 2) {
            p.start[i] = std::cos(0.3 * static_cast<double>(i));
            p.start[i + 1] = std::sin(0.7 * static_cast<double>(i) + 0.2);
        }
        return p;
    }
};

template <class T>
struct Lorenz96 {
    int n;
    T forcing = T(8);

    explicit Lorenz96(int size) : n(size) {}
    void operator()(T /*x*/, const T* y, T* dydx) const {
        for (int i = 0; i < n; ++i) {
            const T next = y[(i + 1) % n];
            const T before = y[(i + n - 1) % n];
            const T before2 = y[(i + n - 2) % n];
            dydx[i] = (next - before2) * before - y[i] + forcing;
        }
    }
    static Problem problem(int n) {
        Problem p{n, 0.0, 2.0, 0.01, std::vector<double>(static_cast<std::size_t>(n))};
        for (std::size_t i = 0; i < p.start.size(); ++i) {
            p.start[i] = 8.0 + 0.5 * std::sin(1.3 * static_cast<double>(i));
        }
        return p;
    }
};

template <class T>
struct Heat {
    int n;
    T inverse_square;  // 1 / dx^2

    explicit Heat(int size) : n(size), inverse_square(static_cast<T>((size + 1.0) * (size + 1.0))) {}
    void operator()(T /*x*/, const T* u, T* dudx) const {
        for (int i = 0; i < n; ++i) {
            const T left = i > 0 ? u[i - 1] : T(0);
            const T right = i + 1 < n ? u[i + 1] : T(0);
            dudx[i] = inverse_square * (left - T(2) * u[i] + right);
        }
    }
    static Problem problem(int n) {
        Problem p{n, 0.0, 2e-3, 1e-6, std::vector<double>(static_cast<std::size_t>(n))};
        for (std::size_t i = 0; i < p.start.size(); ++i) {
            const double s = (static_cast<double>(i) + 1.0) / (n + 1.0) - 0.5;
            if (std::fabs(s) < 0.1) {
                const double c = std::cos(5.0 * M_PI * s);
                p.start[i] = c * c;
            }
        }
        return p;
    }
};

template <class T>
struct Decay {
    std::vector<T> rate;

    explicit Decay(int n) : rate(static_cast<std::size_t>(n)) {
        for (std::size_t i = 0; i < rate.size(); ++i) {
            rate[i] = static_cast<T>(1.0 + 99.0 * static_cast<double>(i) / std::max(1.0, n - 1.0));
        }
    }
    void operator()(T /*x*/, const T* y, T* dydx) const {
        for (std::size_t i = 0; i < rate.size(); ++i) {
            dydx[i] = -rate[i] * y[i];
        }
    }
    static Problem problem(int n) {
        Problem p{n, 0.0, 10.0, 1e-3, std::vector<double>(static_cast<std::size_t>(n))};
        for (std::size_t i = 0; i < p.start.size(); ++i) {
            p.start[i] = 1.0 + 0.01 * static_cast<double>(i % 7);
        }
        return p;
    }
};

// ---------------------------------------------------------------------------
// The integrators, each one integration of the problem with system f.

struct Outcome {
    long steps = 0;
    long trials = 0;
    long calls = 0;
    bool reached = false;
};

template <class T>
T tolerance_of() {
    if constexpr (std::is_same_v<T, float>) {
        return float_tolerance;
    } else {
        return double_tolerance;
    }
}

template <class T, class F>
Outcome run_velquor(const F& f, const Problem& p) {
    std::vector<T> y = in<T>(p.start);
    velquor::Settings<T> s;
    s.tolerance = tolerance_of<T>();
    s.first_step = static_cast<T>(p.h0);
    s.max_steps = max_steps;
    s.error_control = velquor::ErrorControl::step_scaled;  // the peers' error test
    const auto r = velquor::integrate([&f](T x, const T* state, T* dydx) { f(x, state, dydx); }, y,
                                      static_cast<T>(p.x1), static_cast<T>(p.x2), s);
    benchmark::DoNotOptimize(y.data());
    Outcome o;
    o.steps = r.nok + r.nbad;
    o.calls = r.nfev;
    o.trials = (r.nfev - o.steps) / calls_per_trial;
    o.reached = r.reached();
    return o;
}

template <velquor::core::ComponentPath Path, class T = float, class F>
Outcome run_velquor_on(const F& f, const Problem& p) {
    const velquor::core::ForcedPath forced(Path, true);
    return run_velquor<T>(f, p);
}

template <class T, class F>
Outcome run_odeint(const F& f, const Problem& p) {
    using State = std::vector<T>;
    Outcome o;
    auto system = [&f, &o](const State& y, State& dydx, T x) {
        ++o.calls;
        f(x, y.data(), dydx.data());
    };
    const T tol = tolerance_of<T>();
    auto stepper =
        odeint::make_controlled(static_cast<T>(absolute_share) * tol, tol, odeint::runge_kutta_cash_karp54<State, T>());
    State y = in<T>(p.start);
    auto x = static_cast<T>(p.x1);
    auto h = static_cast<T>(p.h0);
    const auto end = static_cast<T>(p.x2);
    while (x < end && o.trials < max_steps) {
        if (x + h > end) {
            h = end - x;
        }
        ++o.trials;
        if (stepper.try_step(system, y, x, h) == odeint::success) {
            ++o.steps;
        }
    }
    benchmark::DoNotOptimize(y.data());
    o.reached = x >= end;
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
        gsl_odeiv2_control_standard_new(absolute_share * double_tolerance, double_tolerance, 1.0, 1.0);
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
    velquor_double,
    velquor_double_exact,
    odeint_double,
    gsl_double,
    peers
};
constexpr std::array<const char*, peers> peer_names = {"velquor_float", "velquor_float_exact", "velquor_float_avx2",
                                                       "odeint_float",  "velquor_double",      "velquor_double_exact",
                                                       "odeint_double", "gsl_double"};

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

template <template <class> class System>
void suite(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Problem p = System<float>::problem(n);
    const System<float> f32(n);
    const System<double> f64(n);
    const auto run = [&](int peer) {
        switch (peer) {
            case velquor_float:
                return run_velquor<float>(f32, p);
            case velquor_float_exact:
                return run_velquor_on<velquor::core::ComponentPath::exact>(f32, p);
            case velquor_float_avx2:
                return run_velquor_on<velquor::core::ComponentPath::checked_avx2>(f32, p);
            case odeint_float:
                return run_odeint<float>(f32, p);
            case velquor_double:
                return run_velquor<double>(f64, p);
            case velquor_double_exact:
                return run_velquor_on<velquor::core::ComponentPath::exact, double>(f64, p);
            case odeint_double:
                return run_odeint<double>(f64, p);
            default:
                return run_gsl(f64, p);
        }
    };
    std::array<std::vector<double>, peers> seconds;
    int round = 0;
    for ([[maybe_unused]] auto _ : state) {
        std::array<double, peers> t{};
        for (int k = 0; k < peers; ++k) {
            const int peer = (k + round) % peers;
            const double t0 = thread_seconds();
            benchmark::DoNotOptimize(run(peer));
            t[static_cast<std::size_t>(peer)] = thread_seconds() - t0;
        }
        for (std::size_t k = 0; k < peers; ++k) {
            seconds[k].push_back(t[k]);
        }
        state.SetIterationTime(t[velquor_float]);
        ++round;
    }
    // The counts, outside the rounds.
    for (std::size_t k = 0; k < peers; ++k) {
        const Outcome o = [&] {
            const long before = velquor::core::ext_fallbacks;
            const Outcome r = run(static_cast<int>(k));
            const double values = static_cast<double>(r.trials) * n * values_per_component;
            if (k == velquor_float) {
                state.counters["fallbacks_per_value"] =
                    static_cast<double>(velquor::core::ext_fallbacks - before) / values;
            }
            if (k == velquor_double) {
                state.counters["double_fallbacks_per_value"] =
                    static_cast<double>(velquor::core::ext_fallbacks - before) / values;
            }
            return r;
        }();
        const std::string name = peer_names[k];
        state.counters[name + "_us"] = 1e6 * median(seconds[k]);
        state.counters[name + "_steps"] = static_cast<double>(o.steps);
        state.counters[name + "_trials"] = static_cast<double>(o.trials);
        if (!o.reached) {
            state.counters[name + "_failed"] = 1;
        }
    }
    const auto ratio = [&](Peer a, Peer b) {
        std::vector<double> r;
        for (std::size_t j = 0; j < seconds[a].size(); ++j) {
            r.push_back(seconds[a][j] / seconds[b][j]);
        }
        return median(r);
    };
    state.counters["float_over_odeint"] = ratio(velquor_float, odeint_float);
    state.counters["float_exact_over_odeint"] = ratio(velquor_float_exact, odeint_float);
    state.counters["float_over_exact"] = ratio(velquor_float, velquor_float_exact);
    state.counters["float_over_avx2"] = ratio(velquor_float, velquor_float_avx2);
    state.counters["double_over_odeint"] = ratio(velquor_double, odeint_double);
    state.counters["double_exact_over_odeint"] = ratio(velquor_double_exact, odeint_double);
    state.counters["double_over_exact"] = ratio(velquor_double, velquor_double_exact);
    state.counters["gsl_over_odeint"] = ratio(gsl_double, odeint_double);
    state.counters["n"] = n;
}

// Rounds per system and size: about a second or two of each on this kind of
// machine.
struct Case {
    const char* name;
    void (*run)(benchmark::State&);
    int n;
    int rounds;
};

}  // namespace

int main(int argc, char** argv) {
    gsl_set_error_handler_off();
    const Case cases[] = {
        {"chain", suite<Chain>, 2, 301},         {"chain", suite<Chain>, 8, 151},
        {"chain", suite<Chain>, 32, 61},         {"chain", suite<Chain>, 1024, 11},
        {"chain", suite<Chain>, 100000, 3},      {"lorenz96", suite<Lorenz96>, 40, 61},
        {"lorenz96", suite<Lorenz96>, 1024, 11}, {"heat", suite<Heat>, 256, 11},
        {"decay", suite<Decay>, 64, 31},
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
