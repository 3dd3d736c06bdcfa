// The trace formatter against snprintf("%f") on values of the sizes a trace
// prints.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <vector>

#include "trace/FixedFormat.h"

namespace {

// Both benchmarks format the same 4096 values, which the fixed seed repeats for each call, so
// their item rates compare directly.
std::vector<double> trace_values() {
    std::mt19937 random(5);
    std::uniform_real_distribution<float> value(-20.0F, 20.0F);
    std::vector<double> values(4096);
    for (double& v : values) {
        // Drawn in float and then widened, so each double holds exactly a float's value.
        v = static_cast<double>(value(random));
    }
    return values;
}

void BM_format_fixed(benchmark::State& state) {
    const std::vector<double> values = trace_values();
    char text[velquor::fixed_max_chars];
    for ([[maybe_unused]] auto _ : state) {
        for (const double v : values) {
            benchmark::DoNotOptimize(velquor::format_fixed(v, text));
        }
        benchmark::ClobberMemory();
    }
    // One iteration formats the whole vector, so 1 / items_per_second is the time per value, not
    // per pass.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(values.size()));
}
BENCHMARK(BM_format_fixed);

void BM_snprintf(benchmark::State& state) {
    const std::vector<double> values = trace_values();
    // Room for "%f" of any finite double: the largest takes 309 digits, a point, 6 decimals, a
    // sign and the terminator, 318 in all.
    char text[400];
    for ([[maybe_unused]] auto _ : state) {
        for (const double v : values) {
            benchmark::DoNotOptimize(std::snprintf(text, sizeof text, "%f", v));
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(values.size()));
}
BENCHMARK(BM_snprintf);

}  // namespace
