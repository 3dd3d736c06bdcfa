// x^-0.25 and x^-0.2 for every float, correctly rounded, on integers only.
//
// The method, for a positive finite x (the special values are in Power.h):
//
// 1. Reduction. x = m * 2^E with m in [1, 2) (subnormals normalized), and
//    E = n*q + r with 0 <= r < n, n = 4 or 5. Then x^(-1/n) = 2^-q * S with
//    S = t^(-1/n), t = 2^r * m in [1, 2^n), and S in (1/2, 1].
//
// 2. A first approximation y0 = Y / 2^20 of S: the table of c^(-1/n) at the
//    257 points c = 1 + i/256 interpolated linearly in m, times 2^(-r/n),
//    rounded to 20 bits. Its relative error is below 2^-19.1: the chord of
//    the convex m^(-1/n) lies above it by at most h^2/8 * max f'' =
//    2^-19 * (1/n)(1 + 1/n) <= 2^-20.68 (times 1.19 relative, as f >= 0.84),
//    the tables and the products add 2^-29, and rounding Y to an integer
//    2^-20 (Y >= 2^19).
//
// 3. The residual rho = 1 - t * y0^n, exact: t * y0^n = M * Y^n * 2^r /
//    2^(20n + 23) with M = m * 2^23 an integer below 2^24, and M * Y^n * 2^r
//    is below 2^128 (Y <= 2^20; the product is about 2^(20n + 23)). From
//    step 2, |rho| <= n * 2^-19.1 * (1 + 2^-17) < 2^-16.8 (the proof tool
//    checks it on every float: the largest is 2^-17.1). Then exactly
//        S = y0 * (1 - rho)^(-1/n) = y0 * (1 + a1 rho + a2 rho^2 + ...),
//    a_j = prod_{k<j} (k + 1/n) / j!: 1/4, 5/32, 15/128, 195/2048 for n = 4,
//    1/5, 3/25, 11/125, 44/625 for n = 5.
//
// 4. The series to rho^4 in 64-bit fixed point (rho at 2^-78, the Horner
//    sums at 2^-64, the sum at 2^-80; every product rounded down): the tail
//    a5 |rho|^5 / (1 - |rho|) < 2^-88; rho rounded down to 2^-78 moves the
//    sum by at most 2^-78 * max|d/drho| < 2^-80; each Horner sum is off by at
//    most 1.5 * 2^-64 (a rounded product and a rounded coefficient), which the
//    last product by rho (< 2^-16.8) and its own rounding (2^-80) bring to
//    2^-79.15. So the sum is within 2^-78.6 of (1 - rho)^(-1/n) - 1, and R =
//    y0 + y0 * sum, formed exactly at 2^-100, within 2^-78.6 of S (y0 <= 1).
//
// 5. For -0.2 only: the exponent is the double -0.2 = -(1 + 2^-54)/5, so
//    x^-0.2 = x^(-1/5) * c with c = x^-eps, eps = 2^-54/5, and
//    c = exp(-eps ln x) = 1 - eps ln x + d, |d| <= (eps ln x)^2 / 2 < 2^-100
//    (|ln x| < 103.3 for a float, so |eps ln x| < 2^-49.6). ln x = E ln 2 +
//    ln m with ln m interpolated linearly in a table of ln c (the chord of the
//    concave ln lies below it by at most 2^-19; tables and products 2^-31):
//    |error| < 2^-18.98, which eps turns into 2^-75.3. With the products
//    rounded (2^-100 and below), V = R * (1 + c1) is within
//    2^-78.6 + 2^-75.3 + 2^-99 < 2^-75.0 of S * c.
//
// 6. Rounding test. The approximation V (of S, or of S * c) is known to lie
//    within B of the exact value: B = 2^-77 for -0.25 and 2^-74 for -0.2,
//    twice to three times the bounds above. If V is farther than B from the
//    midpoint between the two doubles around it, the exact value rounds as V
//    does (the doubles themselves are never within B of a midpoint, and at a
//    power of two the binade below has its midpoint 2^-54 * 2^p away, far
//    beyond B). Otherwise, about once in 2^21 (-0.2) or 2^24 (-0.25) bases,
//    the fallback decides on which side of that midpoint mu the exact value
//    lies:
//    - -0.25: exactly. S < mu if and only if 1 < mu^4 * t, and mu^4 * t is
//      a 240-bit integer over a power of two. They are never equal: mu has 54
//      significant bits with the last one set, so mu^4 * t = 1 would make 1/t
//      (an odd integer over a power of two) the fourth power of an odd
//      integer of 54 bits over a power of two. So x^-0.25 is never a tie.
//    - -0.2: y = S * c < mu if and only if c^5 < mu^5 * t = g, i.e.
//      F = ln g + 2^-54 ln x > 0 (c^5 = x^(-2^-54) exactly). g is a 294-bit
//      integer over a power of two, formed exactly; ln g = u - u^2/2 + u^3/3
//      with u = g - 1, |u| < 2^-47, to 2^-150; ln x to 2^-58 by the series of
//      2 atanh((m - 1)/(m + 1)) in 64-bit fixed point. So F is known to
//      2^-111.9: the decision is certain when |F| > 2^-110, which holds for a
//      value more than 2^-112 from the midpoint, relatively. The proof tool
//      finds every float's power -0.2 at least 2^-82 from its midpoint (and
//      the fallback certain on every float). x^-0.2 is never a tie either:
//      only x = 1 gives a power with a finite binary expansion (x = 2^k would
//      need 2^54 to divide k (1 + 2^54) / 5; an odd part of x above 1 would
//      have to be a perfect power of an exponent 2^54), and 1 is a double.
//
// Nothing here is floating-point arithmetic: the float's bits are read as an
// integer, the double's bits are written as one. No compiler flag
// (-ffp-contract=fast, -march=native, -O0 ... -O3), no processor and no C
// library can change a result, and the 64x64-bit products are exact whether
// the compiler's 128-bit integers or 32-bit halves form them. The proof tool
// (tools/power-proof.sh) compares both functions, fast path and fallback on
// their own, with MPFR on all 2^31 non-negative floats.
#include "Power.h"

