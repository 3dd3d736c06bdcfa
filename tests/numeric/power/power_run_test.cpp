// The step control's powers in real runs: the fixed run and every rkstep and
// ODESolve call of the reference test (tests/reference/reference_cases.h), run
// by the library once with the C library's pow and once with Power.h's
// correctly rounded powers.
//
// The hook: this program is linked with -Wl,--wrap for pow and for the two
// functions of Power.h, so every call the library makes to either passes
// through the wrappers below, which record the base and answer from the
// source chosen for the run. The library is not changed; whether its step
// control calls pow (now) or Power.h (later), the same bases are seen.
//
// - The fixed run prints the golden trace and results with either source.
// - The reference cases give the same bits and text with either source.
// - Every base met is correctly rounded by both functions (against MPFR, where
//   the build found it; otherwise that test reports a skip).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <velquor/ODE.h>
#include <velquor/ODESolver.h>
#include "numeric/Power.h"
#include "power_sample.h"
#include "reference_cases.h"
#include "support/text_files.h"

#ifdef VELQUOR_HAVE_MPFR
#include <mpfr.h>
#endif

// The originals, renamed by the linker (--wrap=SYMBOL makes SYMBOL mean
// __wrap_SYMBOL and __real_SYMBOL mean the original): the names are the
// linker's, hence reserved identifiers.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" double __real_pow(double x, double y);
extern "C" double __real__ZN7velquor19power_minus_quarterEf(float x);  // velquor::power_minus_quarter
extern "C" double __real__ZN7velquor17power_minus_fifthEf(float x);    // velquor::power_minus_fifth

namespace {

using power_sample::bits;

enum class Source { libc, exact };

// The hook's state: off outside the runs (then pow is only the C library's,
// as for the draws of the cases).
struct Hook {
    bool active = false;
    Source source = Source::libc;
    std::set<std::pair<std::uint32_t, bool>> bases;  // (float bits, fifth)
    long calls = 0;
    long shrink_calls = 0;
    long foreign = 0;  // calls with another exponent or a base that is not a float
} hook;

double answer(float x, bool fifth) {
    hook.bases.insert({bits(x), fifth});
    ++hook.calls;
    hook.shrink_calls += static_cast<long>(!fifth);
    if (hook.source == Source::libc) {
        return __real_pow(static_cast<double>(x), fifth ? -0.2 : -0.25);
    }
    return fifth ? __real__ZN7velquor17power_minus_fifthEf(x) : __real__ZN7velquor19power_minus_quarterEf(x);
}

}  // namespace

extern "C" double __wrap_pow(double x, double y) {
    if (!hook.active) {
        return __real_pow(x, y);
    }
    const auto base = static_cast<float>(x);
    if ((y != -0.25 && y != -0.2) || (static_cast<double>(base) != x && !std::isnan(x))) {
        ++hook.foreign;
        return __real_pow(x, y);
    }
    return answer(base, y == -0.2);
}

extern "C" double __wrap__ZN7velquor19power_minus_quarterEf(float x) {
    return hook.active ? answer(x, false) : __real__ZN7velquor19power_minus_quarterEf(x);
}

extern "C" double __wrap__ZN7velquor17power_minus_fifthEf(float x) {
    return hook.active ? answer(x, true) : __real__ZN7velquor17power_minus_fifthEf(x);
}
// NOLINTEND(bugprone-reserved-identifier)

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// Everything a call left behind: its text and the bits of its results.
struct Outcome {
    std::string out;
    std::string err;
    std::vector<std::uint32_t> result_bits;
    bool operator==(const Outcome&) const = default;
};

template <typename Call>
Outcome run(Source source, Call call) {
    hook.source = source;
    hook.active = true;
    CaptureStdout();
    CaptureStderr();
    Outcome o;
    call(o.result_bits);
    o.out = GetCapturedStdout();
    o.err = GetCapturedStderr();
    hook.active = false;
    return o;
}

void push(std::vector<std::uint32_t>& to, const float* v, int n) {
    for (int i = 0; i < n; ++i) {
        to.push_back(bits(v[i]));
    }
}

// The fixed run of the program (src/program/Velquor.cpp), in process: its standard
// output and results file as the program writes them.
struct FixedRun {
    Outcome outcome;
    std::string stdout_text;
    std::string results_csv;
    long calls = 0;
    long shrink_calls = 0;
};

