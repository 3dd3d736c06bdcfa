// Decimal text of numbers for the trace and the results file, written
// straight into a character buffer.
//
// format_fixed gives exactly the characters of printf("%f") for every double
// (so for every float widened to double): six decimals, the exact binary
// value rounded to nearest with ties to even, a minus sign whenever the sign
// bit is set (also "-0.000000"), and "inf", "-inf", "nan", "-nan". Its text
// does not depend on the C library, the locale or the rounding mode.
//
// The values of every-day size take the inline short path below; the rest
// (huge, tiny or long-significand doubles, infinities and NaNs) the exact
// integer path in FixedFormat.cpp.
#ifndef VELQUOR_FIXEDFORMAT_H
#define VELQUOR_FIXEDFORMAT_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace velquor {

// The longest text format_fixed writes: a sign, the 309 integer digits of the
// largest double, the point and six decimals.
constexpr std::size_t fixed_max_chars = 1 + 309 + 1 + 6;

// The longest text format_int writes: a sign and ten digits.
constexpr std::size_t int_max_chars = 11;

// Writes v as printf("%f") does, without a terminating NUL, into out, which
// has room for fixed_max_chars characters; returns the end of the text.
inline char* format_fixed(double v, char* out) noexcept;

// Writes v as printf("%d") does, without a terminating NUL, into out, which
// has room for int_max_chars characters; returns the end of the text.
inline char* format_int(int v, char* out) noexcept;

namespace fixed_format {

constexpr std::uint32_t decimals_scale = 1000000;  // 10^6: six decimals
constexpr std::uint64_t sign_bit = std::uint64_t{1} << 63;
constexpr std::uint64_t short_limit = std::uint64_t{1023 + 43} << 52;    // the bits of 2^43
constexpr std::uint64_t short_zero_bits = (std::uint64_t{1} << 14) - 1;  // low significand bits

// "000" "001" ... "999": three digits per lookup.
struct DigitTriples {
    char text[3 * 1000]{};
    constexpr DigitTriples() {
        for (std::size_t v = 0; v < 1000; ++v) {
            text[3 * v] = static_cast<char>('0' + v / 100);
            text[3 * v + 1] = static_cast<char>('0' + v / 10 % 10);
            text[3 * v + 2] = static_cast<char>('0' + v % 10);
        }
    }
};
inline constexpr DigitTriples digit_triples;

inline char* put_triple(std::uint32_t v, char* out) noexcept {
    std::memcpy(out, digit_triples.text + static_cast<std::size_t>(3 * v), 3);
    return out + 3;
}

// v >= 1000 in decimal (FixedFormat.cpp).
char* put_u64_long(std::uint64_t v, char* out) noexcept;

// v in decimal, no leading zeros (a single "0" for zero).
inline char* put_u64(std::uint64_t v, char* out) noexcept {
    if (v < 10) {
        *out = static_cast<char>('0' + v);
        return out + 1;
    }
    if (v < 1000) {
        const int skip = v < 100 ? 1 : 0;  // the leading zero of a triple
        std::memcpy(out, digit_triples.text + 3 * v + skip, 3);
        return out + 3 - skip;
    }
    return put_u64_long(v, out);
}

// v < 10^6 as exactly six digits.
inline char* put_six(std::uint32_t v, char* out) noexcept {
    out = put_triple(v / 1000, out);
    return put_triple(v % 1000, out);
}

// rounded = |v| * 10^6 rounded to an integer, as text with six decimals.
inline char* put_scaled(std::uint64_t rounded, char* out) noexcept {
    out = put_u64(rounded / decimals_scale, out);
    *out++ = '.';
    return put_six(static_cast<std::uint32_t>(rounded % decimals_scale), out);
}

// The exact integer path for the magnitude bits of any double
// (FixedFormat.cpp).
char* format_general(std::uint64_t magnitude, char* out) noexcept;

}  // namespace fixed_format

inline char* format_fixed(double v, char* out) noexcept {
    using namespace fixed_format;
    const auto bits = std::bit_cast<std::uint64_t>(v);
    const std::uint64_t magnitude = bits & ~sign_bit;
    if ((bits & sign_bit) != 0) {
        *out++ = '-';
    }
    // The short path: |v| < 2^43 with at most 39 significant bits (every
    // float has 24). Then |v| * 10^6, 15625 times the significand scaled by a
    // power of two, has at most 53 bits and is below 2^63: the double product
    // is exact, and so are its integer part and the remainder.
    if (magnitude < short_limit && (magnitude & short_zero_bits) == 0) {
        const double scaled = std::bit_cast<double>(magnitude) * 1e6;
        const auto whole = static_cast<std::int64_t>(scaled);  // truncates
        const double rest = scaled - static_cast<double>(whole);
        auto rounded = static_cast<std::uint64_t>(whole);
        if (rest > 0.5 || (rest == 0.5 && (rounded & 1U) != 0)) {
            ++rounded;
        }
        return put_scaled(rounded, out);
    }
    return format_general(magnitude, out);
}

inline char* format_int(int v, char* out) noexcept {
    auto magnitude = static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
    if (v < 0) {
        *out++ = '-';
        magnitude = 0 - magnitude;
    }
    return fixed_format::put_u64(magnitude, out);
}

}  // namespace velquor

#endif  // VELQUOR_FIXEDFORMAT_H
