// format_fixed and format_int against the C library's printf: the same
// characters for edge values, for ties, and for millions of random floats,
// differences of two floats (the trace's x - x2) and doubles.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "numeric/Extended.h"
#include "trace/FixedFormat.h"

namespace {

using velquor::format_fixed;

// Compares one value; returns a description of the first difference, or "".
std::string difference(double v) {
    char expected[400];
    const int length = std::snprintf(expected, sizeof expected, "%f", v);
    char got[velquor::fixed_max_chars];
    const std::string text(got, format_fixed(v, got));
    if (text == std::string(expected, static_cast<std::size_t>(length))) {
        return "";
    }
    char bits[32];
    std::snprintf(bits, sizeof bits, "%016llx", static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(v)));
    return std::string("bits ") + bits + ": printf \"" + expected + "\", format_fixed \"" + text + "\"";
}

// Runs a family of values and reports the count and the first few mismatches.
template <typename Values>
void expect_all_match(const char* family, Values&& each_value) {
    long checked = 0;
    std::vector<std::string> mismatches;
    each_value([&](double v) {
        ++checked;
        if (std::string d = difference(v); !d.empty() && mismatches.size() < 5) {
            mismatches.push_back(d);
        }
    });
    EXPECT_TRUE(mismatches.empty()) << family << " (" << checked << " values): " << mismatches.front();
    EXPECT_GT(checked, 0) << family;
}

double from_float_bits(std::uint32_t bits) { return static_cast<double>(std::bit_cast<float>(bits)); }

TEST(FormatFixed, EdgeValues) {
    const double inf = std::numeric_limits<double>::infinity();
    const double edges[] = {
        0.0,
        -0.0,
        inf,
        -inf,
        std::nan(""),
        -std::nan(""),
        std::bit_cast<double>(0x7FF0000000000001ULL),
        std::bit_cast<double>(0xFFF8000000000123ULL),
        DBL_MAX,
        -DBL_MAX,
        DBL_MIN,
        DBL_TRUE_MIN,
        -DBL_TRUE_MIN,
        std::bit_cast<double>(0x000FFFFFFFFFFFFFULL),
        FLT_MAX,
        -FLT_MAX,
        FLT_MIN,
        FLT_TRUE_MIN,
        2.0 * FLT_MAX,
        // Rounding at the sixth decimal: below, at and above one half, and
        // the carries into the integer part.
        5e-7,
        -5e-7,
        4.999999e-7,
        -4.999999e-7,
        5.000001e-7,
        1.5e-6,
        2.5e-6,
        0.9999995,
        9.9999995,
        -9.9999995,
        999999.9999995,
        0.0000005F,
        -0.0000005F,
        0.9999995F,
        99.9999995F,
        // Integers around the 64-bit and the short-path limits.
        18446744073709551615.0,
        18446744073709551616.0,
        9223372036854775808.0,
        8796093022208.0,
        8796093022207.5,
        17592186044416.0,
        1e15,
        1e16,
        1e17,
        1e22,
        1e23,
        1e300,
        123456789012345678.0,
    };
    expect_all_match("edge values", [&](auto check) {
        for (const double v : edges) {
            check(v);
            check(std::nextafter(v, inf));
            check(std::nextafter(v, -inf));
        }
    });
}

TEST(FormatFixed, PowersOfTwoAndTen) {
    expect_all_match("powers", [](auto check) {
        for (int k = -1074; k <= 1023; ++k) {
            const double p = std::ldexp(1.0, k);
            check(p);
            check(-p);
            check(std::nextafter(p, 0.0));
            check(std::nextafter(p, 2.0 * p));
        }
        for (int k = -20; k <= 308; ++k) {
            check(std::pow(10.0, k));
            check(-std::pow(10.0, k) / 3.0);
        }
    });
}

