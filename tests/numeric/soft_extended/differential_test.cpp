// The software extended type against the x87 long double, bit for bit: every
// operation the integrator uses (+ - * /, comparisons, negation, absolute
// value, widening from float, double and integers, rounding to float and to
// double), on an edge set taken in all pairs and on millions of random
// operands of several shapes. NaN results are compared with their payloads.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "numeric/SoftExtended.h"

namespace {

using velquor::soft::Extended;

#if LDBL_MANT_DIG == 64

using Hard = long double;

struct Bits {
    std::uint16_t se;
    std::uint64_t m;
    bool operator==(const Bits&) const = default;
};

Bits bits(Hard h) {
    unsigned char raw[sizeof(Hard)] = {};
    std::memcpy(raw, &h, sizeof(Hard));
    Bits b{};
    std::memcpy(&b.m, raw, 8);
    std::memcpy(&b.se, raw + 8, 2);
    return b;
}
Bits bits(Extended s) { return {s.sign_exponent(), s.significand()}; }

Hard hard(std::uint16_t se, std::uint64_t m) {
    unsigned char raw[sizeof(Hard)] = {};
    std::memcpy(raw, &m, 8);
    std::memcpy(raw + 8, &se, 2);
    Hard h = 0;
    std::memcpy(&h, raw, sizeof(Hard));
    return h;
}
Extended soft(Hard h) {
    const Bits b = bits(h);
    return Extended::from_bits(b.se, b.m);
}

std::string show(Bits b) {
    std::ostringstream out;
    out << std::hex << b.se << ':' << b.m;
    return out.str();
}
std::string differing(Bits want, Bits got) {
    std::ostringstream out;
    out << "hardware " << show(want) << ", software " << show(got);
    return out.str();
}

// Mismatches by operation, with the first few operands kept for the report.
class Tally {
public:
    void check(const char* op, Hard a, Hard b, bool same, const std::string& detail = "") {
        ++checked_;
        if (!same) {
            if (failures_.size() < 10) {
                std::ostringstream out;
                out << op << "(" << show(bits(a)) << ", " << show(bits(b)) << ") " << detail;
                failures_.push_back(out.str());
            }
            ++mismatches_;
        }
    }
    void expect_none() const {
        std::string list;
        for (const std::string& f : failures_) {
            list += f + "\n";
        }
        EXPECT_EQ(mismatches_, 0U) << "of " << checked_ << " results; first:\n" << list;
    }
    [[nodiscard]] std::size_t checked() const { return checked_; }

private:
    std::size_t checked_ = 0;
    std::size_t mismatches_ = 0;
    std::vector<std::string> failures_;
};

// Operands pass through volatile so that the hardware computes every result
// at run time.
void check_pair(Tally& t, Hard a, Hard b) {
    const volatile Hard va = a;
    const volatile Hard vb = b;
    const Extended sa = soft(a);
    const Extended sb = soft(b);
    const Hard results[] = {va + vb, va - vb, va * vb, va / vb};
    const Extended soft_results[] = {sa + sb, sa - sb, sa * sb, sa / sb};
    const char* const names[] = {"add", "sub", "mul", "div"};
    for (int i = 0; i < 4; ++i) {
        const Bits want = bits(results[i]);
        const Bits got = bits(soft_results[i]);
        t.check(names[i], a, b, want == got, want == got ? "" : differing(want, got));
        // Every result also rounded to float and to double.
        const volatile Hard r = results[i];
        const auto f = static_cast<float>(r);
        const auto d = static_cast<double>(r);
        const auto sf = static_cast<float>(soft_results[i]);
        const auto sd = static_cast<double>(soft_results[i]);
        t.check("to_float", r, 0, std::bit_cast<std::uint32_t>(f) == std::bit_cast<std::uint32_t>(sf));
        t.check("to_double", r, 0, std::bit_cast<std::uint64_t>(d) == std::bit_cast<std::uint64_t>(sd));
    }
    const bool cmp_hard[] = {va == vb, va != vb, va<vb, va <= vb, va> vb, va >= vb};
    const bool cmp_soft[] = {sa == sb, sa != sb, sa<sb, sa <= sb, sa> sb, sa >= sb};
    for (int i = 0; i < 6; ++i) {
        t.check("compare", a, b, cmp_hard[i] == cmp_soft[i], cmp_hard[i] == cmp_soft[i] ? "" : std::to_string(i));
    }
}

void check_unary(Tally& t, Hard a) {
    const volatile Hard va = a;
    t.check("neg", a, 0, bits(-va) == bits(-soft(a)));
    t.check("abs", a, 0, bits(std::fabs(va)) == bits(velquor::soft::abs(soft(a))));
    const auto f = static_cast<float>(va);
    const auto sf = static_cast<float>(soft(a));
    const auto d = static_cast<double>(va);
    const auto sd = static_cast<double>(soft(a));
    t.check("to_float", a, 0, std::bit_cast<std::uint32_t>(f) == std::bit_cast<std::uint32_t>(sf));
    t.check("to_double", a, 0, std::bit_cast<std::uint64_t>(d) == std::bit_cast<std::uint64_t>(sd));
}

Hard ldexp2(Hard m, int e) { return std::ldexp(m, e); }

// Zeros, the float and double limits, the halfway points of float and double
// rounding (normal, subnormal and at the overflow threshold), extended
// extremes, infinities and NaNs of both kinds.
std::vector<Hard> edge_set() {
    const Hard f_ulp1 = ldexp2(1, -23);
    std::vector<Hard> base = {
        0.0L,
        1.0L,
        0.5L,
        3.0L,
        10.0L,
        0.1L,
        1.0L + ldexp2(1, -24),                   // float tie, to even (down)
        1.0L + 3 * ldexp2(1, -24),               // float tie, to even (up)
        1.0L + ldexp2(1, -24) + ldexp2(1, -63),  // just above a float tie
        1.0L + ldexp2(1, -24) - ldexp2(1, -64),  // just below a float tie
        1.0L + ldexp2(1, -53),                   // double tie
        1.0L + 3 * ldexp2(1, -53),
        1.0L + ldexp2(1, -63),  // last bit of the format
        1.0L - ldexp2(1, -64),
        2.0L - f_ulp1,
        std::numeric_limits<float>::denorm_min(),
        ldexp2(1, -150),      // half the smallest subnormal: to 0
        3 * ldexp2(1, -150),  // tie between subnormals: up
        ldexp2(1, -150) + ldexp2(1, -200),
        std::numeric_limits<float>::min() - std::numeric_limits<float>::denorm_min(),  // largest subnormal
        std::numeric_limits<float>::min(),
        std::numeric_limits<float>::min() - ldexp2(1, -150),  // rounds up to FLT_MIN
        std::numeric_limits<float>::max(),
        ldexp2(0x1FFFFFF, 103),                  // FLT_MAX + half ulp: to infinity
        ldexp2(0x1FFFFFF, 103) - ldexp2(1, 64),  // just below: to FLT_MAX
        ldexp2(1, 128),
        std::numeric_limits<double>::denorm_min(),
        ldexp2(1, -1075),
        std::numeric_limits<double>::min(),
        std::numeric_limits<double>::max(),
        ldexp2(1, 1024) - ldexp2(1, 970),  // DBL_MAX + half ulp: to infinity
        std::numeric_limits<Hard>::denorm_min(),
        std::numeric_limits<Hard>::min(),
        std::numeric_limits<Hard>::min() - std::numeric_limits<Hard>::denorm_min(),
        std::numeric_limits<Hard>::max(),
        ldexp2(1, 16000),
        ldexp2(1, -16000),
        std::numeric_limits<Hard>::infinity(),
    };
    std::vector<Hard> set;
    for (const Hard v : base) {
        set.push_back(v);
        set.push_back(-v);
    }
    // NaNs: quiet and signaling, either sign, two payloads.
    for (const std::uint16_t se : {std::uint16_t{0x7FFF}, std::uint16_t{0xFFFF}}) {
        for (const std::uint64_t m :
             {0xC000000000000000ULL, 0xC000000000000123ULL, 0x8000000000000001ULL, 0xA000000000000000ULL}) {
            set.push_back(hard(se, m));
        }
    }
    return set;
}

TEST(SoftExtended, MatchesTheHardwareOnEveryPairOfTheEdgeSet) {
    const std::vector<Hard> set = edge_set();
    Tally t;
    for (const Hard a : set) {
        check_unary(t, a);
        for (const Hard b : set) {
            check_pair(t, a, b);
        }
    }
    t.expect_none();
}

// Random operands of four shapes: any float, any double, any finite
// extended value (denormals included), and significands with long runs of
// equal bits, which make exact ties and deep cancellation frequent.
class RandomOperands {
public:
    Hard next(int shape) {
        switch (shape) {
            case 0: {
                const auto b = static_cast<std::uint32_t>(rng_());
                float f = 0;
                std::memcpy(&f, &b, sizeof f);
                return f;
            }
            case 1: {
                const std::uint64_t b = rng_();
                double d = 0;
                std::memcpy(&d, &b, sizeof d);
                return d;
            }
            case 2: {
                const std::uint64_t r = rng_();
                auto se = static_cast<std::uint16_t>(r & 0xFFFF);
                if ((se & 0x7FFF) == 0x7FFF) {
                    se = static_cast<std::uint16_t>(se - 1);
                }
                std::uint64_t m = rng_();
                m = (se & 0x7FFF) == 0 ? m >> 1 : m | (1ULL << 63);
                return hard(se, m);
            }
            default: {
                // Exponents near the float and double ranges, runs of bits.
                const int e = static_cast<int>(rng_() % 2400) - 1200;
                const std::uint64_t run = rng_() % 64;
                std::uint64_t m = (1ULL << 63) | (run == 0 ? 0 : (~0ULL >> (64 - run)));
                m ^= 1ULL << (rng_() % 63);
                const Hard v = std::ldexp(static_cast<Hard>(m), e - 63);
                return (rng_() & 1) != 0 ? -v : v;
            }
        }
    }
    // A value near v, for cancellation: v with a few low bits changed.
    Hard near(Hard v) {
        Bits b = bits(v);
        if ((b.se & 0x7FFF) == 0x7FFF) {
            return v;
        }
        b.m ^= rng_() & ((1ULL << (rng_() % 64)) - 1);
        if ((b.se & 0x7FFF) != 0) {
            b.m |= 1ULL << 63;
        } else {
            b.m &= ~(1ULL << 63);
        }
        return hard(b.se, b.m);
    }

private:
    std::mt19937_64 rng_{20240611};
};

TEST(SoftExtended, MatchesTheHardwareOnRandomOperands) {
    constexpr int pairs_per_shape = 250000;
    RandomOperands gen;
    Tally t;
    for (int shape = 0; shape < 4; ++shape) {
        for (int i = 0; i < pairs_per_shape; ++i) {
            const Hard a = gen.next(shape);
            const Hard b = (i % 4 == 0) ? gen.near(a) : gen.next(shape);
            check_unary(t, a);
            check_pair(t, a, b);
        }
    }
    t.expect_none();
    EXPECT_GT(t.checked(), 20'000'000U);
}

TEST(SoftExtended, WidensFloatsDoublesAndIntegersExactly) {
    std::mt19937_64 rng(7);
    Tally t;
    for (int i = 0; i < 200000; ++i) {
        const std::uint64_t r = rng();
        float f = 0;
        const auto fb = static_cast<std::uint32_t>(r);
        std::memcpy(&f, &fb, sizeof f);
        double d = 0;
        std::memcpy(&d, &r, sizeof d);
        const volatile float vf = f;
        const volatile double vd = d;
        const auto n = static_cast<long long>(r >> (r % 64));
        const volatile long long vn = (r & 1) != 0 ? -n : n;
        t.check("from_float", static_cast<Hard>(vf), 0, bits(static_cast<Hard>(vf)) == bits(Extended(f)));
        t.check("from_double", static_cast<Hard>(vd), 0, bits(static_cast<Hard>(vd)) == bits(Extended(d)));
        t.check("from_integer", static_cast<Hard>(vn), 0,
                bits(static_cast<Hard>(vn)) == bits(Extended(static_cast<long long>(vn))));
    }
    const long long extremes[] = {0, 1, -1, std::numeric_limits<long long>::max(),
                                  std::numeric_limits<long long>::min()};
    for (const long long n : extremes) {
        t.check("from_integer", static_cast<Hard>(n), 0, bits(static_cast<Hard>(n)) == bits(Extended(n)));
    }
    t.expect_none();
}

#else

TEST(SoftExtended, NeedsTheHardwareFormatToCompareWith) { GTEST_SKIP() << "long double is not the x87 format here"; }

#endif

}  // namespace
