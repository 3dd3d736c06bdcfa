// The caller's floating-point environment: under flush to zero and denormals
// as zero, each rounding mode and a lowered x87 precision, every entry point
// gives the bits it gives under the default environment, on every evaluation
// path, and hands the caller's environment back, also when the system
// throws; the flags raised during a call stay raised unless the caller has
// enabled their trap.
#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <velquor/ODE.h>
#include <velquor/ODESolver.h>
#include <velquor/velquor.h>
#include <velquor/velquor.hpp>

#include "numeric/Checked.h"
#include "numeric/Environment.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#define TEST_X86 1
#else
#define TEST_X86 0
#endif

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using velquor::core::ComponentPath;
using velquor::core::ForcedPath;

std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// The environment as a caller may have set it, and its state to compare.
struct CallerEnvironment {
    const char* name;
    int rounding;
    bool flush_to_zero;       // FTZ and DAZ, as -ffast-math sets them
    std::uint16_t precision;  // x87 precision control: 3 is 64 bits, 2 is 53, 0 is 24
};

#if TEST_X86
constexpr std::uint32_t daz_ftz = 0x8040;
std::uint16_t x87_control() {
    std::uint16_t cw = 0;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    return cw;
}
void set_x87_control(std::uint16_t cw) { __asm__ volatile("fldcw %0" : : "m"(cw)); }
#endif

// Sets e; its destructor gives the test the default environment back.
class Set {
public:
    explicit Set(const CallerEnvironment& e) {
        std::fesetround(e.rounding);
#if TEST_X86
        if (e.flush_to_zero) {
            _mm_setcsr(_mm_getcsr() | daz_ftz);
        }
        set_x87_control(static_cast<std::uint16_t>((x87_control() & ~0x0300U) | (e.precision << 8U)));
#endif
        std::feclearexcept(FE_ALL_EXCEPT);
        control_ = control();
    }
    ~Set() {
        std::fesetenv(FE_DFL_ENV);
#if TEST_X86
        _mm_setcsr(0x1F80);
#endif
    }
    Set(const Set&) = delete;
    Set& operator=(const Set&) = delete;
    Set(Set&&) = delete;
    Set& operator=(Set&&) = delete;

    // Everything but the flags, as the caller set it.
    static std::uint64_t control() {
#if TEST_X86
        return (static_cast<std::uint64_t>(_mm_getcsr() & ~0x3FU) << 16U) | x87_control();
#else
        return static_cast<std::uint64_t>(std::fegetround());
#endif
    }
    [[nodiscard]] bool intact() const { return control() == control_; }

private:
    std::uint64_t control_ = 0;
};

const CallerEnvironment environments[] = {
    {"upward", FE_UPWARD, false, 3},          {"downward", FE_DOWNWARD, false, 3},
    {"toward zero", FE_TOWARDZERO, false, 3}, {"flush to zero", FE_TONEAREST, true, 3},
#if TEST_X86
    {"53-bit x87", FE_TONEAREST, false, 2},   {"24-bit x87, upward, flush to zero", FE_UPWARD, true, 0},
#endif
};

// Everything the entry points give for one set of inputs, as bits and text.
struct Results {
    std::vector<std::uint32_t> rkck;
    std::string rkstep;
    std::string odesolve;
    std::string interface;
    std::vector<std::uint64_t> interface_double;
    std::vector<int> fixed_run_counts;
    std::vector<std::uint32_t> c_interface;

    bool operator==(const Results&) const = default;
};

void oscillator(float x, float* y, float* dydx) {
    dydx[0] = y[1];
    dydx[1] = -y[0] - 0.1F * y[1] + 1e-39F * x;  // a subnormal term
}
template <class T>
void chain(T x, const T* y, T* dydx, int n) {
    for (int i = 0; i < n; ++i) {
        dydx[i] = static_cast<T>(-0.7) * y[i] + static_cast<T>(0.3) * y[(i + 1) % n] + static_cast<T>(0.01) * x;
    }
}

