// What inlining the system into the integrator's loops gains on small
// systems: the core's driver instantiated in this file with the system as a
// plain callable (its calls inlined into the stages), beside the same driver
// with the system behind a context and a function (as the library calls
// every system), velquor::integrate and Boost.Odeint, in interleaved rounds.
//
// The system is the suite's coupled chain (bench/suite.cpp) at n = 2, 8 and
// 32, tolerance 1e-6 in float and 1e-10 in double, the step-scaled error
// control (the peers' error test) with the same first step. Each peer is one
// integration per round, timed alone in the thread's CPU time, in an order
// that turns with the rounds; each ratio is the median of the ratios of the
// same round. Before the rounds the three Velquor peers' final states and
// step counts are compared bit for bit: a difference ends the program with
// status 1.
//
// Usage: velquor_inline_bench [Google Benchmark options]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <velquor/velquor.hpp>

#include "core/Driver.h"
#include "numeric/Environment.h"
#include "odeint.h"
#include "suite_systems.h"

namespace {

namespace odeint = boost::numeric::odeint;

constexpr float float_tolerance = 1e-6F;
constexpr double double_tolerance = 1e-10;
constexpr double absolute_share = 1e-30;  // of tol: Velquor's scale_floor, in Odeint's error test
constexpr int max_steps = 10000000;

template <class T>
T tolerance_of() {
    if constexpr (std::is_same_v<T, float>) {
        return float_tolerance;
    } else {
        return double_tolerance;
    }
}

// The coupled chain of bench/suite.cpp, over [0, 20].
using suite::Chain;

constexpr double chain_x1 = 0.0;
constexpr double chain_x2 = 20.0;
constexpr double chain_h0 = 0.1;

template <class T>
std::vector<T> chain_start(int n) {
    std::vector<T> y(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i + 1 < y.size(); i += 2) {
        y[i] = static_cast<T>(std::cos(0.3 * static_cast<double>(i)));
        y[i + 1] = static_cast<T>(std::sin(0.7 * static_cast<double>(i) + 0.2));
    }
    return y;
}

// What an integration leaves, to compare the peers.
template <class T>
struct Outcome {
    std::vector<T> y;
    int nok = 0;
    int nbad = 0;
    long long calls = 0;
    bool reached = false;
};

template <class T>
Outcome<T> run_integrate(const Chain<T>& f, int n) {
    Outcome<T> o;
    o.y = chain_start<T>(n);
    velquor::Settings<T> s;
    s.tolerance = tolerance_of<T>();
    s.first_step = static_cast<T>(chain_h0);
    s.max_steps = max_steps;
    s.error_control = velquor::ErrorControl::step_scaled;
    const auto r = velquor::integrate([&f](T x, const T* y, T* dydx) { f(x, y, dydx); }, o.y, static_cast<T>(chain_x1),
                                      static_cast<T>(chain_x2), s);
    o.nok = r.nok;
    o.nbad = r.nbad;
    o.calls = r.nfev;
    o.reached = r.reached();
    return o;
}

// The core's driver with the system s (a core::System or a plain callable),
// set up as velquor::integrate sets it up for these settings.
template <class T, class S>
Outcome<T> run_core(const S& s, int n) {
    const velquor::WorkingEnvironment environment;
    Outcome<T> o;
    std::vector<T> block(static_cast<std::size_t>(n) * velquor::core::DriveVectors<T>::count);
    const auto x1 = static_cast<T>(chain_x1);
    const auto x2 = static_cast<T>(chain_x2);
    velquor::core::Problem<T, S> p{
        s, n, x1, x2, tolerance_of<T>(), velquor::core::first_step(x1, x2, T(chain_h0)), T(0), max_steps};
    auto v = velquor::core::DriveVectors<T>::in(block.data(), n);
    const std::vector<T> start = chain_start<T>(n);
    std::copy(start.begin(), start.end(), v.y);
    velquor::core::NoTrace trace;
    velquor::core::NoObserver observer;
    velquor::core::NoSamples samples;
    const auto r = velquor::core::drive(p, v, trace, observer, samples);
    o.y.assign(r.y, r.y + n);
    o.nok = r.nok;
    o.nbad = r.nbad;
    o.calls = r.evaluations;
    o.reached = r.status == velquor::core::DriveStatus::reached;
    return o;
}

template <class T>
void call_chain(void* context, T x, const T* y, T* dydx) {
    (*static_cast<const Chain<T>*>(context))(x, y, dydx);
}

template <class T>
Outcome<T> run_core_pointer(const Chain<T>& f, int n) {
    const velquor::core::System<T> s{const_cast<Chain<T>*>(&f), &call_chain<T>};
    return run_core<T>(s, n);
}

template <class T>
Outcome<T> run_core_inline(const Chain<T>& f, int n) {
    return run_core<T>(f, n);
}

template <class T>
Outcome<T> run_odeint(const Chain<T>& f, int n) {
    using State = std::vector<T>;
    Outcome<T> o;
    auto system = [&f, &o](const State& y, State& dydx, T x) {
        ++o.calls;
        f(x, y.data(), dydx.data());
    };
    const T tol = tolerance_of<T>();
    auto stepper =
        odeint::make_controlled(static_cast<T>(absolute_share) * tol, tol, odeint::runge_kutta_cash_karp54<State, T>());
    o.y = chain_start<T>(n);
    auto x = static_cast<T>(chain_x1);
    auto h = static_cast<T>(chain_h0);
    const auto end = static_cast<T>(chain_x2);
    long trials = 0;
    while (x < end && trials < max_steps) {
        if (x + h > end) {
            h = end - x;
        }
        ++trials;
        if (stepper.try_step(system, o.y, x, h) == odeint::success) {
            ++o.nok;
        }
    }
    o.reached = x >= end;
    return o;
}

enum Peer { integrate, core_pointer, core_inline, odeint_peer, peers };
constexpr std::array<const char*, peers> peer_names = {"integrate", "core_pointer", "core_inline", "odeint"};

template <class T>
Outcome<T> run(int peer, const Chain<T>& f, int n) {
    switch (peer) {
        case integrate:
            return run_integrate(f, n);
        case core_pointer:
            return run_core_pointer(f, n);
        case core_inline:
            return run_core_inline(f, n);
        default:
            return run_odeint(f, n);
    }
}

template <class T>
bool same(const Outcome<T>& a, const Outcome<T>& b) {
    return a.nok == b.nok && a.nbad == b.nbad && a.calls == b.calls && a.reached == b.reached &&
           a.y.size() == b.y.size() && std::memcmp(a.y.data(), b.y.data(), a.y.size() * sizeof(T)) == 0;
}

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

template <class T>
void rounds(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Chain<T> f(n);
    const Outcome<T> reference = run_integrate(f, n);
    if (!same(reference, run_core_pointer(f, n)) || !same(reference, run_core_inline(f, n))) {
        std::fprintf(stderr, "inline_bench: the peers' bits differ at n = %d\n", n);
        std::exit(1);
    }
    std::array<std::vector<double>, peers> seconds;
    int round = 0;
    for ([[maybe_unused]] auto _ : state) {
        std::array<double, peers> t{};
        for (int k = 0; k < peers; ++k) {
            const int peer = (k + round) % peers;
            const double t0 = thread_seconds();
            benchmark::DoNotOptimize(run(peer, f, n));
            t[static_cast<std::size_t>(peer)] = thread_seconds() - t0;
        }
        for (std::size_t k = 0; k < peers; ++k) {
            seconds[k].push_back(t[k]);
        }
        state.SetIterationTime(t[core_inline]);
        ++round;
    }
    const auto ratio = [&](Peer a, Peer b) {
        std::vector<double> r;
        for (std::size_t j = 0; j < seconds[a].size(); ++j) {
            r.push_back(seconds[a][j] / seconds[b][j]);
        }
        return median(r);
    };
    for (std::size_t k = 0; k < peers; ++k) {
        state.counters[std::string(peer_names[k]) + "_us"] = 1e6 * median(seconds[k]);
    }
    state.counters["steps"] = reference.nok + reference.nbad;
    state.counters["inline_over_integrate"] = ratio(core_inline, integrate);
    state.counters["inline_over_pointer"] = ratio(core_inline, core_pointer);
    state.counters["pointer_over_integrate"] = ratio(core_pointer, integrate);
    state.counters["integrate_over_odeint"] = ratio(integrate, odeint_peer);
    state.counters["inline_over_odeint"] = ratio(core_inline, odeint_peer);
}

// Rounds per size: about a second of each on this kind of machine.
struct Case {
    const char* name;
    void (*run)(benchmark::State&);
    int n;
    int rounds;
};

}  // namespace

int main(int argc, char** argv) {
    const Case cases[] = {
        {"float/chain", rounds<float>, 2, 301}, {"double/chain", rounds<double>, 2, 301},
        {"float/chain", rounds<float>, 8, 151}, {"double/chain", rounds<double>, 8, 151},
        {"float/chain", rounds<float>, 32, 61}, {"double/chain", rounds<double>, 32, 61},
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
