// The step control's powers, velquor::power_minus_quarter and
// power_minus_fifth, against the C library's pow with the same exponents, on
// the bases the step control passes (errmax above 1 for the shrink, between
// the growth threshold and 1 for the growth) and on bases spread over every
// float. Throughput: independent calls over 4096 bases. Latency: each call's
// base depends on the result before it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "numeric/Power.h"

namespace {

// 4096 bases 2^u, u uniform in [lo, hi).
std::vector<float> bases(double lo, double hi) {
    std::mt19937 random(11);
    std::uniform_real_distribution<double> exponent(lo, hi);
    std::vector<float> values(4096);
    for (float& v : values) {
        v = static_cast<float>(std::exp2(exponent(random)));
    }
    return values;
}

// Shrink: errmax / tol above 1, up to 2^20; growth: 1.98e-4 < errmax <= 1;
// wide: every binade of the normal floats.
const std::vector<float>& shrink_bases() {
    static const std::vector<float> v = bases(0.0, 20.0);
    return v;
}
const std::vector<float>& grow_bases() {
    static const std::vector<float> v = bases(-12.3, 0.0);
    return v;
}
const std::vector<float>& wide_bases() {
    static const std::vector<float> v = bases(-126.0, 128.0);
    return v;
}

double libc_quarter(float x) { return std::pow(static_cast<double>(x), -0.25); }
double libc_fifth(float x) { return std::pow(static_cast<double>(x), -0.2); }

template <double (*F)(float)>
void throughput(benchmark::State& state, const std::vector<float>& values) {
    for ([[maybe_unused]] auto _ : state) {
        for (const float v : values) {
            benchmark::DoNotOptimize(F(v));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(values.size()));
}

template <double (*F)(float)>
void latency(benchmark::State& state, const std::vector<float>& values) {
    double last = 0.0;
    for ([[maybe_unused]] auto _ : state) {
        for (const float v : values) {
            // last * 0 is 0 (every result is finite), but the compiler must wait for it.
            last = F(v + static_cast<float>(last * 0.0));
        }
    }
    benchmark::DoNotOptimize(last);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(values.size()));
}

void BM_quarter_velquor(benchmark::State& s) { throughput<velquor::power_minus_quarter>(s, shrink_bases()); }
void BM_quarter_pow(benchmark::State& s) { throughput<libc_quarter>(s, shrink_bases()); }
void BM_fifth_velquor(benchmark::State& s) { throughput<velquor::power_minus_fifth>(s, grow_bases()); }
void BM_fifth_pow(benchmark::State& s) { throughput<libc_fifth>(s, grow_bases()); }
void BM_quarter_wide_velquor(benchmark::State& s) { throughput<velquor::power_minus_quarter>(s, wide_bases()); }
void BM_quarter_wide_pow(benchmark::State& s) { throughput<libc_quarter>(s, wide_bases()); }
void BM_fifth_wide_velquor(benchmark::State& s) { throughput<velquor::power_minus_fifth>(s, wide_bases()); }
void BM_fifth_wide_pow(benchmark::State& s) { throughput<libc_fifth>(s, wide_bases()); }
void BM_quarter_latency_velquor(benchmark::State& s) { latency<velquor::power_minus_quarter>(s, shrink_bases()); }
void BM_quarter_latency_pow(benchmark::State& s) { latency<libc_quarter>(s, shrink_bases()); }
void BM_fifth_latency_velquor(benchmark::State& s) { latency<velquor::power_minus_fifth>(s, grow_bases()); }
void BM_fifth_latency_pow(benchmark::State& s) { latency<libc_fifth>(s, grow_bases()); }

BENCHMARK(BM_quarter_velquor);
BENCHMARK(BM_quarter_pow);
BENCHMARK(BM_fifth_velquor);
BENCHMARK(BM_fifth_pow);
BENCHMARK(BM_quarter_wide_velquor);
BENCHMARK(BM_quarter_wide_pow);
BENCHMARK(BM_fifth_wide_velquor);
BENCHMARK(BM_fifth_wide_pow);
BENCHMARK(BM_quarter_latency_velquor);
BENCHMARK(BM_quarter_latency_pow);
BENCHMARK(BM_fifth_latency_velquor);
BENCHMARK(BM_fifth_latency_pow);

}  // namespace