Results results_of(int n) {
    Results r;
    // rkck on the table: states from 1e-38 to 7, steps from 1e-3 to
    // 3.3, and a subnormal state whose step flushing would change.
    // (No arithmetic here: the caller's environment is in force.)
    constexpr int count = 5;
    const float states[count] = {1e-38F, 0x1p-130F, 1e-5F, 0.3F, 7.0F};
    const float steps[] = {1e-3F, 0x1.4p-123F, 0.1F, 3.3F};
    for (int first = 0; first < count; ++first) {
        for (const float h : steps) {
            std::vector<float> y(static_cast<std::size_t>(n));
            for (int i = 0; i < n; ++i) {
                y[static_cast<std::size_t>(i)] = states[(first + i) % count];
            }
            const std::vector<float> dydx(static_cast<std::size_t>(n), 1.0F);
            std::vector<float> yout(y.size());
            std::vector<float> yerr(y.size());
            static int size = 0;
            size = n;
            rkck(y.data(), dydx.data(), n, 0.5F, h, yout.data(), yerr.data(),
                 [](float x, float* yv, float* d) { chain(x, yv, d, size); });
            for (std::size_t i = 0; i < y.size(); ++i) {
                r.rkck.push_back(bits(yout[i]));
                r.rkck.push_back(bits(yerr[i]));
            }
        }
    }
    // rkstep and ODESolve with their traces.
    {
        float y[2] = {1.0F, 0.0F};
        float dydx[2] = {};
        oscillator(0.0F, y, dydx);
        const float yscale[2] = {1.0F, 1.0F};
        float x = 0.0F;
        float hdid = 0.0F;
        float hnext = 0.0F;
        CaptureStdout();
        rkstep(y, dydx, 2, &x, 2.0F, 1e-6F, yscale, &hdid, &hnext, oscillator);
        r.rkstep = GetCapturedStdout();
        char end[96];
        std::snprintf(end, sizeof end, "%a %a %a %a %a", static_cast<double>(x), static_cast<double>(y[0]),
                      static_cast<double>(y[1]), static_cast<double>(hdid), static_cast<double>(hnext));
        r.rkstep += end;
    }
    {
        // The program's fixed run.
        float y[2] = {1.0F, 10.0F};
        int nok = 0;
        int nbad = 0;
        int nrec = 0;
        CaptureStdout();
        ODESolve(y, 2, 0.0F, 100.0F, 1e-6F, 1.0F, 0.0F, &nok, &nbad, ODE_1, nullptr, nullptr, 0.5F, &nrec, 0);
        r.odesolve = GetCapturedStdout();
        r.fixed_run_counts = {nok, nbad};
    }
    // The C++ interface in float, traced, at n, and in double.
    {
        std::vector<float> y(static_cast<std::size_t>(n), 1.0F);
        velquor::Settings<float> s;
        s.trace_to = [&](std::string_view text) { r.interface.append(text); };
        velquor::integrate([&](float x, const float* yv, float* d) { chain(x, yv, d, n); }, y, 0.0F, 5.0F, s);
        std::vector<double> yd(static_cast<std::size_t>(n), 1.0);
        const auto rd = velquor::integrate([&](double x, const double* yv, double* d) { chain(x, yv, d, n); }, yd, 0.0,
                                           5.0, {.tolerance = 1e-10});
        for (const double v : yd) {
            r.interface_double.push_back(bits(v));
        }
        r.interface_double.push_back(static_cast<std::uint64_t>(rd.nok));
        // The C interface, whose settings are doubles rounded to float.
        std::vector<float> yc(static_cast<std::size_t>(n), 1.0F);
        velquor_settings cs = velquor_default_settings();
        cs.tolerance = 1e-7;
        cs.first_step = 0.3;
        const velquor_result rc = velquor_integrate_f(
            [](float x, const float* yv, float* d, void* size) { chain(x, yv, d, *static_cast<int*>(size)); }, &n, n,
            yc.data(), 0.0F, 5.0F, &cs, nullptr, nullptr);
        for (const float v : yc) {
            r.c_interface.push_back(bits(v));
        }
        r.c_interface.push_back(static_cast<std::uint32_t>(rc.nok));
    }
    return r;
}