FixedRun fixed_run(Source source) {
    constexpr int n = 2;
    constexpr int maxrec = 100;
    float state[n] = {1.0F, 10.0F};
    float xs[maxrec] = {};
    float rows[n][maxrec] = {};
    float* ys[n] = {rows[0], rows[1]};
    int nok = 0;
    int nbad = 0;
    int nrec = 0;
    const long calls_before = hook.calls;
    const long shrink_before = hook.shrink_calls;
    FixedRun r;
    r.outcome = run(source, [&](std::vector<std::uint32_t>& result) {
        ODESolve(state, n, 0.0F, 100.0F, 1e-6F, 1.0F, 0.0F, &nok, &nbad, ODE_1, xs, ys, 0.5F, &nrec, maxrec);
        push(result, state, n);
        push(result, xs, nrec);
        push(result, rows[0], nrec);
        push(result, rows[1], nrec);
    });
    r.calls = hook.calls - calls_before;
    r.shrink_calls = hook.shrink_calls - shrink_before;
    char line[200];
    std::snprintf(line, sizeof line, "nok: %d nbad: %d Total: %d", nok, nbad, nok + nbad);
    r.stdout_text = "initializing storage!\nmemory initialized!\n" + r.outcome.out + line;
    r.results_csv = "x, y[0], y[1]\n";
    for (int j = 0; j < nrec; ++j) {
        std::snprintf(line, sizeof line, "%f, %f, %f\n", static_cast<double>(xs[j]), static_cast<double>(rows[0][j]),
                      static_cast<double>(rows[1][j]));
        r.results_csv += line;
    }
    return r;
}

Outcome rkstep_run(Source source, const reference_cases::RkstepCase& c) {
    return run(source, [&](std::vector<std::uint32_t>& result) {
        float y[reference_cases::max_n];
        std::memcpy(y, c.y, sizeof y);
        float out[3] = {c.x, -123.25F, -123.25F};  // x, hdid, hnext
        const int status = rkstep(y, c.dydx, c.sys->n, &out[0], c.h, c.tol, c.yscale, &out[1], &out[2], c.sys->rhs);
        result.push_back(static_cast<std::uint32_t>(status));
        push(result, y, c.sys->n);
        push(result, out, 3);
    });
}

Outcome subnormal_step_run(Source source, const reference_cases::SubnormalStepCase& c) {
    return run(source, [&](std::vector<std::uint32_t>& result) {
        float y[1] = {0.0F};
        const float dydx[1] = {0.0F};
        const float yscale[1] = {c.yscale};
        float out[3] = {0.0F, -123.25F, -123.25F};
        const int status =
            rkstep(y, dydx, 1, &out[0], c.h, c.tol, yscale, &out[1], &out[2], reference_cases::switch_on);
        result.push_back(static_cast<std::uint32_t>(status));
        push(result, y, 1);
        push(result, out, 3);
    });
}

Outcome odesolve_run(Source source, const reference_cases::OdeSolveCase& c) {
    return run(source, [&](std::vector<std::uint32_t>& result) {
        const reference_cases::Params& p = c.p;
        const int n = c.sys->n;
        float state[reference_cases::max_n];
        std::memcpy(state, c.sys->y0, sizeof state);
        const auto size = static_cast<std::size_t>(p.maxrec) + 1;
        std::vector<float> xs(size, -7.5F);
        std::vector<std::vector<float>> rows(reference_cases::max_n, std::vector<float>(size, -7.5F));
        float* ys[reference_cases::max_n] = {rows[0].data(), rows[1].data(), rows[2].data()};
        int nok = -1;
        int nbad = -1;
        int nrec = -1;
        const int status = ODESolve(state, n, p.x1, p.x2, p.tol, p.hstart, p.hmin, &nok, &nbad, c.sys->rhs, xs.data(),
                                    ys, p.dxsample, &nrec, p.maxrec);
        for (const int v : {status, nok, nbad, nrec}) {
            result.push_back(static_cast<std::uint32_t>(v));
        }
        push(result, state, n);
        push(result, xs.data(), static_cast<int>(size));
        for (int i = 0; i < n; ++i) {
            push(result, rows[static_cast<std::size_t>(i)].data(), static_cast<int>(size));
        }
    });
}

// Every run once with each source (the first test to ask runs them).
struct Runs {
    FixedRun fixed[2];
    int reference_calls = 0;
    std::vector<std::string> reference_differences;
    long fixed_bases = 0;
};

const Runs& runs() {
    static const Runs r = [] {
        Runs all;
        all.fixed[0] = fixed_run(Source::libc);
        all.fixed[1] = fixed_run(Source::exact);
        all.fixed_bases = static_cast<long>(hook.bases.size());
        const auto compare = [&all](const std::string& what, const Outcome& libc, const Outcome& exact) {
            ++all.reference_calls;
            if (!(libc == exact)) {
                all.reference_differences.push_back(what);
            }
        };
        int k = 0;
        for (const auto& c : reference_cases::rkstep_cases()) {
            compare("rkstep case " + std::to_string(k++), rkstep_run(Source::libc, c), rkstep_run(Source::exact, c));
        }
        k = 0;
        for (const auto& c : reference_cases::subnormal_step_cases()) {
            compare("subnormal step " + std::to_string(k++), subnormal_step_run(Source::libc, c),
                    subnormal_step_run(Source::exact, c));
        }
        k = 0;
        for (const auto& c : reference_cases::odesolve_cases()) {
            compare("ODESolve case " + std::to_string(k++), odesolve_run(Source::libc, c),
                    odesolve_run(Source::exact, c));
        }
        return all;
    }();
    return r;
}

