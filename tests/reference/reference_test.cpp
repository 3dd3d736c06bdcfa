// The integrator against a second implementation of its algorithm, written
// out literally in plain C style: every expression in long double, an
// explicit cast to float at every store, the text by snprintf. rkck, rkstep
// and ODESolve must agree with it bit for bit in every result and byte for
// byte in every line they print, over several systems and a few hundred
// parameter sets drawn from a fixed seed. Where the library uses its software
// extended type this compares that type with the hardware one on the whole
// integrator.
//
// Only valid calls are made: the library's checks of a caller's errors have
// their own tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <velquor/ODESolver.h>
#include <velquor/velquor.hpp>

#include "core/Trial.h"       // the trial of a double state
#include "numeric/Checked.h"  // to choose the library's evaluation of the formulas
#include "reference_cases.h"

namespace {

// The systems and the drawing of the cases, shared with tests/numeric/power/.
using namespace reference_cases;  // NOLINT(google-build-using-namespace)

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// ---------------------------------------------------------------------------
// The reference: the algorithm as written, nothing shared with the library
// but the DerivFunc type.

// The tableau. Each constant is one IEEE single division of two exact
// integers, hence the float nearest to its fraction (checked below).
constexpr float a2 = 1.0F / 5.0F;
constexpr float a3 = 3.0F / 10.0F;
constexpr float a4 = 3.0F / 5.0F;
constexpr float a5 = 1.0F;
constexpr float a6 = 7.0F / 8.0F;
constexpr float b21 = 1.0F / 5.0F;
constexpr float b31 = 3.0F / 40.0F;
constexpr float b32 = 9.0F / 40.0F;
constexpr float b41 = 3.0F / 10.0F;
constexpr float b42 = -9.0F / 10.0F;
constexpr float b43 = 6.0F / 5.0F;
constexpr float b51 = -11.0F / 54.0F;
constexpr float b52 = 5.0F / 2.0F;
constexpr float b53 = -70.0F / 27.0F;
constexpr float b54 = 35.0F / 27.0F;
constexpr float b61 = 1631.0F / 55296.0F;
constexpr float b62 = 175.0F / 512.0F;
constexpr float b63 = 575.0F / 13824.0F;
constexpr float b64 = 44275.0F / 110592.0F;
constexpr float b65 = 253.0F / 4096.0F;
constexpr float c1 = 37.0F / 378.0F;
constexpr float c3 = 250.0F / 621.0F;
constexpr float c4 = 125.0F / 594.0F;
constexpr float c6 = 512.0F / 1771.0F;
constexpr float e5_value = -277.0F / 14336.0F;  // -0.019321987

// The fourth-order weights that the error weights subtract, as doubles.
constexpr double d1 = 0.10217737268518519;  // 2825/27648
constexpr double d3 = 0.38390790343915343;  // 18575/48384
constexpr double d4 = 0.24459273726851852;  // 13525/55296
constexpr double d6 = 0.25;                 // 1/4

// Step control and driver constants, all double.
constexpr double safety = 0.9;
constexpr double shrink_exp = -0.25;
constexpr double min_shrink = 0.1;
constexpr double grow_exp = -0.2;
constexpr double grow_threshold = 1.98e-4;
constexpr double max_grow = 5.0;
constexpr int max_steps = 10000;
constexpr double scale_floor = 1e-30;

// printf into a string.
[[gnu::format(printf, 2, 3)]] void appendf(std::string& s, const char* format, ...) {
    char buf[512];
    va_list args;
    va_start(args, format);
    const int len = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    if (len >= 0 && static_cast<size_t>(len) < sizeof buf) {
        s += buf;
    } else {
        s += "<line too long>";
    }
}

void ref_errweights(float* e1, float* e3, float* e4, float* e5, float* e6) {
    *e1 = (float)((L)c1 - (L)d1);
    *e3 = (float)((L)c3 - (L)d3);
    *e4 = (float)((L)c4 - (L)d4);
    *e5 = e5_value;
    *e6 = (float)((L)c6 - (L)d6);
}

void ref_rkck(const float* y, const float* dydx, int n, float x, float h, float* yout, float* yerr, DerivFunc rhs) {
    float e1 = 0;
    float e3 = 0;
    float e4 = 0;
    float e5 = 0;
    float e6 = 0;
    ref_errweights(&e1, &e3, &e4, &e5, &e6);
    std::vector<float> ystage(n);
    std::vector<float> k2(n);
    std::vector<float> k3(n);
    std::vector<float> k4(n);
    std::vector<float> k5(n);
    std::vector<float> k6(n);
    int i = 0;
    for (i = 0; i < n; i++) {
        ystage[i] = (float)((L)y[i] + ((L)b21 * (L)h) * (L)dydx[i]);
    }
    rhs((float)((L)x + (L)a2 * (L)h), ystage.data(), k2.data());
    for (i = 0; i < n; i++) {
        ystage[i] = (float)((L)y[i] + (L)h * ((L)b31 * (L)dydx[i] + (L)b32 * (L)k2[i]));
    }
    rhs((float)((L)x + (L)a3 * (L)h), ystage.data(), k3.data());
    for (i = 0; i < n; i++) {
        ystage[i] = (float)((L)y[i] + (L)h * ((L)b41 * (L)dydx[i] + (L)b42 * (L)k2[i] + (L)b43 * (L)k3[i]));
    }
    rhs((float)((L)x + (L)a4 * (L)h), ystage.data(), k4.data());
    for (i = 0; i < n; i++) {
        ystage[i] =
            (float)((L)y[i] + (L)h * ((L)b51 * (L)dydx[i] + (L)b52 * (L)k2[i] + (L)b53 * (L)k3[i] + (L)b54 * (L)k4[i]));
    }
    rhs((float)((L)x + (L)a5 * (L)h), ystage.data(), k5.data());
    for (i = 0; i < n; i++) {
        ystage[i] = (float)((L)y[i] + (L)h * ((L)b61 * (L)dydx[i] + (L)b62 * (L)k2[i] + (L)b63 * (L)k3[i] +
                                              (L)b64 * (L)k4[i] + (L)b65 * (L)k5[i]));
    }
    rhs((float)((L)x + (L)a6 * (L)h), ystage.data(), k6.data());
    for (i = 0; i < n; i++) {
        yout[i] =
            (float)((L)y[i] + (L)h * ((L)c1 * (L)dydx[i] + (L)c3 * (L)k3[i] + (L)c4 * (L)k4[i] + (L)c6 * (L)k6[i]));
    }
    for (i = 0; i < n; i++) {
        yerr[i] = (float)((L)h * ((L)e1 * (L)dydx[i] + (L)e3 * (L)k3[i] + (L)e4 * (L)k4[i] + (L)e5 * (L)k5[i] +
                                  (L)e6 * (L)k6[i]));
    }
}

// Standard output goes to out, standard error to err.
int ref_rkstep(float* y, const float* dydx, int n, float* x, float h, float tol, const float* yscale, float* hdid,
               float* hnext, DerivFunc rhs, std::string& out, std::string& err) {
    std::vector<float> ynew(n);
    std::vector<float> yerr(n);
    float errmax = 0;
    float r = 0;
    float candidate = 0;
    float floor = 0;
    float hnew = 0;
    float xnew = 0;
    int i = 0;
    for (;;) {
        ref_rkck(y, dydx, n, *x, h, ynew.data(), yerr.data(), rhs);
        errmax = 0;
        for (i = 0; i < n; i++) {
            r = (float)fabsl((L)yerr[i] / (L)yscale[i]);
            if (r > errmax) {
                errmax = r;
            }
        }
        // The library's rule beyond the algorithm: a trial whose error
        // estimate or new state is not finite has an unknown error, which is
        // taken as infinite (rejected with the largest shrink), where the
        // algorithm as written would let a NaN error pass.
        for (i = 0; i < n; i++) {
            if (!std::isfinite(yerr[i]) || !std::isfinite(ynew[i])) {
                errmax = INFINITY;
            }
        }
        appendf(out, "errmax: %f\n", (double)errmax);
        errmax = (float)((L)errmax / (L)tol);
        if (errmax <= 1) {
            break;
        }
        candidate = (float)((L)safety * (L)h * (L)pow((double)errmax, shrink_exp));
        floor = (float)((L)min_shrink * (L)h);
        hnew = candidate >= floor ? candidate : floor;
        xnew = (float)((L)*x + (L)hnew);
        // The library's rule beyond the algorithm: a rejection that does not
        // make |h| strictly smaller (the smallest subnormal, which rounding
        // gives back; a step that is not finite) underflows, where the
        // algorithm as written would try the same step for ever.
        const bool smaller = fabsl((L)hnew) < fabsl((L)h);
        h = hnew;
        if (!smaller || xnew == *x) {
            err += "underflow in rkstep\n";
            return 1;
        }
    }
    if ((double)errmax > grow_threshold) {
        *hnext = (float)((L)safety * (L)h * (L)pow((double)errmax, grow_exp));
    } else {
        *hnext = (float)((L)max_grow * (L)h);
    }
    *hdid = h;
    *x = (float)((L)*x + (L)h);
    for (i = 0; i < n; i++) {
        y[i] = ynew[i];
    }
    return 0;
}

void ref_copy(const float* from, int n, float* to) {
    for (int i = 0; i < n; i++) {
        to[i] = from[i];
    }
}

void ref_record(float x, const float* y, int n, float* xs, float** ys, int* nrec) {
    xs[*nrec] = x;
    for (int i = 0; i < n; i++) {
        ys[i][*nrec] = y[i];
    }
    *nrec = *nrec + 1;
}

// A literal transcription: one loop in the order of the algorithm.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
int ref_odesolve(float* ystate, int n, float x1, float x2, float tol, float hstart, float hmin, int* nok, int* nbad,
                 DerivFunc rhs, float* xs, float** ys, float dxsample, int* nrec, int maxrec, std::string& out,
                 std::string& err) {
    std::vector<float> yscale(n);
    std::vector<float> y(n);
    std::vector<float> dydx(n);
    *nrec = 0;
    *nbad = 0;
    *nok = 0;
    // The driver steps forward from x1: a first step that is not positive
    // is a caller's error (zero only ends an empty interval).
    if (hstart < 0 || (hstart == 0 && x2 > x1)) {
        err += "Invalid argument in ODESolve: hstart is not positive\n";
        return 1;
    }
    float x = x1;
    float h = hstart;
    // The first step is at most the interval.
    if ((L)hstart > (L)x2 - (L)x1) {
        h = (float)((L)x2 - (L)x1);
    }
    int i = 0;
    ref_copy(ystate, n, y.data());
    float xlast = 0;
    if (maxrec != 0) {
        xlast = (float)((L)x - (L)(2.0 * (double)dxsample));
    }
    for (int nstep = 1; nstep <= max_steps; nstep++) {
        appendf(out, "%d\n", nstep);
        rhs(x, y.data(), dydx.data());
        for (i = 0; i < n; i++) {
            yscale[i] = (float)(fabsl((L)y[i]) + fabsl((L)dydx[i] * (L)h) + (L)scale_floor);
        }
        if (maxrec > 0 && *nrec < maxrec - 1 && (L)x - (L)xlast >= (L)dxsample) {
            ref_record(x, y.data(), n, xs, ys, nrec);
            xlast = x;
        }
        if ((L)x + (L)h - (L)x2 > 0) {
            h = (float)((L)x2 - (L)x);
        }
        float hdid = 0;
        float hnext = 0;
        if (ref_rkstep(y.data(), dydx.data(), n, &x, h, tol, yscale.data(), &hdid, &hnext, rhs, out, err) != 0) {
            return 1;
        }
        appendf(out, "%f, ", (double)x);
        for (i = 0; i < n; i++) {
            appendf(out, "%f, ", (double)y[i]);
        }
        appendf(out, "\nhdid: %f hnext: %f x-x2: %f", (double)hdid, (double)hnext, (double)((L)x - (L)x2));
        appendf(out, "\n");
        if (hdid == h) {
            *nok = *nok + 1;
        } else {
            *nbad = *nbad + 1;
        }
        if ((L)x - (L)x2 >= 0) {
            ref_copy(y.data(), n, ystate);
            if (maxrec != 0) {
                ref_record(x, y.data(), n, xs, ys, nrec);
            }
            return 0;
        }
        if (hnext <= hmin) {
            out += "Step size below hmin in ODESolve\n";
            err += "Step size below hmin in ODESolve\n";
            return 1;
        }
        h = hnext;
    }
    out += "Too many steps in ODESolve\n";
    err += "Too many steps in ODESolve\n";
    return 1;
}

std::uint32_t bits(float v) {
    std::uint32_t b = 0;
    std::memcpy(&b, &v, sizeof b);
    return b;
}
std::uint64_t bits64(double v) {
    std::uint64_t b = 0;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// The first line where two texts differ, with both versions, or "".
std::string first_difference(const std::string& lib, const std::string& ref) {
    if (lib == ref) {
        return "";
    }
    size_t start = 0;
    int line = 1;
    for (;;) {
        const size_t lib_end = lib.find('\n', start);
        const size_t ref_end = ref.find('\n', start);
        const std::string lib_line = lib.substr(start, lib_end == std::string::npos ? lib_end : lib_end - start);
        const std::string ref_line = ref.substr(start, ref_end == std::string::npos ? ref_end : ref_end - start);
        if (lib_line != ref_line || lib_end != ref_end) {
            std::string where = "line " + std::to_string(line);
            where += ": library \"" + lib_line;
            where += "\", reference \"" + ref_line;
            return where + "\"";
        }
        start = lib_end + 1;
        ++line;
    }
}

// The first element whose bits differ, or "". Where the reference has a NaN
// (whose sign and payload its arithmetic passes on as the processor does),
// the library has the one quiet NaN, 0x7FC00000.
std::string first_bit_difference(const char* what, const float* lib, const float* ref, int count) {
    for (int i = 0; i < count; ++i) {
        const std::uint32_t expected = std::isnan(ref[i]) ? 0x7FC00000U : bits(ref[i]);
        if (bits(lib[i]) != expected) {
            char buf[160];
            std::snprintf(buf, sizeof buf, "%s[%d]: library %a (0x%08x), reference %a (0x%08x)", what, i,
                          static_cast<double>(lib[i]), bits(lib[i]), static_cast<double>(ref[i]), bits(ref[i]));
            return buf;
        }
    }
    return "";
}

// The extended type the library was built with, for the summary lines.
#ifdef VELQUOR_SOFT_EXTENDED
constexpr const char* library_type = "library on the software extended type";
#else
constexpr const char* library_type = "library on long double";
#endif

class Reference : public testing::Test {
protected:
    void SetUp() override {
        if (LDBL_MANT_DIG != 64) {
            GTEST_SKIP() << "the reference needs long double with a 64-bit significand (here " << LDBL_MANT_DIG
                         << " bits)";
        }
    }
};

// The routines with each evaluation of the float formulas forced in turn:
// the double evaluation with its bound (on the widest vectors, on AVX2 at
// most, and on the baseline vectors) and the Ext evaluation must give the
// same bits as the reference.
using velquor::core::ComponentPath;
class ReferenceEvaluation : public Reference, public testing::WithParamInterface<ComponentPath> {
protected:
    void SetUp() override {
        Reference::SetUp();
        velquor::core::component_path = GetParam();
        fallbacks_before_ = velquor::core::ext_fallbacks;
    }
    void TearDown() override { velquor::core::component_path = ComponentPath::automatic; }

    [[nodiscard]] static bool checked() {
        return GetParam() == ComponentPath::checked || GetParam() == ComponentPath::checked_avx2 ||
               GetParam() == ComponentPath::checked_baseline;
    }
    // Values the double evaluation handed to Ext since the test began.
    [[nodiscard]] long fallbacks() const { return velquor::core::ext_fallbacks - fallbacks_before_; }

private:
    long fallbacks_before_ = 0;
};

std::string path_name(const testing::TestParamInfo<ComponentPath>& info) {
    switch (info.param) {
        case ComponentPath::automatic:
            return "automatic";
        case ComponentPath::exact:
            return "exact";
        case ComponentPath::checked:
            return "checked";
        case ComponentPath::checked_avx2:
            return "checked_avx2";
        case ComponentPath::checked_baseline:
            return "checked_baseline";
    }
    return "unknown";
}

INSTANTIATE_TEST_SUITE_P(Evaluations, ReferenceEvaluation,
                         testing::Values(ComponentPath::automatic, ComponentPath::exact, ComponentPath::checked,
                                         ComponentPath::checked_avx2, ComponentPath::checked_baseline),
                         path_name);

// The reference's own constants: each tableau entry is the float nearest to
// its fraction, and the error weights have the bits the method's definition
// gives them (folding the fractions first would change all but e5).
TEST_F(Reference, ConstantsAreTheNearestFloatsAndTheErrorWeightsTheirBits) {
    const struct {
        const char* name;
        float value;
        long num;
        long den;
    } tableau[] = {
        // clang-format off
        {"a2", a2, 1, 5},            {"a3", a3, 3, 10},           {"a4", a4, 3, 5},            {"a5", a5, 1, 1},
        {"a6", a6, 7, 8},            {"b21", b21, 1, 5},          {"b31", b31, 3, 40},         {"b32", b32, 9, 40},
        {"b41", b41, 3, 10},         {"b42", b42, -9, 10},        {"b43", b43, 6, 5},          {"b51", b51, -11, 54},
        {"b52", b52, 5, 2},          {"b53", b53, -70, 27},       {"b54", b54, 35, 27},        {"b61", b61, 1631, 55296},
        {"b62", b62, 175, 512},      {"b63", b63, 575, 13824},    {"b64", b64, 44275, 110592}, {"b65", b65, 253, 4096},
        {"c1", c1, 37, 378},         {"c3", c3, 250, 621},        {"c4", c4, 125, 594},        {"c6", c6, 512, 1771},
        {"e5", e5_value, -277, 14336},
        // clang-format on
    };
    for (const auto& t : tableau) {
        // |value - num/den| <= ulp/2, as |value*den - num| <= ulp*den/2: every
        // term is exact with a 64-bit significand.
        const L ulp = (L)std::nextafter(std::fabs(t.value), INFINITY) - (L)std::fabs(t.value);
        const L miss = fabsl((L)t.value * (L)t.den - (L)t.num);
        EXPECT_LE(miss, ulp * (L)t.den / 2) << t.name;
    }
    float e1 = 0;
    float e3 = 0;
    float e4 = 0;
    float e5 = 0;
    float e6 = 0;
    ref_errweights(&e1, &e3, &e4, &e5, &e6);
    EXPECT_EQ(bits(e1), 0xBB8CB2CDU);
    EXPECT_EQ(bits(e3), 0x3C98EED6U);
    EXPECT_EQ(bits(e4), 0xBD0BE623U);
    EXPECT_EQ(bits(e5), 0xBC9E4925U);
    EXPECT_EQ(bits(e6), 0x3D2029A0U);
}

TEST_P(ReferenceEvaluation, RkckGivesTheSameBits) {
    Draw draw(20240611U);
    int compared = 0;
    for (const System& sys : systems) {
        for (int k = 0; k < 150; ++k) {
            float y[max_n] = {};
            float dydx[max_n] = {};
            const float x = draw.uniform(-5, 5);
            random_state(draw, sys.n, y);
            if (draw.unit() < 0.5) {
                sys.rhs(x, y, dydx);
            } else {
                random_state(draw, sys.n, dydx);
            }
            const float hs[] = {0.0F, 1e-30F, draw.decades(-7, 1), draw.decades(-7, 1), 1e30F};
            const float sign = draw.sign();
            const float h = sign * draw.pick(hs);

            float lib_out[max_n] = {};
            float lib_err[max_n] = {};
            float ref_out[max_n] = {};
            float ref_err[max_n] = {};
            rkck(y, dydx, sys.n, x, h, lib_out, lib_err, sys.rhs);
            ref_rkck(y, dydx, sys.n, x, h, ref_out, ref_err, sys.rhs);
            const std::string diff = first_bit_difference("yout", lib_out, ref_out, sys.n) +
                                     first_bit_difference("yerr", lib_err, ref_err, sys.n);
            EXPECT_EQ(diff, "") << sys.name << " x " << x << " h " << h << " y0 " << y[0] << " dydx0 " << dydx[0];
            ++compared;
        }
    }
    std::printf("rkck: %d calls compared (%s, %s evaluation, %ld values handed to Ext)\n", compared, library_type,
                path_name({GetParam(), 0}).c_str(), fallbacks());
    if (checked()) {
        EXPECT_GT(fallbacks(), 0) << "no value went the way of the fallback";
    }
}

TEST_P(ReferenceEvaluation, RkstepGivesTheSameBitsAndLines) {
    Draw draw(7U);
    constexpr float untouched = -123.25F;
    int compared = 0;
    int underflows = 0;
    for (const System& sys : systems) {
        for (int k = 0; k < 100; ++k) {
            float y[max_n] = {};
            float dydx[max_n] = {};
            float yscale[max_n] = {};
            const float xs[] = {0.0F, draw.uniform(-5, 5), draw.decades(3, 7)};
            const float x = draw.pick(xs);
            random_state(draw, sys.n, y);
            sys.rhs(x, y, dydx);
            const float hs[] = {0.0F, 1e-30F, 1e-44F, draw.decades(-7, 1), draw.decades(-3, 1), 10.0F};
            const float h = draw.pick(hs);
            const float tol = draw.decades(-7, -2);
            const bool driver_scale = draw.unit() < 0.7;
            for (int i = 0; i < sys.n; ++i) {
                yscale[i] = driver_scale ? (float)(fabsl((L)y[i]) + fabsl((L)dydx[i] * (L)h) + (L)scale_floor)
                                         : draw.decades(-6, 2);
            }

            float lib_y[max_n] = {};
            float ref_y[max_n] = {};
            std::memcpy(lib_y, y, sizeof y);
            std::memcpy(ref_y, y, sizeof y);
            float lib[3] = {x, untouched, untouched};  // x, hdid, hnext
            float ref[3] = {x, untouched, untouched};
            CaptureStdout();
            CaptureStderr();
            const int lib_result = rkstep(lib_y, dydx, sys.n, &lib[0], h, tol, yscale, &lib[1], &lib[2], sys.rhs);
            const std::string lib_out = GetCapturedStdout();
            const std::string lib_err = GetCapturedStderr();
            std::string ref_out;
            std::string ref_err;
            const int ref_result =
                ref_rkstep(ref_y, dydx, sys.n, &ref[0], h, tol, yscale, &ref[1], &ref[2], sys.rhs, ref_out, ref_err);

            SCOPED_TRACE(testing::Message() << sys.name << " x " << x << " h " << h << " tol " << tol << " y0 " << y[0]
                                            << " yscale0 " << yscale[0]);
            EXPECT_EQ(lib_result, ref_result);
            EXPECT_EQ(first_bit_difference("y", lib_y, ref_y, sys.n), "");
            EXPECT_EQ(first_bit_difference("x, hdid, hnext", lib, ref, 3), "");
            EXPECT_EQ(first_difference(lib_out, ref_out), "");
            EXPECT_EQ(lib_err, ref_err);
            ++compared;
            underflows += ref_result;
        }
    }
    // Steps of the smallest subnormal size from x = 0, whose error does not
    // fall with h, scaled so that the trial is rejected by a factor of 2 to 8:
    // the shrunk step rounds back to the same subnormal, which the library
    // reports as an underflow (the rule the reference models).
    for (const float excess : {2.0F, 4.0F, 8.0F}) {
        const float h = std::numeric_limits<float>::denorm_min();
        const float tol = 1e-3F;
        const float dydx[1] = {0.0F};
        const float yscale[1] = {(float)(2.0143404e-26L / ((L)excess * (L)tol))};  // |yerr| = 2.0143404e-26
        float lib_y[1] = {0.0F};
        float ref_y[1] = {0.0F};
        float lib[3] = {0.0F, untouched, untouched};
        float ref[3] = {0.0F, untouched, untouched};
        CaptureStdout();
        CaptureStderr();
        const int lib_result = rkstep(lib_y, dydx, 1, &lib[0], h, tol, yscale, &lib[1], &lib[2], switch_on);
        const std::string lib_out = GetCapturedStdout();
        const std::string lib_err = GetCapturedStderr();
        std::string ref_out;
        std::string ref_err;
        const int ref_result =
            ref_rkstep(ref_y, dydx, 1, &ref[0], h, tol, yscale, &ref[1], &ref[2], switch_on, ref_out, ref_err);
        SCOPED_TRACE(testing::Message() << "subnormal step, errmax " << excess << " times tol");
        EXPECT_EQ(std::count(ref_out.begin(), ref_out.end(), '\n'), 1);  // one trial
        EXPECT_EQ(ref_err, "underflow in rkstep\n");
        EXPECT_EQ(lib_result, ref_result);
        EXPECT_EQ(first_bit_difference("y", lib_y, ref_y, 1) + first_bit_difference("x, hdid, hnext", lib, ref, 3), "");
        EXPECT_EQ(first_difference(lib_out, ref_out), "");
        EXPECT_EQ(lib_err, ref_err);
        ++compared;
        underflows += ref_result;
    }
    std::printf("rkstep: %d calls compared, %d underflows among them (%s, %s evaluation, %ld values handed to Ext)\n",
                compared, underflows, library_type, path_name({GetParam(), 0}).c_str(), fallbacks());
}

// One ODESolve call, with guard entries after the storage to show that
// nothing is written beyond maxrec.
struct Outcome {
    static constexpr int guard = 3;
    static constexpr float unwritten = -7.5F;

    int result = -1;
    float state[max_n] = {};
    int nok = -1;
    int nbad = -1;
    int nrec = -1;
    std::vector<float> xs;
    std::vector<float> rows[max_n];
    std::string out;
    std::string err;

    Outcome(const System& sys, int maxrec) : xs(static_cast<size_t>(maxrec) + guard, unwritten) {
        std::memcpy(state, sys.y0, sizeof state);
        for (auto& row : rows) {
            row.assign(static_cast<size_t>(maxrec) + guard, unwritten);
        }
    }
    // The library's ODESolve on these inputs, its streams captured.
    void run_odesolve(const System& sys, const Params& p) {
        CaptureStdout();
        CaptureStderr();
        result = ODESolve(state, sys.n, p.x1, p.x2, p.tol, p.hstart, p.hmin, &nok, &nbad, sys.rhs, xs.data(), ys(),
                          p.dxsample, &nrec, p.maxrec);
        out = GetCapturedStdout();
        err = GetCapturedStderr();
    }
    float** ys() {
        for (int i = 0; i < max_n; ++i) {
            row_ptrs[i] = rows[i].data();
        }
        return row_ptrs;
    }

private:
    float* row_ptrs[max_n] = {};
};

std::string describe(const System& sys, const Params& p) {
    char buf[320];
    std::snprintf(buf, sizeof buf, "%s: x1 %a x2 %a tol %a hstart %a hmin %a dxsample %a maxrec %d (%g %g %g %g %g %g)",
                  sys.name, static_cast<double>(p.x1), static_cast<double>(p.x2), static_cast<double>(p.tol),
                  static_cast<double>(p.hstart), static_cast<double>(p.hmin), static_cast<double>(p.dxsample), p.maxrec,
                  static_cast<double>(p.x1), static_cast<double>(p.x2), static_cast<double>(p.tol),
                  static_cast<double>(p.hstart), static_cast<double>(p.hmin), static_cast<double>(p.dxsample));
    return buf;
}

TEST_P(ReferenceEvaluation, OdeSolveGivesTheSameBitsAndTrace) {
    Draw draw(1234567U);
    int compared = 0;
    int steps = 0;
    int reduced = 0;
    int with_nan = 0;
    int underflows = 0;
    int below_hmin = 0;
    int step_limit = 0;
    int invalid = 0;
    for (const System& sys : systems) {
        for (int k = 0; k < 60; ++k) {
            const Params p = draw_params(draw, sys);
            Outcome lib(sys, p.maxrec);
            Outcome ref(sys, p.maxrec);
            lib.run_odesolve(sys, p);
            ref.result =
                ref_odesolve(ref.state, sys.n, p.x1, p.x2, p.tol, p.hstart, p.hmin, &ref.nok, &ref.nbad, sys.rhs,
                             ref.xs.data(), ref.ys(), p.dxsample, &ref.nrec, p.maxrec, ref.out, ref.err);

            SCOPED_TRACE(describe(sys, p));
            EXPECT_EQ(first_difference(lib.out, ref.out), "");
            EXPECT_EQ(lib.err, ref.err);
            EXPECT_EQ(lib.result, ref.result);
            EXPECT_EQ(lib.nok, ref.nok);
            EXPECT_EQ(lib.nbad, ref.nbad);
            EXPECT_EQ(lib.nrec, ref.nrec);
            EXPECT_EQ(first_bit_difference("ystate", lib.state, ref.state, max_n), "");
            const int stored = p.maxrec + Outcome::guard;
            EXPECT_EQ(first_bit_difference("xs", lib.xs.data(), ref.xs.data(), stored), "");
            for (int i = 0; i < max_n; ++i) {
                EXPECT_EQ(first_bit_difference("ys row", lib.rows[i].data(), ref.rows[i].data(), stored), "") << i;
            }
            ++compared;
            steps += ref.nok + ref.nbad;
            underflows += static_cast<int>(ref.err == "underflow in rkstep\n");
            below_hmin += static_cast<int>(ref.err == "Step size below hmin in ODESolve\n");
            step_limit += static_cast<int>(ref.err == "Too many steps in ODESolve\n");
            invalid += static_cast<int>(ref.err.starts_with("Invalid argument"));
            reduced += static_cast<int>(ref.nbad > 0);
            with_nan += static_cast<int>(ref.out.find("nan") != std::string::npos);
        }
    }
    std::printf(
        "ODESolve: %d runs compared, %d steps; %d with a reduced step, %d with NaN in the trace; failures: %d "
        "underflow, %d below hmin, %d step limit, %d invalid first step (%s, %s evaluation, %ld "
        "values handed to Ext)\n",
        compared, steps, reduced, with_nan, underflows, below_hmin, step_limit, invalid, library_type,
        path_name({GetParam(), 0}).c_str(), fallbacks());
}

// The C++ interface against ODESolve on the same draws: for the same inputs
// the same bits of every result, the same samples and, with the trace on a
// stream, the same bytes, with the step's own scale and ODESolve's step
// limit. (Calls that ODESolve refuses, a zero first step, mean the automatic
// first step to the interface and are skipped.)
TEST(Interface, GivesTheBitsAndTraceOfOdeSolve) {
    Draw draw(1234567U);
    int compared = 0;
    int steps = 0;
    int failures = 0;
    for (const System& sys : systems) {
        for (int k = 0; k < 60; ++k) {
            const Params p = draw_params(draw, sys);
            Outcome lib(sys, p.maxrec);
            lib.run_odesolve(sys, p);
            if (lib.err.starts_with("Invalid argument")) {
                continue;
            }
            std::vector<float> y(sys.y0, sys.y0 + sys.n);
            velquor::Samples<float> samples(sys.n, p.maxrec, p.dxsample);
            std::FILE* trace = std::tmpfile();
            ASSERT_NE(trace, nullptr);
            const auto r = velquor::integrate(sys.rhs, y, p.x1, p.x2,
                                              {.tolerance = p.tol,
                                               .first_step = p.hstart,
                                               .hmin = p.hmin,
                                               .max_steps = 10000,
                                               .trace = trace,
                                               .samples = &samples,
                                               .error_control = velquor::ErrorControl::step_scaled});
            std::string text;
            std::rewind(trace);
            for (int c = std::fgetc(trace); c != EOF; c = std::fgetc(trace)) {
                text += static_cast<char>(c);
            }
            std::fclose(trace);

            SCOPED_TRACE(describe(sys, p));
            EXPECT_EQ(first_difference(text, lib.out), "");
            EXPECT_EQ(r.reached(), lib.result == 0);
            EXPECT_EQ(r.nok, lib.nok);
            EXPECT_EQ(r.nbad, lib.nbad);
            if (lib.result == 0) {
                EXPECT_EQ(first_bit_difference("state", y.data(), lib.state, sys.n), "");
            }
            ASSERT_EQ(samples.size(), lib.nrec);
            for (int j = 0; j < lib.nrec; ++j) {
                EXPECT_EQ(bits(samples.x(j)), bits(lib.xs[static_cast<std::size_t>(j)])) << j;
                for (int i = 0; i < sys.n; ++i) {
                    EXPECT_EQ(bits(samples.y(i, j)), bits(lib.rows[i][static_cast<std::size_t>(j)])) << i << ", " << j;
                }
            }
            ++compared;
            steps += r.nok + r.nbad;
            failures += static_cast<int>(!r.reached());
        }
    }
    std::printf("interface: %d runs compared with ODESolve, %d steps, %d failures among them\n", compared, steps,
                failures);
}

// ---------------------------------------------------------------------------
// The trial of a double state, against the same algorithm written out for
// double: every expression in long double, a cast to double at every store,
// each tableau constant one IEEE double division of two exact integers.

namespace in_double {

constexpr double a2 = 1.0 / 5.0;
constexpr double a3 = 3.0 / 10.0;
constexpr double a4 = 3.0 / 5.0;
constexpr double a5 = 1.0;
constexpr double a6 = 7.0 / 8.0;
constexpr double b21 = 1.0 / 5.0;
constexpr double b31 = 3.0 / 40.0;
constexpr double b32 = 9.0 / 40.0;
constexpr double b41 = 3.0 / 10.0;
constexpr double b42 = -9.0 / 10.0;
constexpr double b43 = 6.0 / 5.0;
constexpr double b51 = -11.0 / 54.0;
constexpr double b52 = 5.0 / 2.0;
constexpr double b53 = -70.0 / 27.0;
constexpr double b54 = 35.0 / 27.0;
constexpr double b61 = 1631.0 / 55296.0;
constexpr double b62 = 175.0 / 512.0;
constexpr double b63 = 575.0 / 13824.0;
constexpr double b64 = 44275.0 / 110592.0;
constexpr double b65 = 253.0 / 4096.0;
constexpr double c1 = 37.0 / 378.0;
constexpr double c3 = 250.0 / 621.0;
constexpr double c4 = 125.0 / 594.0;
constexpr double c6 = 512.0 / 1771.0;
constexpr double e5 = -277.0 / 14336.0;

using Rhs = void (*)(double x, const double* y, double* dydx);

void ref_rkck(const double* y, const double* dydx, int n, double x, double h, double* yout, double* yerr, Rhs rhs) {
    const auto e1 = (double)((L)c1 - (L)d1);
    const auto e3 = (double)((L)c3 - (L)d3);
    const auto e4 = (double)((L)c4 - (L)d4);
    const auto e6 = (double)((L)c6 - (L)d6);
    std::vector<double> ystage(n);
    std::vector<double> k2(n);
    std::vector<double> k3(n);
    std::vector<double> k4(n);
    std::vector<double> k5(n);
    std::vector<double> k6(n);
    int i = 0;
    for (i = 0; i < n; i++) {
        ystage[i] = (double)((L)y[i] + ((L)b21 * (L)h) * (L)dydx[i]);
    }
    rhs((double)((L)x + (L)a2 * (L)h), ystage.data(), k2.data());
    for (i = 0; i < n; i++) {
        ystage[i] = (double)((L)y[i] + (L)h * ((L)b31 * (L)dydx[i] + (L)b32 * (L)k2[i]));
    }
    rhs((double)((L)x + (L)a3 * (L)h), ystage.data(), k3.data());
    for (i = 0; i < n; i++) {
        ystage[i] = (double)((L)y[i] + (L)h * ((L)b41 * (L)dydx[i] + (L)b42 * (L)k2[i] + (L)b43 * (L)k3[i]));
    }
    rhs((double)((L)x + (L)a4 * (L)h), ystage.data(), k4.data());
    for (i = 0; i < n; i++) {
        ystage[i] = (double)((L)y[i] +
                             (L)h * ((L)b51 * (L)dydx[i] + (L)b52 * (L)k2[i] + (L)b53 * (L)k3[i] + (L)b54 * (L)k4[i]));
    }
    rhs((double)((L)x + (L)a5 * (L)h), ystage.data(), k5.data());
    for (i = 0; i < n; i++) {
        ystage[i] = (double)((L)y[i] + (L)h * ((L)b61 * (L)dydx[i] + (L)b62 * (L)k2[i] + (L)b63 * (L)k3[i] +
                                               (L)b64 * (L)k4[i] + (L)b65 * (L)k5[i]));
    }
    rhs((double)((L)x + (L)a6 * (L)h), ystage.data(), k6.data());
    for (i = 0; i < n; i++) {
        yout[i] =
            (double)((L)y[i] + (L)h * ((L)c1 * (L)dydx[i] + (L)c3 * (L)k3[i] + (L)c4 * (L)k4[i] + (L)c6 * (L)k6[i]));
    }
    for (i = 0; i < n; i++) {
        yerr[i] = (double)((L)h * ((L)e1 * (L)dydx[i] + (L)e3 * (L)k3[i] + (L)e4 * (L)k4[i] + (L)e5 * (L)k5[i] +
                                   (L)e6 * (L)k6[i]));
    }
}

// Systems of up to 100 equations (more than a block of components): a
// coupled linear one, a nonlinear one, and one whose derivative is tiny,
// so that the stages meet subnormal values.
constexpr int most = 100;
int equations = 0;
void coupled(double x, const double* y, double* dydx) {
    for (int i = 0; i < equations; ++i) {
        dydx[i] = -0.5 * y[i] + 0.25 * y[(i + 1) % equations] + 0.1 * x;
    }
}
void nonlinear(double /*x*/, const double* y, double* dydx) {
    for (int i = 0; i < equations; ++i) {
        dydx[i] = y[i] * y[(i + 1) % equations] - std::sin(y[i]);
    }
}
void tiny(double /*x*/, const double* y, double* dydx) {
    for (int i = 0; i < equations; ++i) {
        dydx[i] = 0x1p-1000 * y[i];
    }
}

std::string first_bit_difference(const char* what, const double* lib, const double* ref, int count) {
    for (int i = 0; i < count; ++i) {
        const bool same = std::isnan(ref[i]) ? std::isnan(lib[i]) : bits64(lib[i]) == bits64(ref[i]);
        if (!same) {
            char buf[160];
            std::snprintf(buf, sizeof buf, "%s[%d]: library %a, reference %a", what, i, lib[i], ref[i]);
            return buf;
        }
    }
    return "";
}

}  // namespace in_double

// The library's trial of a double state (the core's, which the interfaces
// call) against the reference, with each evaluation forced in turn.
TEST_P(ReferenceEvaluation, DoubleTrialsGiveTheSameBits) {
    std::mt19937_64 gen(20261224U);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    const in_double::Rhs systems[] = {in_double::coupled, in_double::nonlinear, in_double::tiny};
    int compared = 0;
    for (const int n : {1, 3, 70, in_double::most}) {
        in_double::equations = n;
        for (const in_double::Rhs rhs : systems) {
            for (int k = 0; k < 40; ++k) {
                std::vector<double> y(static_cast<std::size_t>(n));
                std::vector<double> dydx(static_cast<std::size_t>(n));
                for (double& v : y) {
                    v = std::ldexp(unit(gen), static_cast<int>(gen() % 20) - 10);
                }
                const double x = 5.0 * unit(gen);
                rhs(x, y.data(), dydx.data());
                const double hs[] = {0.0, 1e-300, std::ldexp(unit(gen), -static_cast<int>(gen() % 30)), 0.3, 1e300};
                const double h = hs[static_cast<std::size_t>(k) % std::size(hs)];

                std::vector<double> ref_out(y.size());
                std::vector<double> ref_err(y.size());
                in_double::ref_rkck(y.data(), dydx.data(), n, x, h, ref_out.data(), ref_err.data(), rhs);

                std::vector<double> work(5 * y.size());
                const auto v = [&](int j) { return work.data() + static_cast<std::size_t>(j) * y.size(); };
                const velquor::core::Stages<double> stages{v(0), v(1), v(2), v(3), v(4)};
                const velquor::core::System<double> f{reinterpret_cast<void*>(rhs),
                                                      [](void* c, double xs, const double* ys, double* d) {
                                                          reinterpret_cast<in_double::Rhs>(c)(xs, ys, d);
                                                      }};
                std::vector<double> lib_out(y.size());
                std::vector<double> lib_err(y.size());
                velquor::core::cash_karp_trial(
                    y.data(), dydx.data(), n, x, h, stages, f, [] {},
                    [&](int i, int /*slot*/, double yout, double yerr, auto& /*eval*/) {
                        lib_out[static_cast<std::size_t>(i)] = yout;
                        lib_err[static_cast<std::size_t>(i)] = yerr;
                    },
                    [](int /*start*/, int /*end*/) {});
                const std::string diff = in_double::first_bit_difference("yout", lib_out.data(), ref_out.data(), n) +
                                         in_double::first_bit_difference("yerr", lib_err.data(), ref_err.data(), n);
                EXPECT_EQ(diff, "") << "n " << n << " x " << x << " h " << h;
                ++compared;
            }
        }
    }
    std::printf("double trials: %d compared (%s, %s evaluation, %ld values handed to Ext)\n", compared, library_type,
                path_name({GetParam(), 0}).c_str(), fallbacks());
}

}  // namespace