TEST(Environment, EveryCallerEnvironmentGivesTheSameBitsAndIsRestored) {
    const struct {
        int n;
        ComponentPath path;
    } runs[] = {
        {8, ComponentPath::automatic},         {64, ComponentPath::automatic}, {8, ComponentPath::checked},
        {64, ComponentPath::checked_baseline}, {64, ComponentPath::exact},
    };
    for (const auto& run : runs) {
        const ForcedPath forced(run.path, true);
        const Results expected = results_of(run.n);
        for (const CallerEnvironment& e : environments) {
            const Set set(e);
            const Results got = results_of(run.n);
            EXPECT_TRUE(set.intact()) << e.name << ", n " << run.n;
            EXPECT_TRUE(got.rkck == expected.rkck) << e.name << ", n " << run.n;
            EXPECT_EQ(got.rkstep, expected.rkstep) << e.name << ", n " << run.n;
            EXPECT_TRUE(got.odesolve == expected.odesolve) << e.name << ", n " << run.n;
            // The published figures, which a double evaluation misses.
            EXPECT_EQ(got.fixed_run_counts, (std::vector<int>{326, 36})) << e.name << ", n " << run.n;
            EXPECT_TRUE(got.interface == expected.interface) << e.name << ", n " << run.n;
            EXPECT_EQ(got.interface_double, expected.interface_double) << e.name << ", n " << run.n;
            EXPECT_EQ(got.c_interface, expected.c_interface) << e.name << ", n " << run.n;
        }
    }
}

// The system runs in the working environment, and a throw from it gives the
// caller's back.
TEST(Environment, TheSystemRunsInTheWorkingOneAndAThrowRestoresTheCallers) {
    for (const CallerEnvironment& e : environments) {
        const Set set(e);
        std::vector<float> y = {1.0F, 0.0F};
        int rounding = -1;
        std::uint64_t control = 0;
        EXPECT_THROW(velquor::integrate(
                         [&](float, const float*, float*) {
                             rounding = std::fegetround();
                             control = Set::control();
                             throw std::runtime_error("no");
                         },
                         y, 0.0F, 1.0F),
                     std::runtime_error);
        EXPECT_TRUE(set.intact()) << e.name;
        EXPECT_EQ(rounding, FE_TONEAREST) << e.name;
#if TEST_X86
        EXPECT_EQ(control, (std::uint64_t{0x1F80} << 16U) | 0x037FU) << e.name;
#endif
    }
}

TEST(Environment, FlagsRaisedInACallStayRaisedUnlessTheirTrapIsEnabled) {
    const float y[2] = {1.0F, 0.0F};
    const float dydx[2] = {0.0F, -1.0F};
    float yout[2] = {};
    float yerr[2] = {};
    std::feclearexcept(FE_ALL_EXCEPT);
    rkck(y, dydx, 2, 0.0F, 0.1F, yout, yerr, oscillator);
    EXPECT_NE(std::fetestexcept(FE_INEXACT), 0);
#if TEST_X86 && defined(__GLIBC__)
    // With the trap of inexact and of invalid enabled, a call whose
    // arithmetic raises both neither traps nor leaves them raised.
    std::feclearexcept(FE_ALL_EXCEPT);
    std::feraiseexcept(FE_UNDERFLOW);
    feenableexcept(FE_INEXACT | FE_INVALID);
    const float nan_dydx[2] = {0.0F, std::numeric_limits<float>::quiet_NaN()};
    rkck(y, nan_dydx, 2, 0.0F, 0.1F, yout, yerr, oscillator);
    const int raised = std::fetestexcept(FE_ALL_EXCEPT);
    const int traps = fedisableexcept(FE_ALL_EXCEPT);
    EXPECT_EQ(raised, FE_UNDERFLOW);
    EXPECT_EQ(traps, FE_INEXACT | FE_INVALID);
    EXPECT_TRUE(std::isnan(yout[1]));
    std::feclearexcept(FE_ALL_EXCEPT);
#endif
}

}  // namespace