TEST(PowerRuns, FixedRunGivesTheGoldenFilesWithEitherPower) {
    const Runs& r = runs();
    const std::string golden_out = velquor_tests::read_file(GOLDEN_DIR "/fixed_run.out");
    const std::string golden_csv = velquor_tests::read_file(GOLDEN_DIR "/results.csv");
    ASSERT_FALSE(golden_out.empty());
    for (const FixedRun& f : r.fixed) {
        EXPECT_EQ(f.stdout_text, golden_out);
        EXPECT_EQ(f.results_csv, golden_csv);
        EXPECT_EQ(f.outcome.err, "");
        EXPECT_GT(f.calls, 0);
    }
    EXPECT_TRUE(r.fixed[0].outcome == r.fixed[1].outcome) << "the state or the samples differ in their bits";
    EXPECT_EQ(hook.foreign, 0);
    EXPECT_EQ(r.fixed[0].calls, r.fixed[1].calls);
    std::printf("fixed run: %ld calls of the step control's powers (%ld of x^-0.25), %ld distinct bases\n",
                r.fixed[0].calls, r.fixed[0].shrink_calls, r.fixed_bases);
}

TEST(PowerRuns, ReferenceCasesGiveTheSameResultsWithEitherPower) {
    const Runs& r = runs();
    std::string differences;
    for (const auto& d : r.reference_differences) {
        differences += d + "\n";
    }
    EXPECT_EQ(differences, "");
    // 100 rkstep and 60 ODESolve calls per system, and the subnormal steps.
    EXPECT_EQ(r.reference_calls, static_cast<int>(std::size(reference_cases::systems)) * (100 + 60) + 3);
    EXPECT_EQ(hook.foreign, 0);
    std::printf("reference cases: %d calls, each with pow and with Power.h: %zu differ\n", r.reference_calls,
                r.reference_differences.size());
}

#ifdef VELQUOR_HAVE_MPFR

TEST(PowerRuns, EveryBaseIsCorrectlyRounded) {
    runs();
    mpfr_t x;
    mpfr_t y;
    mpfr_t quarter;
    mpfr_t fifth;
    mpfr_init2(x, 24);
    mpfr_init2(y, 53);
    mpfr_init2(quarter, 53);
    mpfr_init2(fifth, 53);
    mpfr_set_d(quarter, -0.25, MPFR_RNDN);
    mpfr_set_d(fifth, -0.2, MPFR_RNDN);
    std::set<std::uint32_t> distinct;
    long libc_differs = 0;
    for (const auto& [u, used_fifth] : hook.bases) {
        distinct.insert(u);
        // Each base with the exponent it met in a run, and with the other.
        for (const bool e : {false, true}) {
            const float b = power_sample::from_bits(u);
            const double got = e ? velquor::power_minus_fifth(b) : velquor::power_minus_quarter(b);
            mpfr_set_flt(x, b, MPFR_RNDN);
            mpfr_pow(y, x, e ? fifth : quarter, MPFR_RNDN);
            if (mpfr_nan_p(y) != 0) {
                EXPECT_TRUE(std::isnan(got)) << std::hex << u;
                continue;
            }
            EXPECT_EQ(bits(got), bits(mpfr_get_d(y, MPFR_RNDN)))
                << std::hex << "x = 0x" << u << (e ? " ^-0.2" : " ^-0.25");
            if (e == used_fifth) {
                libc_differs +=
                    static_cast<long>(bits(std::pow(static_cast<double>(b), e ? -0.2 : -0.25)) != bits(got));
            }
        }
    }
    mpfr_clears(x, y, quarter, fifth, static_cast<mpfr_ptr>(nullptr));
    mpfr_free_cache();
    EXPECT_GT(distinct.size(), 10000U);
    std::printf(
        "%zu distinct bases (%zu with their exponent) from the runs, both powers against MPFR; the C "
        "library's pow differs on %ld of them\n",
        distinct.size(), hook.bases.size(), libc_differs);
}

#else

TEST(PowerRuns, EveryBaseIsCorrectlyRounded) {
    GTEST_SKIP() << "MPFR was not found when the build was configured (Debian libmpfr-dev)";
}

#endif

}  // namespace
