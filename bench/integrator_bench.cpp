// rkck, rkstep and ODESolve on a linear system of n equations: n/2 copies
// of the damped oscillator of the fixed run, so that every n takes the same
// steps (362 over [0, 100]) and the cost per step shows how the work grows
// with n. The trace goes to /dev/null.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cfenv>
#include <vector>
#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

#include <velquor/ODESolver.h>
#include "numeric/Environment.h"
#include "numeric/Extended.h"
#include "quiet_stdout.h"

namespace {

int system_size = 2;  // n of linear_system; a DerivFunc knows its own n

void linear_system(float /*x*/, float* y, float* dydx) {
    constexpr velquor::Ext damping = -0.2;
    for (int i = 0; i + 1 < system_size; i += 2) {
        dydx[i] = y[i + 1];
        dydx[i + 1] = velquor::to_float(y[i + 1] * damping - y[i]);
    }
}

std::vector<float> initial_state(int n) {
    std::vector<float> y(static_cast<std::size_t>(n));
    for (int i = 0; i + 1 < n; i += 2) {
        y[static_cast<std::size_t>(i)] = 1.0F;
        y[static_cast<std::size_t>(i) + 1] = 10.0F;
    }
    return y;
}

void sizes(benchmark::internal::Benchmark* b) {
    for (const int n : {2, 32, 1024, 100000}) {
        b->Arg(n);
    }
}

void BM_rkck(benchmark::State& state) {
    const int n = system_size = static_cast<int>(state.range(0));
    std::vector<float> y = initial_state(n);  // a DerivFunc takes float*
    std::vector<float> dydx(y.size());
    std::vector<float> yout(y.size());
    std::vector<float> yerr(y.size());
    linear_system(0.0F, y.data(), dydx.data());
    for ([[maybe_unused]] auto _ : state) {
        rkck(y.data(), dydx.data(), n, 0.0F, 0.2F, yout.data(), yerr.data(), linear_system);
        benchmark::DoNotOptimize(yout.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_rkck)->Apply(sizes);

// One accepted step (a single trial) from the start of the fixed run; the
// state is put back (n floats copied) for every call.
void BM_rkstep(benchmark::State& state) {
    const int n = system_size = static_cast<int>(state.range(0));
    const std::vector<float> start = initial_state(n);
    std::vector<float> y = start;
    std::vector<float> dydx(y.size());
    std::vector<float> yscale(y.size(), 10.0F);
    linear_system(0.0F, y.data(), dydx.data());
    const QuietStdout quiet;
    for ([[maybe_unused]] auto _ : state) {
        float x = 0.0F;
        float hdid = 0.0F;
        float hnext = 0.0F;
        std::copy(start.begin(), start.end(), y.begin());
        rkstep(y.data(), dydx.data(), n, &x, 0.2F, 1e-6F, yscale.data(), &hdid, &hnext, linear_system);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_rkstep)->Apply(sizes);

// The fixed run with n equations. Every benchmark here counts its items as
// calls or steps, so that 1 / items_per_second is the time per call or step.
void BM_ODESolve(benchmark::State& state) {
    const int n = system_size = static_cast<int>(state.range(0));
    const std::vector<float> start = initial_state(n);
    int steps = 0;
    const QuietStdout quiet;
    for ([[maybe_unused]] auto _ : state) {
        std::vector<float> y = start;
        int nok = 0;
        int nbad = 0;
        int nrec = 0;
        ODESolve(y.data(), n, 0.0F, 100.0F, 1e-6F, 1.0F, 0.0F, &nok, &nbad, linear_system, nullptr, nullptr, 0.5F,
                 &nrec, 0);
        steps = nok + nbad;
    }
    state.SetItemsProcessed(state.iterations() * steps);
}
BENCHMARK(BM_ODESolve)->Apply(sizes)->Unit(benchmark::kMillisecond);

// What every entry point adds to a call: the caller's floating-point
// environment saved, the working one installed and the caller's given back,
// from the default environment (arg 0) and from one that rounds upward with
// flush to zero (arg 1), where both modes are set and reset. Compare with
// BM_rkck/2 of the same run.
void BM_WorkingEnvironment(benchmark::State& state) {
    if (state.range(0) != 0) {
        std::fesetround(FE_UPWARD);
#if defined(__x86_64__) || defined(__i386__)
        _mm_setcsr(_mm_getcsr() | 0x8040U);  // flush to zero, denormals are zero
#endif
    }
    for ([[maybe_unused]] auto _ : state) {
        const velquor::WorkingEnvironment environment;
        benchmark::ClobberMemory();
    }
    std::fesetenv(FE_DFL_ENV);
#if defined(__x86_64__) || defined(__i386__)
    _mm_setcsr(0x1F80U);
#endif
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WorkingEnvironment)->Arg(0)->Arg(1);

}  // namespace