// v * 10^6 is exactly halfway between two integers when v is an odd
// multiple of 2^-7: ties go to the even neighbour, and a float or double one
// unit away must not be taken for a tie.
TEST(FormatFixed, TiesGoToEven) {
    std::mt19937_64 random(7);
    expect_all_match("ties", [&](auto check) {
        for (long long j = 1; j < (1LL << 17); j += 2) {
            const double tie = static_cast<double>(j) / 128.0;
            for (const double v : {tie, -tie}) {
                check(v);
                check(static_cast<double>(std::nextafter(static_cast<float>(v), 0.0F)));
                check(static_cast<double>(std::nextafter(static_cast<float>(v), 2.0F * static_cast<float>(v))));
                check(std::nextafter(v, 0.0));
                check(std::nextafter(v, 2.0 * v));
            }
        }
        for (int i = 0; i < 200000; ++i) {
            const auto j = static_cast<long long>(random() >> 11) | 1;  // odd, below 2^53
            check(static_cast<double>(j) / 128.0);
            check(-static_cast<double>(j >> 29 | 1) / 128.0);  // below 2^24: also a float
        }
    });
}

TEST(FormatFixed, RandomFloats) {
    std::mt19937 random(1);
    expect_all_match("float bit patterns", [&](auto check) {
        for (int i = 0; i < 2000000; ++i) {
            check(from_float_bits(static_cast<std::uint32_t>(random())));
        }
    });
    // The sizes of a trace: exponents from 2^-40 to 2^40, either sign.
    std::uniform_int_distribution<std::uint32_t> exponent(127 - 40, 127 + 40);
    expect_all_match("floats of trace size", [&](auto check) {
        for (int i = 0; i < 1000000; ++i) {
            const auto r = static_cast<std::uint32_t>(random());
            check(from_float_bits((r & 0x807FFFFFU) | exponent(random) << 23));
        }
    });
}

// x - x2 as the trace prints it: the difference of two floats formed in
// extended precision and converted to double, so in general not a float.
TEST(FormatFixed, DifferencesOfTwoFloats) {
    std::mt19937 random(2);
    std::uniform_int_distribution<std::uint32_t> exponent(127 - 30, 127 + 30);
    expect_all_match("differences", [&](auto check) {
        for (int i = 0; i < 1000000; ++i) {
            const std::uint32_t e = exponent(random);
            const auto a = std::bit_cast<float>(static_cast<std::uint32_t>((random() & 0x807FFFFFU) | e << 23));
            const auto b = std::bit_cast<float>(
                static_cast<std::uint32_t>((random() & 0x807FFFFFU) | (e + random() % 9 - 4) << 23));
            const auto c = std::bit_cast<float>(static_cast<std::uint32_t>(random()));  // any size
            check(velquor::to_double(a - velquor::ext(b)));
            check(velquor::to_double(a - velquor::ext(c)));
        }
    });
}

TEST(FormatFixed, RandomDoubles) {
    std::mt19937_64 random(3);
    expect_all_match("double bit patterns", [&](auto check) {
        for (int i = 0; i < 200000; ++i) {
            check(std::bit_cast<double>(random()));
        }
    });
    std::uniform_int_distribution<std::uint64_t> exponent(1023 - 60, 1023 + 60);
    expect_all_match("doubles of trace size", [&](auto check) {
        for (int i = 0; i < 1000000; ++i) {
            check(std::bit_cast<double>((random() & 0x800FFFFFFFFFFFFFULL) | exponent(random) << 52));
        }
    });
}

TEST(FormatInt, MatchesPrintf) {
    std::mt19937 random(4);
    std::vector<int> values = {0,    1,     -1,   9,     10,  99,      100,     999,
                               1000, -1000, 9999, 10000, 362, INT_MAX, INT_MIN, INT_MIN + 1};
    for (int i = 0; i < 100000; ++i) {
        values.push_back(static_cast<int>(random()) >> (random() % 31));
    }
    for (const int v : values) {
        char expected[16];
        std::snprintf(expected, sizeof expected, "%d", v);
        char got[velquor::int_max_chars];
        ASSERT_EQ(std::string(got, velquor::format_int(v, got)), expected);
    }
}

}  // namespace
