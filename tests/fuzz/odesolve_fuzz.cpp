// Fuzz target for ODESolve: the input chooses the parameters of one call and
// a small polynomial system, dy_i/dx = b_i + d_i x + sum_j A_ij y_j + c_i y_i^2,
// and every call is checked against the driver's contract:
//   - it returns, with result 0 or 1, after at most 10000 steps;
//   - nrec stays within 0 ... maxrec;
//   - the samples are in order of x, the interior ones at least dxsample
//     apart, and the storage beyond nrec is not touched;
//   - on success the last sample is the end point x2 (to within the
//     rounding of the last step) with the state there, and that state was
//     written back; on failure the state is untouched.
// Any byte string is a valid input: it is read from the front, and missing
// bytes read as zero. A parameter is either a plain value from a small
// range (most bytes) or, when its first byte has the top bit set, any float
// at all, infinities and NaN included.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include <velquor/ODESolver.h>
#include "numeric/Extended.h"

namespace {

using velquor::ext;
using velquor::Ext;
using velquor::to_float;

constexpr int max_equations = 4;
constexpr int max_steps = 10000;        // the driver's step limit
constexpr float untouched = -31337.0F;  // fill of the storage beyond nrec

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    float raw_float() {
        std::uint32_t bits = 0;
        for (int i = 0; i < 4; ++i) {
            bits = (bits << 8) | byte();
        }
        float v = 0.0F;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    // A plain value scale * (b - offset) from one byte, or any float.
    float value(float scale, int offset) {
        const std::uint8_t b = byte();
        if ((b & 0x80U) != 0) {
            return raw_float();
        }
        return scale * static_cast<float>(static_cast<int>(b) - offset);
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// The system of the current input; a DerivFunc has no context of its own.
struct System {
    int n = 0;
    float a[max_equations][max_equations] = {};
    float b[max_equations] = {};
    float c[max_equations] = {};
    float d[max_equations] = {};
} sys;

void polynomial(float x, float* y, float* dydx) {
    for (int i = 0; i < sys.n; ++i) {
        Ext sum = ext(sys.b[i]) + ext(sys.d[i]) * x + ext(sys.c[i]) * y[i] * y[i];
        for (int j = 0; j < sys.n; ++j) {
            sum += ext(sys.a[i][j]) * y[j];
        }
        dydx[i] = to_float(sum);
    }
}

void fail(const char* what) {
    std::fprintf(stderr, "odesolve_fuzz: invariant broken: %s\n", what);
    std::abort();
}

void check(bool ok, const char* what) {
    if (!ok) {
        fail(what);
    }
}

bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

bool same_state(const float* a, const float* b, int n) {
    for (int i = 0; i < n; ++i) {
        if (!same_bits(a[i], b[i])) {
            return false;
        }
    }
    return true;
}

// The end of a successful call is x2 up to the roundings of its last step:
// the step x2 - x is rounded to float, and so is x plus that step, so the
// end may pass x2 by an ulp of the step (at most 2 ulps of the larger of
// |x1| and |x2|). The fixed run ends exactly at x2.
bool reaches(float xend, float x1, float x2) {
    const float m = std::fmax(std::fabs(x1), std::fabs(x2));
    const Ext ulp = ext(std::nextafter(m, std::numeric_limits<float>::infinity())) - m;
    return xend >= x2 && xend - ext(x2) <= 2 * ulp;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;  // the step trace
    (void)quiet;

    Reader in(data, size);
    sys = System{};
    sys.n = in.byte() % (max_equations + 1);
    const float x1 = in.value(0.25F, 64);
    const float x2 = x1 + in.value(0.125F, 0);  // any float when raw, else x1 + 0 ... 15.875
    const std::uint8_t tol_byte = in.byte();
    const float tol = (tol_byte & 0x80U) != 0 ? in.raw_float() : std::pow(10.0F, -static_cast<float>(tol_byte % 13));
    const float hstart = in.value(0.0625F, 0);
    const float hmin = in.value(1.0F / 1024.0F, 16);
    const float dxsample = in.value(0.0625F, 0);
    const int maxrec = static_cast<int>(in.byte()) - 8;  // -8 ... 247
    float ystate[max_equations] = {};
    for (int i = 0; i < sys.n; ++i) {
        ystate[i] = in.value(0.25F, 64);
        sys.b[i] = in.value(0.125F, 64);
        sys.c[i] = in.value(1.0F / 64.0F, 64);
        sys.d[i] = in.value(0.125F, 64);
        for (int j = 0; j < sys.n; ++j) {
            sys.a[i][j] = in.value(0.125F, 64);
        }
    }
    float initial[max_equations];
    std::memcpy(initial, ystate, sizeof initial);

    // Storage of exactly maxrec entries per row, so that a write past the end
    // is caught by the address sanitizer; one spare entry when maxrec <= 0.
    const std::size_t capacity = maxrec > 0 ? static_cast<std::size_t>(maxrec) : 1;
    std::vector<float> xs(capacity, untouched);
    std::vector<std::vector<float>> rows(static_cast<std::size_t>(sys.n), std::vector<float>(capacity, untouched));
    float* ys[max_equations] = {};
    for (int i = 0; i < sys.n; ++i) {
        ys[i] = rows[static_cast<std::size_t>(i)].data();
    }

    int nok = -1;
    int nbad = -1;
    int nrec = -1;
    const int result = ODESolve(ystate, sys.n, x1, x2, tol, hstart, hmin, &nok, &nbad, polynomial, xs.data(), ys,
                                dxsample, &nrec, maxrec);

    check(result == 0 || result == 1, "result is 0 or 1");
    check(nok >= 0 && nbad >= 0 && nok + nbad <= max_steps, "0 <= nok + nbad <= 10000");
    check(nrec >= 0 && nrec <= (maxrec > 0 ? maxrec : 0), "0 <= nrec <= maxrec");
    const int recorded = nrec;
    const int interior = result == 0 && recorded > 0 ? recorded - 1 : recorded;
    for (int j = 1; j < interior; ++j) {
        check(xs[j] - ext(xs[j - 1]) >= dxsample, "interior samples at least dxsample apart");
        check(xs[j] >= xs[j - 1], "samples in increasing x");
    }
    if (recorded > interior && interior > 0) {
        check(xs[recorded - 1] >= xs[interior - 1], "the end point after the interior samples");
    }
    for (auto j = static_cast<std::size_t>(recorded); j < capacity; ++j) {
        check(same_bits(xs[j], untouched), "xs beyond nrec untouched");
        for (int i = 0; i < sys.n; ++i) {
            check(same_bits(ys[i][j], untouched), "ys beyond nrec untouched");
        }
    }
    if (result == 0) {
        if (maxrec > 0) {
            check(recorded >= 1, "success records the end point");
            check(reaches(xs[recorded - 1], x1, x2), "the last sample is at x2");
            for (int i = 0; i < sys.n; ++i) {
                check(same_bits(ys[i][recorded - 1], ystate[i]), "the last sample holds the final state");
            }
        }
    } else {
        check(same_state(initial, ystate, sys.n), "failure leaves the state untouched");
    }
    return 0;
}
