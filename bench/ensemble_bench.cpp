// Ensembles against a loop of single calls, and their throughput against the
// number of threads.
//
// Lorenz members (sigma, rho, beta drawn per member around 10, 28, 8/3;
// initial states drawn around the attractor) in double, at rtol = atol =
// 1e-8, over a short interval [0, 0.1] ("small": a few dozen steps) and a
// long one [0, 10] ("large": a few thousand steps):
// - single: a loop over the members, one velquor::integrate each;
// - ensemble/threads:k: one velquor::ensemble over the same members on k
//   threads.
// Each reports members per second (members_per_second) and, for one thread,
// the time per member.
//
// Usage: velquor_ensemble_bench [Google Benchmark options]
#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>
#include <thread>
#include <vector>

#include <velquor/ensemble.hpp>
#include <velquor/velquor.hpp>

namespace {

constexpr int members = 1000;
constexpr double small_end = 0.1;
constexpr double large_end = 10.0;

void lorenz(double /*x*/, const double* y, double* dydx, const double* p) {
    dydx[0] = p[0] * (y[1] - y[0]);
    dydx[1] = y[0] * (p[1] - y[2]) - y[1];
    dydx[2] = y[0] * y[1] - p[2] * y[2];
}

struct Draws {
    std::vector<double> y;
    std::vector<double> params;
};

Draws draw_members() {
    std::uint64_t state = 7;
    const auto draw = [&](double lo, double hi) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return lo + (hi - lo) * static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    Draws d;
    for (int i = 0; i < members; ++i) {
        d.y.insert(d.y.end(), {draw(-10, 10), draw(-10, 10), draw(10, 30)});
        d.params.insert(d.params.end(), {draw(8, 12), draw(20, 35), draw(2, 3)});
    }
    return d;
}

const velquor::Settings<double> settings{.tolerance = 1e-8, .atol = 1e-8};

void report(benchmark::State& state) {
    state.counters["members_per_second"] = benchmark::Counter(members, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["time_per_member"] =
        benchmark::Counter(members, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void single(benchmark::State& state, double end) {
    const Draws d = draw_members();
    std::vector<double> y;
    for ([[maybe_unused]] auto _ : state) {
        y = d.y;
        for (std::size_t i = 0; i < static_cast<std::size_t>(members); ++i) {
            const double* p = d.params.data() + 3 * i;
            const auto r = velquor::integrate([p](double x, const double* yy, double* dydx) { lorenz(x, yy, dydx, p); },
                                              std::span<double>(y.data() + 3 * i, 3), 0.0, end, settings);
            benchmark::DoNotOptimize(r.nfev);
        }
    }
    report(state);
}

void ensemble(benchmark::State& state, double end) {
    const Draws d = draw_members();
    std::vector<double> y;
    const int threads = static_cast<int>(state.range(0));
    for ([[maybe_unused]] auto _ : state) {
        y = d.y;
        const auto r = velquor::ensemble(
            lorenz, velquor::Members<double>{.count = members, .n = 3, .y = y, .p = 3, .params = d.params}, 0.0, end,
            settings, threads);
        benchmark::DoNotOptimize(r.failed);
    }
    report(state);
}

void thread_counts(benchmark::internal::Benchmark* b) {
    const int hardware = static_cast<int>(std::max(std::thread::hardware_concurrency(), 1U));
    for (int k = 1; k < hardware; k *= 2) {
        b->Arg(k);
    }
    b->Arg(hardware);
    b->ArgName("threads")->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(single, small, small_end)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ensemble, small, small_end)->Apply(thread_counts);
BENCHMARK_CAPTURE(single, large, large_end)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ensemble, large, large_end)->Apply(thread_counts);

}  // namespace

BENCHMARK_MAIN();
