// The exact integer path of format_fixed, for the magnitude of any double.
//
// A finite double is m * 2^e with an integer m < 2^53. Its text is the
// integer nearest to v * 10^6 (ties to even), printed with a point before the
// last six digits:
// - e >= 0: v is an integer; below 2^64 it is printed from one 64-bit word,
//   beyond that from a multi-word integer divided down by 10^9;
// - e < 0: v * 10^6 = m * 10^6 / 2^-e, formed exactly in 128 bits (it is
//   below 2^73), shifted right and rounded on the bits shifted out. For
//   -e >= 74 it is below 2^73 / 2^74: v prints as zero.
#include "trace/FixedFormat.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace velquor::fixed_format {

namespace {

#if defined(__SIZEOF_INT128__)
__extension__ using Wide = unsigned __int128;  // exact products of 64-bit words

constexpr int wide_limit = 74;                     // from 2^-74 on, |v| * 10^6 < 1/2
constexpr int mantissa_bits = 52;                  // stored bits of the significand
constexpr int exponent_bias = 1075;                // e = biased exponent - 1075 for m an integer
constexpr int subnormal_exponent = -1074;          // e of the subnormals
constexpr unsigned special_exponent = 0x7FF;       // biased exponent of infinities and NaNs
constexpr std::uint32_t chunk_scale = 1000000000;  // 10^9: nine digits per step of the long path

// v < 10^9 as exactly nine digits.
char* put_nine(std::uint32_t v, char* out) noexcept {
    out = put_triple(v / 1000000, out);
    return put_six(v % 1000000, out);
}

// m * 2^e for 0 <= e <= 971, the integers beyond 64 bits, in decimal.
char* put_big_integer(std::uint64_t m, int e, char* out) noexcept {
    constexpr int word_count = (53 + 971) / 32 + 2;
    std::uint32_t words[word_count] = {};  // little-endian base 2^32
    const int low = e / 32;
    const Wide shifted = static_cast<Wide>(m) << (e % 32);
    words[low] = static_cast<std::uint32_t>(shifted);
    words[low + 1] = static_cast<std::uint32_t>(shifted >> 32);
    words[low + 2] = static_cast<std::uint32_t>(shifted >> 64);
    int top = low + 2;

    // Base-10^9 digits, least significant first.
    constexpr int chunk_count = 309 / 9 + 2;
    std::uint32_t chunks[chunk_count];
    // At least one chunk (the value is not zero, and a zero would still give
    // its single "0"), so the first digits printed below are always set.
    int chunk = 0;
    do {
        std::uint64_t rest = 0;
        for (int i = top; i >= 0; --i) {
            const std::uint64_t current = rest << 32 | words[i];
            words[i] = static_cast<std::uint32_t>(current / chunk_scale);
            rest = current % chunk_scale;
        }
        chunks[chunk++] = static_cast<std::uint32_t>(rest);
        while (top > 0 && words[top] == 0) {
            --top;
        }
    } while (top > 0 || words[0] != 0);
    out = put_u64(chunks[--chunk], out);
    while (chunk > 0) {
        out = put_nine(chunks[--chunk], out);
    }
    return out;
}

char* put_text(const char* text, std::size_t length, char* out) noexcept {
    std::memcpy(out, text, length);
    return out + length;
}

#endif  // __SIZEOF_INT128__

}  // namespace

char* put_u64_long(std::uint64_t v, char* out) noexcept {
    char text[21];  // up to 18446744073709551615
    char* p = text + sizeof text;
    while (v >= 1000) {
        p = put_triple(static_cast<std::uint32_t>(v % 1000), p - 3) - 3;
        v /= 1000;
    }
    char lead[3];
    const auto lead_length = static_cast<std::size_t>(put_u64(v, lead) - lead);
    const auto rest_length = static_cast<std::size_t>(text + sizeof text - p);
    std::memcpy(out, lead, lead_length);
    std::memcpy(out + lead_length, p, rest_length);
    return out + lead_length + rest_length;
}

#if defined(__SIZEOF_INT128__)
char* format_general(std::uint64_t magnitude, char* out) noexcept {
    const auto biased = static_cast<unsigned>(magnitude >> mantissa_bits) & special_exponent;
    const std::uint64_t stored = magnitude & ((std::uint64_t{1} << mantissa_bits) - 1);
    if (biased == special_exponent) {
        return stored != 0 ? put_text("nan", 3, out) : put_text("inf", 3, out);
    }
    const std::uint64_t m = biased == 0 ? stored : stored | std::uint64_t{1} << mantissa_bits;
    const int e = biased == 0 ? subnormal_exponent : static_cast<int>(biased) - exponent_bias;
    if (e >= 0) {
        out = e > 63 - mantissa_bits ? put_big_integer(m, e, out) : put_u64(m << e, out);
        *out++ = '.';
        return put_six(0, out);
    }
    if (-e >= wide_limit) {
        return put_scaled(0, out);
    }
    const Wide scaled = static_cast<Wide>(m) * decimals_scale;  // < 2^73
    const Wide rest = scaled & ((Wide{1} << -e) - 1);
    const Wide half = Wide{1} << (-e - 1);
    Wide rounded = scaled >> -e;
    if (rest > half || (rest == half && (rounded & 1U) != 0)) {
        ++rounded;
    }
    // rounded < 2^73 / 2, so its integer part rounded / 10^6 < 2^53.
    out = put_u64(static_cast<std::uint64_t>(rounded / decimals_scale), out);
    *out++ = '.';
    return put_six(static_cast<std::uint32_t>(rounded % decimals_scale), out);
}

#else
// Without a 128-bit integer (32-bit targets) the rare values beyond the short
// path take the C library's printf, which is exact as well.
char* format_general(std::uint64_t magnitude, char* out) noexcept {
    char text[328];  // the largest double has 309 digits before the point
    const int length = std::snprintf(text, sizeof text, "%f", std::bit_cast<double>(magnitude));
    std::memcpy(out, text, static_cast<std::size_t>(length));
    return out + length;
}
#endif  // __SIZEOF_INT128__

}  // namespace velquor::fixed_format