#include <bit>
#include <cstdint>

#include "PowerDetail.h"

namespace velquor {

namespace {

using std::int64_t;
using std::uint32_t;
using std::uint64_t;
using power_detail::Detail;
using power_detail::Path;

// ---------------------------------------------------------------------------
// 128-bit integers as two words: exact products, sums and shifts.

struct U128 {
    uint64_t hi;
    uint64_t lo;
};

constexpr uint64_t low32 = 0xFFFFFFFFU;

constexpr U128 multiply_by_halves(uint64_t a, uint64_t b) noexcept {
    const uint64_t a0 = a & low32;
    const uint64_t a1 = a >> 32;
    const uint64_t b0 = b & low32;
    const uint64_t b1 = b >> 32;
    const uint64_t p00 = a0 * b0;
    const uint64_t p01 = a0 * b1;
    const uint64_t p10 = a1 * b0;
    const uint64_t p11 = a1 * b1;
    const uint64_t mid = (p00 >> 32) + (p01 & low32) + (p10 & low32);
    return {p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32), (mid << 32) | (p00 & low32)};
}

// a * b, exactly.
inline U128 multiply(uint64_t a, uint64_t b) noexcept {
#if defined(__SIZEOF_INT128__) && !defined(VELQUOR_POWER_HALVES)
    __extension__ using Wide = unsigned __int128;
    const Wide p = static_cast<Wide>(a) * b;
    return {static_cast<uint64_t>(p >> 64), static_cast<uint64_t>(p)};
#else
    return multiply_by_halves(a, b);
#endif
}

// a * b for signed words, as a two's complement 128-bit value.
inline U128 multiply_signed(int64_t a, int64_t b) noexcept {
    U128 p = multiply(static_cast<uint64_t>(a), static_cast<uint64_t>(b));
    if (a < 0) {
        p.hi -= static_cast<uint64_t>(b);
    }
    if (b < 0) {
        p.hi -= static_cast<uint64_t>(a);
    }
    return p;
}

constexpr U128 add(U128 a, U128 b) noexcept {
    const uint64_t lo = a.lo + b.lo;
    return {a.hi + b.hi + static_cast<uint64_t>(lo < a.lo), lo};
}

constexpr U128 subtract(U128 a, U128 b) noexcept {
    return {a.hi - b.hi - static_cast<uint64_t>(a.lo < b.lo), a.lo - b.lo};
}

constexpr U128 negate(U128 a) noexcept { return subtract({0, 0}, a); }

constexpr bool negative(U128 a) noexcept { return (a.hi >> 63) != 0; }

// A signed word as a two's complement 128-bit value.
constexpr U128 widen(int64_t v) noexcept {
    return {v < 0 ? ~uint64_t{0} : 0, static_cast<uint64_t>(v)};
}

// a * 2^s, 0 <= s < 64 (modulo 2^128).
constexpr U128 shift_left(U128 a, int s) noexcept {
    if (s == 0) {
        return a;
    }
    return {(a.hi << s) | (a.lo >> (64 - s)), a.lo << s};
}

// floor(a / 2^s) for a non-negative a, 0 <= s < 128.
constexpr U128 shift_right(U128 a, int s) noexcept {
    if (s == 0) {
        return a;
    }
    if (s >= 64) {
        return {0, a.hi >> (s - 64)};
    }
    return {a.hi >> s, (a.lo >> s) | (a.hi << (64 - s))};
}

// The low word of floor(a / 2^s), 0 < s < 64, a read as two's complement:
// the value itself whenever it fits in a word.
constexpr uint64_t low_word_of_shift(U128 a, int s) noexcept { return (a.hi << (64 - s)) | (a.lo >> s); }

// floor(a * b / 2^s), 0 < s < 128, for a result that fits in a signed word.
inline int64_t multiply_shift(int64_t a, int64_t b, int s) noexcept {
    const U128 p = multiply_signed(a, b);
    if (s >= 64) {
        return static_cast<int64_t>(p.hi) >> (s - 64);
    }
    return static_cast<int64_t>(low_word_of_shift(p, s));
}

// Bit length of a non-zero value.
constexpr int bit_length(U128 a) noexcept {
    return a.hi != 0 ? 128 - std::countl_zero(a.hi) : 64 - std::countl_zero(a.lo);
}

// ---------------------------------------------------------------------------
// Multi-word integers for the fallback: little-endian 64-bit words.

// out[0 .. na+nb) = a[0 .. na) * b[0 .. nb).
void big_multiply(const uint64_t* a, int na, const uint64_t* b, int nb, uint64_t* out) noexcept {
    for (int k = 0; k < na + nb; ++k) {
        out[k] = 0;
    }
    for (int i = 0; i < na; ++i) {
        uint64_t carry = 0;
        for (int j = 0; j < nb; ++j) {
            const U128 p = multiply(a[i], b[j]);
            uint64_t sum = out[i + j] + p.lo;
            uint64_t high = p.hi + static_cast<uint64_t>(sum < p.lo);  // p.hi <= 2^64 - 2: no overflow
            sum += carry;
            high += static_cast<uint64_t>(sum < carry);
            out[i + j] = sum;
            carry = high;
        }
        out[i + nb] = carry;
    }
}

constexpr int big_words = 6;  // enough for K^5 * M (294 bits) and 2^s (s <= 299)

// n - 2^s for n of big_words words: its magnitude in place, true if negative.
bool big_minus_power_of_two(uint64_t* n, int s) noexcept {
    const int word = s / 64;
    uint64_t borrow = 0;
    for (int k = 0; k < big_words; ++k) {
        const uint64_t sub = (k == word ? uint64_t{1} << (s % 64) : 0) + borrow;  // no overflow: borrow <= 1
        borrow = static_cast<uint64_t>(n[k] < sub);
        n[k] -= sub;
    }
    if (borrow == 0) {
        return false;
    }
    uint64_t carry = 1;  // two's complement: ~n + 1
    for (int k = 0; k < big_words; ++k) {
        n[k] = ~n[k] + carry;
        carry = static_cast<uint64_t>(carry != 0 && n[k] == 0);
    }
    return true;
}

int big_bit_length(const uint64_t* n) noexcept {
    for (int k = big_words - 1; k >= 0; --k) {
        if (n[k] != 0) {
            return 64 * k + 64 - std::countl_zero(n[k]);
        }
    }
    return 0;
}

// floor(n / 2^s) for 64 <= s, as 128 bits (the caller knows it fits).
U128 big_shift_right(const uint64_t* n, int s) noexcept {
    const int word = s / 64;
    const int bit = s % 64;
    uint64_t w[3] = {};
    for (int k = 0; k < 3; ++k) {
        w[k] = word + k < big_words ? n[word + k] : 0;
    }
    if (bit == 0) {
        return {w[1], w[0]};
    }
    return {(w[1] >> bit) | (w[2] << (64 - bit)), (w[0] >> bit) | (w[1] << (64 - bit))};
}

// ---------------------------------------------------------------------------
// The tables (tools/power-tables.py prints them): each entry the nearest
// integer to its value.

constexpr int table_bits = 8;  // 256 intervals of m in [1, 2)
constexpr int interval_bits = 23 - table_bits;

// c^(-1/4) * 2^31 for c = 1 + i/256, i = 0 ... 256.
constexpr uint32_t root4[257] = {
    0x80000000U, 0x7FE013F1U, 0x7FC04F89U, 0x7FA0B26FU, 0x7F813C4CU, 0x7F61ECCAU,
    0x7F42C394U, 0x7F23C057U, 0x7F04E2BEU, 0x7EE62A78U, 0x7EC79735U, 0x7EA928A3U,
    0x7E8ADE75U, 0x7E6CB85DU, 0x7E4EB60CU, 0x7E30D737U, 0x7E131B93U, 0x7DF582D5U,
    0x7DD80CB4U, 0x7DBAB8E8U, 0x7D9D8728U, 0x7D80772DU, 0x7D6388B3U, 0x7D46BB72U,
    0x7D2A0F28U, 0x7D0D838FU, 0x7CF11866U, 0x7CD4CD6BU, 0x7CB8A25BU, 0x7C9C96F6U,
    0x7C80AAFDU, 0x7C64DE31U, 0x7C493052U, 0x7C2DA123U, 0x7C123068U, 0x7BF6DDE3U,
    0x7BDBA959U, 0x7BC09290U, 0x7BA5994CU, 0x7B8ABD54U, 0x7B6FFE6FU, 0x7B555C64U,
    0x7B3AD6FDU, 0x7B206E00U, 0x7B062138U, 0x7AEBF06FU, 0x7AD1DB70U, 0x7AB7E204U,
    0x7A9E03F9U, 0x7A84411AU, 0x7A6A9934U, 0x7A510C14U, 0x7A379989U, 0x7A1E4160U,
    0x7A050369U, 0x79EBDF73U, 0x79D2D54EU, 0x79B9E4CAU, 0x79A10DB9U, 0x79884FEBU,
    0x796FAB33U, 0x79571F63U, 0x793EAC4DU, 0x792651C6U, 0x790E0FA1U, 0x78F5E5B1U,
    0x78DDD3CDU, 0x78C5D9C8U, 0x78ADF778U, 0x78962CB4U, 0x787E7951U, 0x7866DD26U,
    0x784F580BU, 0x7837E9D7U, 0x78209262U, 0x78095185U, 0x77F22718U, 0x77DB12F4U,
    0x77C414F3U, 0x77AD2CEEU, 0x77965AC1U, 0x777F9E45U, 0x7768F756U, 0x775265D0U,
    0x773BE98CU, 0x77258269U, 0x770F3041U, 0x76F8F2F3U, 0x76E2CA5AU, 0x76CCB654U,
    0x76B6B6C0U, 0x76A0CB7AU, 0x768AF462U, 0x76753156U, 0x765F8235U, 0x7649E6DEU,
    0x76345F31U, 0x761EEB0EU, 0x76098A55U, 0x75F43CE6U, 0x75DF02A2U, 0x75C9DB6AU,
    0x75B4C720U, 0x759FC5A5U, 0x758AD6DBU, 0x7575FAA4U, 0x756130E3U, 0x754C797AU,
    0x7537D44CU, 0x7523413CU, 0x750EC02EU, 0x74FA5106U, 0x74E5F3A7U, 0x74D1A7F6U,
    0x74BD6DD7U, 0x74A9452EU, 0x74952DE2U, 0x748127D6U, 0x746D32F1U, 0x74594F18U,
    0x74457C31U, 0x7431BA21U, 0x741E08D0U, 0x740A6823U, 0x73F6D802U, 0x73E35853U,
    0x73CFE8FEU, 0x73BC89EAU, 0x73A93AFFU, 0x7395FC24U, 0x7382CD42U, 0x736FAE40U,
    0x735C9F07U, 0x73499F7FU, 0x7336AF93U, 0x7323CF29U, 0x7310FE2CU, 0x72FE3C85U,
    0x72EB8A1EU, 0x72D8E6E0U, 0x72C652B5U, 0x72B3CD88U, 0x72A15742U, 0x728EEFCEU,
    0x727C9717U, 0x726A4D07U, 0x7258118AU, 0x7245E48BU, 0x7233C5F4U, 0x7221B5B2U,
    0x720FB3B0U, 0x71FDBFDAU, 0x71EBDA1CU, 0x71DA0262U, 0x71C83898U, 0x71B67CABU,
    0x71A4CE88U, 0x71932E1AU, 0x71819B50U, 0x71701615U, 0x715E9E58U, 0x714D3406U,
    0x713BD70CU, 0x712A8757U, 0x711944D6U, 0x71080F77U, 0x70F6E727U, 0x70E5CBD4U,
    0x70D4BD6EU, 0x70C3BBE3U, 0x70B2C720U, 0x70A1DF16U, 0x709103B2U, 0x708034E4U,
    0x706F729BU, 0x705EBCC6U, 0x704E1354U, 0x703D7636U, 0x702CE55AU, 0x701C60B1U,
    0x700BE829U, 0x6FFB7BB5U, 0x6FEB1B42U, 0x6FDAC6C2U, 0x6FCA7E25U, 0x6FBA415CU,
    0x6FAA1056U, 0x6F99EB06U, 0x6F89D15AU, 0x6F79C345U, 0x6F69C0B8U, 0x6F59C9A3U,
    0x6F49DDF8U, 0x6F39FDA8U, 0x6F2A28A4U, 0x6F1A5EDFU, 0x6F0AA04AU, 0x6EFAECD6U,
    0x6EEB4475U, 0x6EDBA71AU, 0x6ECC14B7U, 0x6EBC8D3DU, 0x6EAD109FU, 0x6E9D9ECFU,
    0x6E8E37C0U, 0x6E7EDB64U, 0x6E6F89AEU, 0x6E604291U, 0x6E510600U, 0x6E41D3ECU,
    0x6E32AC4BU, 0x6E238F0DU, 0x6E147C28U, 0x6E05738EU, 0x6DF67532U, 0x6DE78107U,
    0x6DD89703U, 0x6DC9B717U, 0x6DBAE138U, 0x6DAC155AU, 0x6D9D5370U, 0x6D8E9B6FU,
    0x6D7FED4AU, 0x6D7148F6U, 0x6D62AE66U, 0x6D541D90U, 0x6D459668U, 0x6D3718E1U,
    0x6D28A4F0U, 0x6D1A3A8BU, 0x6D0BD9A6U, 0x6CFD8235U, 0x6CEF342DU, 0x6CE0EF84U,
    0x6CD2B42EU, 0x6CC48220U, 0x6CB65950U, 0x6CA839B2U, 0x6C9A233CU, 0x6C8C15E4U,
    0x6C7E119EU, 0x6C701660U, 0x6C622420U, 0x6C543AD3U, 0x6C465A6EU, 0x6C3882E9U,
    0x6C2AB438U, 0x6C1CEE52U, 0x6C0F312CU, 0x6C017CBCU, 0x6BF3D0F9U, 0x6BE62DD8U,
    0x6BD89350U, 0x6BCB0157U, 0x6BBD77E3U, 0x6BAFF6EBU, 0x6BA27E65U,
};

// c^(-1/5) * 2^31.
constexpr uint32_t root5[257] = {
    0x80000000U, 0x7FE675B7U, 0x7FCD09E4U, 0x7FB3BC43U, 0x7F9A8C94U, 0x7F817A96U,
    0x7F688608U, 0x7F4FAEACU, 0x7F36F443U, 0x7F1E568FU, 0x7F05D555U, 0x7EED7057U,
    0x7ED5275AU, 0x7EBCFA24U, 0x7EA4E879U, 0x7E8CF223U, 0x7E7516E6U, 0x7E5D568CU,
    0x7E45B0DDU, 0x7E2E25A2U, 0x7E16B4A6U, 0x7DFF5DB2U, 0x7DE82093U, 0x7DD0FD13U,
    0x7DB9F300U, 0x7DA30226U, 0x7D8C2A53U, 0x7D756B54U, 0x7D5EC4F9U, 0x7D483711U,
    0x7D31C16CU, 0x7D1B63D9U, 0x7D051E2AU, 0x7CEEF031U, 0x7CD8D9BEU, 0x7CC2DAA5U,
    0x7CACF2B8U, 0x7C9721CBU, 0x7C8167B2U, 0x7C6BC441U, 0x7C56374CU, 0x7C40C0AAU,
    0x7C2B602FU, 0x7C1615B3U, 0x7C00E10BU, 0x7BEBC20FU, 0x7BD6B897U, 0x7BC1C47AU,
    0x7BACE591U, 0x7B981BB4U, 0x7B8366BDU, 0x7B6EC685U, 0x7B5A3AE7U, 0x7B45C3BCU,
    0x7B3160E0U, 0x7B1D122EU, 0x7B08D781U, 0x7AF4B0B5U, 0x7AE09DA7U, 0x7ACC9E33U,
    0x7AB8B236U, 0x7AA4D98EU, 0x7A911418U, 0x7A7D61B2U, 0x7A69C23BU, 0x7A563592U,
    0x7A42BB95U, 0x7A2F5424U, 0x7A1BFF1FU, 0x7A08BC66U, 0x79F58BD8U, 0x79E26D58U,
    0x79CF60C5U, 0x79BC6601U, 0x79A97CEEU, 0x7996A56DU, 0x7983DF61U, 0x79712AACU,
    0x795E8730U, 0x794BF4D2U, 0x79397373U, 0x792702F8U, 0x7914A344U, 0x7902543CU,
    0x78F015C4U, 0x78DDE7C0U, 0x78CBCA16U, 0x78B9BCAAU, 0x78A7BF61U, 0x7895D223U,
    0x7883F4D3U, 0x7872275AU, 0x7860699BU, 0x784EBB80U, 0x783D1CEDU, 0x782B8DCBU,
    0x781A0E00U, 0x78089D74U, 0x77F73C0FU, 0x77E5E9B9U, 0x77D4A659U, 0x77C371D8U,
    0x77B24C20U, 0x77A13517U, 0x77902CA8U, 0x777F32BCU, 0x776E473CU, 0x775D6A12U,
    0x774C9B28U, 0x773BDA66U, 0x772B27B9U, 0x771A8309U, 0x7709EC42U, 0x76F9634FU,
    0x76E8E81AU, 0x76D87A8EU, 0x76C81A97U, 0x76B7C820U, 0x76A78315U, 0x76974B62U,
    0x768720F2U, 0x767703B2U, 0x7666F38EU, 0x7656F073U, 0x7646FA4DU, 0x76371109U,
    0x76273495U, 0x761764DCU, 0x7607A1CEU, 0x75F7EB56U, 0x75E84163U, 0x75D8A3E2U,
    0x75C912C1U, 0x75B98DEFU, 0x75AA155AU, 0x759AA8EFU, 0x758B489EU, 0x757BF455U,
    0x756CAC02U, 0x755D6F96U, 0x754E3EFEU, 0x753F1A2BU, 0x7530010BU, 0x7520F38DU,
    0x7511F1A2U, 0x7502FB3AU, 0x74F41043U, 0x74E530AEU, 0x74D65C6CU, 0x74C7936CU,
    0x74B8D59EU, 0x74AA22F4U, 0x749B7B5EU, 0x748CDECCU, 0x747E4D30U, 0x746FC67AU,
    0x74614A9BU, 0x7452D986U, 0x7444732AU, 0x7436177AU, 0x7427C666U, 0x74197FE1U,
    0x740B43DDU, 0x73FD124BU, 0x73EEEB1DU, 0x73E0CE46U, 0x73D2BBB7U, 0x73C4B362U,
    0x73B6B53BU, 0x73A8C134U, 0x739AD73FU, 0x738CF74FU, 0x737F2157U, 0x73715549U,
    0x7363931AU, 0x7355DABBU, 0x73482C20U, 0x733A873CU, 0x732CEC03U, 0x731F5A68U,
    0x7311D25FU, 0x730453DCU, 0x72F6DED1U, 0x72E97333U, 0x72DC10F6U, 0x72CEB80EU,
    0x72C1686FU, 0x72B4220EU, 0x72A6E4DDU, 0x7299B0D3U, 0x728C85E2U, 0x727F6401U,
    0x72724B22U, 0x72653B3CU, 0x72583443U, 0x724B362BU, 0x723E40EAU, 0x72315474U,
    0x722470BFU, 0x721795C0U, 0x720AC36CU, 0x71FDF9B8U, 0x71F1389AU, 0x71E48007U,
    0x71D7CFF5U, 0x71CB2859U, 0x71BE8929U, 0x71B1F25BU, 0x71A563E5U, 0x7198DDBCU,
    0x718C5FD6U, 0x717FEA2AU, 0x71737CADU, 0x71671756U, 0x715ABA1BU, 0x714E64F2U,
    0x714217D2U, 0x7135D2B1U, 0x71299585U, 0x711D6045U, 0x711132E8U, 0x71050D64U,
    0x70F8EFB0U, 0x70ECD9C4U, 0x70E0CB95U, 0x70D4C51AU, 0x70C8C64CU, 0x70BCCF20U,
    0x70B0DF8EU, 0x70A4F78DU, 0x70991714U, 0x708D3E1BU, 0x70816C98U, 0x7075A284U,
    0x7069DFD5U, 0x705E2484U, 0x70527087U, 0x7046C3D7U, 0x703B1E6BU, 0x702F803BU,
    0x7023E93EU, 0x7018596DU, 0x700CD0BFU, 0x70014F2CU, 0x6FF5D4ACU, 0x6FEA6138U,
    0x6FDEF4C7U, 0x6FD38F51U, 0x6FC830CFU, 0x6FBCD939U, 0x6FB18887U, 0x6FA63EB2U,
    0x6F9AFBB2U, 0x6F8FBF7FU, 0x6F848A12U, 0x6F795B63U, 0x6F6E336BU,
};

// ln(c) * 2^32.
constexpr uint32_t ln_table[257] = {
    0x00000000U, 0x00FF8055U, 0x01FE02A7U, 0x02FB88ECU, 0x03F81516U, 0x04F3A911U,
    0x05EE46C2U, 0x06E7F00AU, 0x07E0A6C4U, 0x08D86CC5U, 0x09CF43DDU, 0x0AC52DD8U,
    0x0BBA2C7BU, 0x0CAE4187U, 0x0DA16EB9U, 0x0E93B5C5U, 0x0F851860U, 0x10759836U,
    0x116536EFU, 0x1253F62FU, 0x1341D796U, 0x142EDCBFU, 0x151B073FU, 0x160658A9U,
    0x16F0D28BU, 0x17DA766DU, 0x18C345D6U, 0x19AB4246U, 0x1A926D3AU, 0x1B78C82CU,
    0x1C5E548FU, 0x1D4313D6U, 0x1E27076EU, 0x1F0A30C0U, 0x1FEC9132U, 0x20CE2A26U,
    0x21AEFCFAU, 0x228F0B09U, 0x236E55AAU, 0x244CDE32U, 0x252AA5F0U, 0x2607AE32U,
    0x26E3F840U, 0x27BF8562U, 0x289A56DAU, 0x29746DE7U, 0x2A4DCBC7U, 0x2B2671B3U,
    0x2BFE60E1U, 0x2CD59A85U, 0x2DAC1FCEU, 0x2E81F1EBU, 0x2F571204U, 0x302B8143U,
    0x30FF40CAU, 0x31D251BDU, 0x32A4B53AU, 0x33766C5DU, 0x34477840U, 0x3517D9F9U,
    0x35E7929DU, 0x36B6A33DU, 0x37850CE8U, 0x3852D0ABU, 0x391FEF8FU, 0x39EC6A9CU,
    0x3AB842D7U, 0x3B837941U, 0x3C4E0EDCU, 0x3D1804A5U, 0x3DE15B98U, 0x3EAA14ADU,
    0x3F7230DBU, 0x4039B117U, 0x41009653U, 0x41C6E17FU, 0x428C938AU, 0x4351AD5EU,
    0x44162FE7U, 0x44DA1C0AU, 0x459D72AFU, 0x466034B7U, 0x47226306U, 0x47E3FE79U,
    0x48A507EFU, 0x49658043U, 0x4A25684FU, 0x4AE4C0EBU, 0x4BA38AECU, 0x4C61C725U,
    0x4D1F766AU, 0x4DDC998BU, 0x4E993156U, 0x4F553E97U, 0x5010C21AU, 0x50CBBCA8U,
    0x51862F08U, 0x52401A01U, 0x52F97E56U, 0x53B25CCAU, 0x546AB61DU, 0x55228B0FU,
    0x55D9DC5DU, 0x5690AAC4U, 0x5746F6FDU, 0x57FCC1C3U, 0x58B20BCBU, 0x5966D5CCU,
    0x5A1B207AU, 0x5ACEEC89U, 0x5B823AA9U, 0x5C350B8AU, 0x5CE75FDBU, 0x5D993849U,
    0x5E4A957FU, 0x5EFB7829U, 0x5FABE0EEU, 0x605BD077U, 0x610B4768U, 0x61BA4669U,
    0x6268CE1BU, 0x6316DF21U, 0x63C47A1DU, 0x64719FADU, 0x651E5071U, 0x65CA8D04U,
    0x66765604U, 0x6721AC0BU, 0x67CC8FB3U, 0x68770193U, 0x69210244U, 0x69CA925AU,
    0x6A73B26AU, 0x6B1C6309U, 0x6BC4A4C9U, 0x6C6C783BU, 0x6D13DDEFU, 0x6DBAD675U,
    0x6E61625AU, 0x6F07822CU, 0x6FAD3677U, 0x70527FC4U, 0x70F75E9FU, 0x719BD390U,
    0x723FDF1EU, 0x72E381D1U, 0x7386BC2EU, 0x74298EBAU, 0x74CBF9F8U, 0x756DFE6CU,
    0x760F9C96U, 0x76B0D4F9U, 0x7751A813U, 0x77F21664U, 0x7892206AU, 0x7931C6A2U,
    0x79D10987U, 0x7A6FE996U, 0x7B0E6749U, 0x7BAC8319U, 0x7C4A3D7FU, 0x7CE796F2U,
    0x7D848FEAU, 0x7E2128DCU, 0x7EBD623EU, 0x7F593C84U, 0x7FF4B821U, 0x808FD589U,
    0x812A952DU, 0x81C4F77EU, 0x825EFCEDU, 0x82F8A5E9U, 0x8391F2E1U, 0x842AE442U,
    0x84C37A7BU, 0x855BB5F6U, 0x85F39721U, 0x868B1E66U, 0x87224C2FU, 0x87B920E5U,
    0x884F9CF1U, 0x88E5C0BCU, 0x897B8CADU, 0x8A110129U, 0x8AA61E98U, 0x8B3AE55DU,
    0x8BCF55DFU, 0x8C637080U, 0x8CF735A3U, 0x8D8AA5ACU, 0x8E1DC0FCU, 0x8EB087F3U,
    0x8F42FAF4U, 0x8FD51A5CU, 0x9066E68DU, 0x90F85FE3U, 0x918986BEU, 0x921A5B7AU,
    0x92AADE75U, 0x933B100AU, 0x93CAF094U, 0x945A8070U, 0x94E9BFF6U, 0x9578AF81U,
    0x96074F6AU, 0x9695A009U, 0x9723A1B7U, 0x97B154CBU, 0x983EB99AU, 0x98CBD07DU,
    0x995899C9U, 0x99E515D2U, 0x9A7144EDU, 0x9AFD276FU, 0x9B88BDAAU, 0x9C1407F3U,
    0x9C9F069BU, 0x9D29B9F4U, 0x9DB42250U, 0x9E3E4000U, 0x9EC81354U, 0x9F519C9BU,
    0x9FDADC27U, 0xA063D244U, 0xA0EC7F42U, 0xA174E36FU, 0xA1FCFF18U, 0xA284D28AU,
    0xA30C5E11U, 0xA393A1FAU, 0xA41A9E8FU, 0xA4A1541DU, 0xA527C2EEU, 0xA5ADEB4BU,
    0xA633CD7EU, 0xA6B969D2U, 0xA73EC08EU, 0xA7C3D1FBU, 0xA8489E60U, 0xA8CD2606U,
    0xA9516933U, 0xA9D5682EU, 0xAA59233DU, 0xAADC9AA6U, 0xAB5FCEAEU, 0xABE2BF9AU,
    0xAC656DAEU, 0xACE7D930U, 0xAD6A0262U, 0xADEBE987U, 0xAE6D8EE3U, 0xAEEEF2B9U,
    0xAF701549U, 0xAFF0F6D7U, 0xB07197A2U, 0xB0F1F7EDU, 0xB17217F8U,
};

// 2^(-r/4) * 2^31 and 2^(-r/5) * 2^31.
constexpr uint32_t two4[4] = {0x80000000U, 0x6BA27E65U, 0x5A82799AU, 0x4C1BF829U};
constexpr uint32_t two5[5] = {0x80000000U, 0x6F6E336BU, 0x6101800FU, 0x5472D14FU, 0x4984461BU};

// The series of (1 - rho)^(-1/n): a_j * 2^64, j = 1 ... 4 (exact for n = 4).
constexpr int64_t series4[4] = {0x4000000000000000, 0x2800000000000000, 0x1E00000000000000, 0x1860000000000000};
constexpr int64_t series5[4] = {0x3333333333333333, 0x1EB851EB851EB852, 0x16872B020C49BA5E, 0x1205BC01A36E2EB2};

constexpr int64_t ln2_32 = 0xB17217F8;                 // ln 2 * 2^32
constexpr uint64_t ln2_hi = 0xB17217F7D1CF79ABU;       // ln 2 * 2^128, truncated: high word
constexpr uint64_t ln2_lo = 0xC9E3B39803F2F6AFU;       // and low word
constexpr int64_t one_fifth_65 = 0x6666666666666666;  // 2^65 / 5, rounded

// ---------------------------------------------------------------------------
// The two exponents.

struct Quarter {
    static constexpr int n = 4;
    static constexpr const uint32_t* roots = root4;
    static constexpr const uint32_t* twos = two4;
    static constexpr const int64_t* series = series4;
    static constexpr int one_bit = 103;       // t * y0^4 = M * Y^4 * 2^r / 2^103
    static constexpr int64_t bound = 1 << 23;  // B = 2^-77 at 2^-100
};

struct Fifth {
    static constexpr int n = 5;
    static constexpr const uint32_t* roots = root5;
    static constexpr const uint32_t* twos = two5;
    static constexpr const int64_t* series = series5;
    static constexpr int one_bit = 123;        // t * y0^5 = M * Y^5 * 2^r / 2^123
    static constexpr int64_t bound = 1 << 26;  // B = 2^-74 at 2^-100
};

// A positive finite float as M * 2^(E - 23), 2^23 <= M < 2^24.
struct Base {
    uint32_t m;
    int e;
};

constexpr Base decode(uint32_t bits) noexcept {
    const uint32_t biased = bits >> 23;
    const uint32_t fraction = bits & 0x7FFFFFU;
    if (biased != 0) {
        return {fraction | 0x800000U, static_cast<int>(biased) - 127};
    }
    const int shift = std::countl_zero(fraction) - 8;
    return {fraction << shift, -126 - shift};
}

// ln x * 2^32 to 2^-18.98 (step 5).
inline int64_t log_fast(Base b, uint32_t i, uint32_t f) noexcept {
    const uint64_t rise = static_cast<uint64_t>(ln_table[i + 1] - ln_table[i]) * f;
    const int64_t ln_m = static_cast<int64_t>(ln_table[i]) + static_cast<int64_t>(rise >> interval_bits);
    return static_cast<int64_t>(b.e) * ln2_32 + ln_m;
}

// ln m * 2^64 for m = M / 2^23, to 2^-58: 2 atanh(s), s = (M - 2^23) / (M + 2^23)
// in [0, 1/3), each term of the series rounded down.
uint64_t log_significand(uint32_t m) noexcept {
    const uint64_t num = m - (uint32_t{1} << 23);
    const uint64_t den = m + (uint32_t{1} << 23);  // below 2^25
    const uint64_t a = num << 32;
    const uint64_t b = (a % den) << 32;
    const uint64_t s = ((a / den) << 32) | (b / den);  // floor(num * 2^64 / den)
    const uint64_t s2 = multiply(s, s).hi;
    uint64_t term = s;
    uint64_t sum = s;
    for (uint64_t k = 3; term != 0; k += 2) {
        term = multiply(term, s2).hi;
        sum += term / k;
    }
    return sum << 1;  // 2 atanh(1/3) = ln 2 < 1
}

// ln x * 2^64 as a two's complement 128-bit value, to 2^-58.
U128 log_slow(Base b) noexcept {
    const auto k = static_cast<uint64_t>(b.e < 0 ? -b.e : b.e);
    U128 e_ln2 = add(multiply(k, ln2_hi), {0, multiply(k, ln2_lo).hi});
    if (b.e < 0) {
        e_ln2 = negate(e_ln2);
    }
    return add(e_ln2, {0, log_significand(b.m)});
}

double from_bits(uint64_t bits) noexcept { return std::bit_cast<double>(bits); }

// The double sig * 2^(p - 152 - q) for 2^52 <= sig <= 2^53 (always normal).
double assemble(uint64_t sig, int p, int q) noexcept {
    if (sig == uint64_t{1} << 53) {
        sig >>= 1;
        ++p;
    }
    const auto biased = static_cast<uint64_t>(p - 100 - q + 1023);
    return from_bits((biased << 52) | (sig & ((uint64_t{1} << 52) - 1)));
}

// Whether the exact power lies below the midpoint mu = K * 2^(p - 153),
// K = 2 sig + 1, between the candidates sig and sig + 1 (the fallback).
// x^-0.25: S < mu iff 1 < mu^4 t = K^4 M 2^(4p + r - 635), exactly.
bool below_midpoint(Quarter /*unused*/, uint64_t sig, int p, int r, Base b, Detail* detail) noexcept {
    const uint64_t k = 2 * sig + 1;
    const U128 k2 = multiply(k, k);
    const uint64_t k2w[2] = {k2.lo, k2.hi};
    uint64_t k4[4];
    big_multiply(k2w, 2, k2w, 2, k4);
    uint64_t n[big_words] = {};
    const uint64_t mw[1] = {b.m};
    big_multiply(k4, 4, mw, 1, n);  // 240 bits
    const int s = 635 - 4 * p - r;
    const bool below_one = big_minus_power_of_two(n, s);  // mu^4 t < 1: S > mu
    if (detail != nullptr) {
        // |mu^4 t - 1| is about 4 |mu/S - 1|.
        detail->decided = true;
        detail->distance_log2 = big_bit_length(n) - 1 - s - 2;
    }
    return !below_one;
}

// x^-0.2: y = S c < mu iff F = ln g + 2^-54 ln x > 0, g = mu^5 t =
// K^5 M 2^(5p + r - 788), all terms at 2^-160.
bool below_midpoint(Fifth /*unused*/, uint64_t sig, int p, int r, Base b, Detail* detail) noexcept {
    const uint64_t k = 2 * sig + 1;
    const U128 k2 = multiply(k, k);
    const uint64_t k2w[2] = {k2.lo, k2.hi};
    uint64_t k4[4];
    big_multiply(k2w, 2, k2w, 2, k4);
    uint64_t k5[5];
    const uint64_t kw[1] = {k};
    big_multiply(k4, 4, kw, 1, k5);
    uint64_t n[big_words] = {};
    const uint64_t mw[1] = {b.m};
    big_multiply(k5, 5, mw, 1, n);  // 294 bits
    const int s = 788 - 5 * p - r;
    const bool g_below_one = big_minus_power_of_two(n, s);
    // u = g - 1 at 2^-160; |u| < 2^-47.
    U128 u = big_shift_right(n, s - 160);
    if (g_below_one) {
        u = negate(u);
    }
    const auto ut = static_cast<int64_t>(low_word_of_shift(u, 52));  // u at 2^-108
    const U128 u2 = multiply_signed(ut, ut);                           // u^2 at 2^-216
    const auto u2_152 = static_cast<int64_t>(u2.hi);                   // u^2 at 2^-152
    const int64_t u3_third = multiply_shift(u2_152, ut, 100) / 3;      // u^3 / 3 at 2^-160
    U128 f = subtract(u, shift_right(u2, 57));                         // u - u^2/2
    f = add(f, widen(u3_third));
    f = add(f, shift_left(log_slow(b), 42));  // + 2^-54 ln x
    const bool f_negative = negative(f);
    const U128 magnitude = f_negative ? negate(f) : f;
    if (detail != nullptr) {
        // |F| is about 5 |ln(mu / y)|; certain beyond 2^-110 (2^50 at 2^-160).
        const int length = magnitude.hi == 0 && magnitude.lo == 0 ? 0 : bit_length(magnitude);
        detail->decided = length > 51;
        detail->distance_log2 = length - 1 - 160 - 2;
    }
    return !f_negative && (magnitude.hi != 0 || magnitude.lo != 0);
}

// The first approximation and its residual (steps 2 and 3).
template <typename Exp>
struct First {
    uint64_t y;   // y0 * 2^20
    int64_t rho;  // floor(rho * 2^78)
};

template <typename Exp>
First<Exp> first_approximation(Base b, int r, uint32_t i, uint32_t f) noexcept {
    const uint32_t* const roots = Exp::roots;
    const uint64_t fall = static_cast<uint64_t>(roots[i] - roots[i + 1]) * f;
    const uint64_t interpolated = (static_cast<uint64_t>(roots[i]) << interval_bits) - fall;  // at 2^-46
    const uint64_t scaled = (interpolated >> interval_bits) * Exp::twos[r];                     // at 2^-62
    const uint64_t y = (scaled + (uint64_t{1} << 41)) >> 42;                                  // at 2^-20
    const uint64_t y2 = y * y;
    const uint64_t a = y2 * b.m;  // below 2^64
    const U128 product = shift_left(multiply(a, Exp::n == 5 ? y2 * y : y2), r);
    const U128 one = {uint64_t{1} << (Exp::one_bit - 64), 0};
    const U128 d = subtract(one, product);  // |d| < 2^(one_bit - 16.8)
    return {y, static_cast<int64_t>(low_word_of_shift(d, Exp::one_bit - 78))};
}

template <typename Exp>
double evaluate(Base b, bool force_fallback, Detail* detail) noexcept {
    constexpr int n = Exp::n;
    constexpr int bias = n == 4 ? 152 : 150;  // a multiple of n above 149
    const int q = (b.e + bias) / n - bias / n;
    const int r = (b.e + bias) % n;
    const uint32_t i = (b.m >> interval_bits) & ((uint32_t{1} << table_bits) - 1);
    const uint32_t f = b.m & ((uint32_t{1} << interval_bits) - 1);

    const First<Exp> first = first_approximation<Exp>(b, r, i, f);
    const int64_t* const a = Exp::series;
    int64_t h = a[3];
    h = a[2] + multiply_shift(first.rho, h, 78);
    h = a[1] + multiply_shift(first.rho, h, 78);
    h = a[0] + multiply_shift(first.rho, h, 78);
    const int64_t sum = multiply_shift(first.rho, h, 62);  // at 2^-80
    // V = y0 (1 + sum) at 2^-100.
    U128 v = add({first.y << 16, 0}, multiply_signed(static_cast<int64_t>(first.y), sum));
    if constexpr (n == 5) {
        const int64_t ln_x = log_fast(b, i, f);                       // at 2^-32
        const int64_t c1 = -multiply_shift(ln_x, one_fifth_65, 41);    // (c - 1) at 2^-110
        const auto v_hi = static_cast<int64_t>(low_word_of_shift(v, 38));  // at 2^-62, below 2^63
        v = add(v, widen(multiply_shift(v_hi, c1, 72)));
    }

    // Rounding test (step 6).
    const int p = bit_length(v) - 1;  // 98 ... 100
    const int shift = p - 52;
    const uint64_t sig = low_word_of_shift(v, shift);
    const uint64_t rest = v.lo & ((uint64_t{1} << shift) - 1);
    const uint64_t half = uint64_t{1} << (shift - 1);
    const auto bound = static_cast<uint64_t>(Exp::bound);
    if (detail != nullptr) {
        detail->approx_hi = v.hi;
        detail->approx_lo = v.lo;
        detail->approx_exp2 = -100 - q;
        detail->rho = first.rho;
        detail->path = Path::fast;
    }
    if (!force_fallback) {
        if (rest > half + bound) {
            return assemble(sig + 1, p, q);
        }
        if (rest + bound < half) {
            return assemble(sig, p, q);
        }
    }
    if (detail != nullptr) {
        detail->path = Path::fallback;
    }
    return assemble(below_midpoint(Exp{}, sig, p, r, b, detail) ? sig : sig + 1, p, q);
}

// The special values (Power.h); nullptr-free: bits is not a positive finite
// non-zero float.
double special(uint32_t bits) noexcept {
    const uint32_t magnitude = bits & 0x7FFFFFFFU;
    if (magnitude == 0) {
        return from_bits(0x7FF0000000000000U);  // +infinity
    }
    if (magnitude == 0x7F800000U) {
        return 0.0;  // +0 for either infinity
    }
    if (magnitude > 0x7F800000U) {
        // The NaN widened: sign, payload shifted up, quiet bit set.
        const uint64_t sign = static_cast<uint64_t>(bits >> 31) << 63;
        const uint64_t payload = static_cast<uint64_t>(bits & 0x7FFFFFU) << 29;
        return from_bits(sign | 0x7FF8000000000000U | payload);
    }
    return from_bits(0x7FF8000000000000U);  // a negative finite x: NaN
}

constexpr bool positive_finite(uint32_t bits) noexcept { return bits - 1 < 0x7F7FFFFFU; }

template <typename Exp>
double power(float x, bool force_fallback, Detail* detail) noexcept {
    const auto bits = std::bit_cast<uint32_t>(x);
    if (!positive_finite(bits)) {
        if (detail != nullptr) {
            *detail = Detail{};
        }
        return special(bits);
    }
    return evaluate<Exp>(decode(bits), force_fallback, detail);
}

}  // namespace

double power_minus_quarter(float x) noexcept { return power<Quarter>(x, false, nullptr); }

double power_minus_fifth(float x) noexcept { return power<Fifth>(x, false, nullptr); }

namespace power_detail {

double quarter(float x, bool force_fallback, Detail* detail) noexcept {
    return power<Quarter>(x, force_fallback, detail);
}

double fifth(float x, bool force_fallback, Detail* detail) noexcept { return power<Fifth>(x, force_fallback, detail); }

void multiply_halves(std::uint64_t a, std::uint64_t b, std::uint64_t* hi, std::uint64_t* lo) noexcept {
    const U128 p = multiply_by_halves(a, b);
    *hi = p.hi;
    *lo = p.lo;
}

}  // namespace power_detail

}  // namespace velquor
