// The two powers of src/numeric/Power.cpp without a reference library: the special
// values of C's pow, the exact results, the digest of a fixed sample that
// every platform and compiler must reproduce (MPFR's values give it too, in
// power_mpfr_test.cpp), the fallback against the fast path, and the 64-bit
// products from 32-bit halves against the compiler's 128-bit integers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>

#include "numeric/Power.h"
#include "numeric/PowerDetail.h"
#include "power_sample.h"

namespace {

using power_sample::bits;
using power_sample::default_nan;
using power_sample::from_bits;
using power_sample::positive_infinity;
using power_sample::widened_nan;
using velquor::power_minus_fifth;
using velquor::power_minus_quarter;

// Both functions give bits for the pattern u.
void expect_both(std::uint32_t u, std::uint64_t want) {
    const float x = from_bits(u);
    EXPECT_EQ(bits(power_minus_quarter(x)), want) << std::hex << "x^-0.25, x = 0x" << u;
    EXPECT_EQ(bits(power_minus_fifth(x)), want) << std::hex << "x^-0.2, x = 0x" << u;
}

TEST(Power, ZerosGivePositiveInfinity) {
    expect_both(0x00000000U, positive_infinity);
    expect_both(0x80000000U, positive_infinity);
}

TEST(Power, InfinitiesGivePositiveZero) {
    expect_both(0x7F800000U, 0);
    expect_both(0xFF800000U, 0);
}

TEST(Power, NaNsGiveThemselvesWidenedAndQuiet) {
    for (const std::uint32_t u :
         {0x7FC00000U, 0x7F800001U, 0x7FBFFFFFU, 0x7FFFFFFFU, 0x7FA55AA5U, 0xFFC00000U, 0xFF800001U, 0xFFFFFFFFU}) {
        expect_both(u, widened_nan(u));
        // The same bits as the widening conversion of a quiet NaN gives.
        if ((u & 0x00400000U) != 0) {
            expect_both(u, bits(static_cast<double>(from_bits(u))));
        }
    }
}

TEST(Power, NegativeFiniteValuesGiveTheDefaultNaN) {
    for (const std::uint32_t u :
         {0x80000001U, 0x807FFFFFU, 0x80800000U, 0xBF800000U, 0xBF800001U, 0xC0000000U, 0xC2C80000U, 0xFF7FFFFFU}) {
        expect_both(u, default_nan);
    }
}

TEST(Power, OneGivesOne) { expect_both(0x3F800000U, bits(1.0)); }

// x = 2^(4k): x^-0.25 = 2^-k exactly, for every such float (subnormal ones
// included).
TEST(Power, QuarterIsExactOnTheFourthPowersOfTwo) {
    for (int k = -37; k <= 31; ++k) {
        const float x = std::ldexp(1.0F, 4 * k);
        ASSERT_NE(x, 0.0F);
        EXPECT_EQ(power_minus_quarter(x), std::ldexp(1.0, -k)) << "k = " << k;
    }
}

// Around the exact cases and 1, the results are ordered as the bases are
// (both powers decrease).
TEST(Power, ResultsDecreaseAcrossTheEdgeSet) {
    const float bases[] = {0x1p-149F, 0x1p-148F,      0x1.fffffcp-127F, 0x1p-126F,      0x1.fffffep-1F,
                           1.0F,      0x1.000002p+0F, 0x1p+4F,          0x1.000002p+4F, 0x1.fffffep+127F};
    for (std::size_t k = 1; k < std::size(bases); ++k) {
        EXPECT_GE(power_minus_quarter(bases[k - 1]), power_minus_quarter(bases[k])) << bases[k];
        EXPECT_GE(power_minus_fifth(bases[k - 1]), power_minus_fifth(bases[k])) << bases[k];
    }
}

// The digest of a fixed sample (about 520,000 bases and the edge set): the
// same on every processor and with every compiler and flag; power_mpfr_test
// shows that the correctly rounded values give it.
TEST(Power, SampleDigestIsTheCorrectlyRoundedOne) {
    const std::uint64_t digest = power_sample::digest_of_functions();
    EXPECT_EQ(digest, power_sample::sample_digest) << std::hex << "digest 0x" << digest;
    std::printf("digest of %zu bases, both powers: 0x%016llx\n", power_sample::digest_sample().size(),
                static_cast<unsigned long long>(digest));
}

// The fallback decides every base the way the fast path does where the fast
// path decides, on random bases and the edge set.
TEST(Power, FallbackAgreesWithTheFastPath) {
    std::mt19937 random(3);
    std::vector<std::uint32_t> sample = power_sample::edge_set();
    for (int k = 0; k < 20000; ++k) {
        sample.push_back(random() & 0x7FFFFFFFU);
    }
    int fallback_taken = 0;
    for (const std::uint32_t u : sample) {
        const float x = from_bits(u);
        velquor::power_detail::Detail d;
        velquor::power_detail::Detail forced;
        EXPECT_EQ(bits(velquor::power_detail::quarter(x, true, &forced)), bits(power_minus_quarter(x))) << u;
        EXPECT_TRUE(forced.decided) << u;
        EXPECT_EQ(bits(velquor::power_detail::quarter(x, false, &d)), bits(power_minus_quarter(x))) << u;
        fallback_taken += static_cast<int>(d.path == velquor::power_detail::Path::fallback);
        EXPECT_EQ(bits(velquor::power_detail::fifth(x, true, &forced)), bits(power_minus_fifth(x))) << u;
        EXPECT_TRUE(forced.decided) << u;
        EXPECT_EQ(bits(velquor::power_detail::fifth(x, false, &d)), bits(power_minus_fifth(x))) << u;
        fallback_taken += static_cast<int>(d.path == velquor::power_detail::Path::fallback);
    }
    std::printf("%zu bases, both powers: the fast path left %d to the fallback\n", sample.size(), fallback_taken);
}

// The product from 32-bit halves (the only one on 32-bit x86) against
// the compiler's 128-bit product, where there is one.
TEST(Power, ProductsFromHalvesAreExact) {
    std::mt19937_64 random(9);
    std::vector<std::uint64_t> words = {0,
                                        1,
                                        2,
                                        0xFFFFFFFFU,
                                        0x100000000U,
                                        0xFFFFFFFFFFFFFFFFU,
                                        0x8000000000000000U,
                                        0x7FFFFFFFFFFFFFFFU,
                                        0xFFFFFFFF00000000U,
                                        0x00000000FFFFFFFFU};
    for (int k = 0; k < 2000; ++k) {
        words.push_back(random());
        words.push_back(random() >> (random() % 64));
    }
    for (const std::uint64_t a : words) {
        for (std::size_t j = 0; j < words.size(); j += 37) {
            const std::uint64_t b = words[j];
            std::uint64_t hi = 0;
            std::uint64_t lo = 0;
            velquor::power_detail::multiply_halves(a, b, &hi, &lo);
#if defined(__SIZEOF_INT128__)
            __extension__ using Wide = unsigned __int128;
            const Wide p = static_cast<Wide>(a) * b;
            ASSERT_EQ(hi, static_cast<std::uint64_t>(p >> 64)) << a << " " << b;
            ASSERT_EQ(lo, static_cast<std::uint64_t>(p)) << a << " " << b;
#else
            // Without 128-bit integers: the low word is the wrapped product,
            // and (hi, lo) / b gives back a (b < 2^32 keeps it to 64-bit steps).
            ASSERT_EQ(lo, a * b);
            if (b != 0 && b < 0x100000000U) {
                const std::uint64_t top = (hi << 32) | (lo >> 32);
                const std::uint64_t q1 = top / b;
                const std::uint64_t rem = ((top % b) << 32) | (lo & 0xFFFFFFFFU);
                ASSERT_EQ((q1 << 32) + rem / b, a) << a << " " << b;
                ASSERT_EQ(rem % b, 0U);
            }
#endif
        }
    }
}

}  // namespace
