// Extended precision in software: the 80-bit binary format with a 64-bit
// significand (15-bit exponent, explicit integer bit), computed on integers
// so that it gives the same bits on every processor and with every compiler.
//
// Operations: + - * / rounded to nearest (ties to even) with gradual
// underflow and overflow to infinity, comparisons, negation and absolute
// value, exact construction from float, double and integers up to 64 bits,
// and correctly rounded conversion to float and to double. No operation
// traps. Results, NaNs included, are those of the x87 unit running at 64-bit
// precision, so the hardware type and this one are interchangeable.
// Everything is constexpr.
#ifndef VELQUOR_SOFTEXTENDED_H
#define VELQUOR_SOFTEXTENDED_H

#include <bit>
#include <concepts>
#include <cstdint>

namespace velquor::soft {

class Extended {
public:
    constexpr Extended() noexcept = default;  // +0
    // Exact widenings.
    constexpr Extended(float v) noexcept : Extended(from_binary(std::bit_cast<std::uint32_t>(v), 24, 8)) {}
    constexpr Extended(double v) noexcept : Extended(from_binary(std::bit_cast<std::uint64_t>(v), 53, 11)) {}
    template <std::integral I>
    constexpr Extended(I v) noexcept {
        const bool negative = v < 0;
        // Two's complement negation on the unsigned type: exact for the
        // most negative value too.
        const auto magnitude = negative ? ~static_cast<std::uint64_t>(v) + 1U : static_cast<std::uint64_t>(v);
        if (magnitude != 0) {
            const int shift = std::countl_zero(magnitude);
            *this = make(negative, 63 - shift, magnitude << shift);
        }
    }

    // Correctly rounded narrowings (ties to even).
    explicit constexpr operator float() const noexcept {
        return std::bit_cast<float>(static_cast<std::uint32_t>(to_binary(24, 8)));
    }
    explicit constexpr operator double() const noexcept { return std::bit_cast<double>(to_binary(53, 11)); }

    // The encoding: sign and biased exponent (bit 15 the sign), and the
    // significand with its integer bit, as the x87 unit stores them.
    static constexpr Extended from_bits(std::uint16_t sign_exponent, std::uint64_t significand) noexcept {
        Extended e;
        e.se_ = sign_exponent;
        e.m_ = significand;
        return e;
    }
    [[nodiscard]] constexpr std::uint16_t sign_exponent() const noexcept { return se_; }
    [[nodiscard]] constexpr std::uint64_t significand() const noexcept { return m_; }

    [[nodiscard]] constexpr bool is_nan() const noexcept { return biased() == max_biased && (m_ << 1) != 0; }

    friend constexpr Extended operator+(Extended a, Extended b) noexcept { return add(a, b, false); }
    friend constexpr Extended operator-(Extended a, Extended b) noexcept { return add(a, b, true); }
    friend constexpr Extended operator*(Extended a, Extended b) noexcept { return multiply(a, b); }
    friend constexpr Extended operator/(Extended a, Extended b) noexcept { return divide(a, b); }
    friend constexpr Extended operator-(Extended a) noexcept {
        a.se_ ^= sign_bit;
        return a;
    }
    friend constexpr Extended operator+(Extended a) noexcept { return a; }

    constexpr Extended& operator+=(Extended b) noexcept { return *this = *this + b; }
    constexpr Extended& operator-=(Extended b) noexcept { return *this = *this - b; }
    constexpr Extended& operator*=(Extended b) noexcept { return *this = *this * b; }
    constexpr Extended& operator/=(Extended b) noexcept { return *this = *this / b; }

    // Comparisons with a NaN are false, except !=; -0 equals +0.
    friend constexpr bool operator==(Extended a, Extended b) noexcept { return compare(a, b) == Order::equal; }
    friend constexpr bool operator!=(Extended a, Extended b) noexcept { return compare(a, b) != Order::equal; }
    friend constexpr bool operator<(Extended a, Extended b) noexcept { return compare(a, b) == Order::less; }
    friend constexpr bool operator>(Extended a, Extended b) noexcept { return compare(a, b) == Order::greater; }
    friend constexpr bool operator<=(Extended a, Extended b) noexcept {
        const Order o = compare(a, b);
        return o == Order::less || o == Order::equal;
    }
    friend constexpr bool operator>=(Extended a, Extended b) noexcept {
        const Order o = compare(a, b);
        return o == Order::greater || o == Order::equal;
    }

private:
    static constexpr std::uint16_t sign_bit = 0x8000;
    static constexpr int max_biased = 0x7FFF;
    static constexpr int bias = 16383;
    static constexpr int emin = 1 - bias;  // exponent of the smallest normal
    static constexpr int emax = bias;      // exponent of the largest finite
    static constexpr std::uint64_t top = 1ULL << 63;
    static constexpr std::uint64_t quiet = 1ULL << 62;

    std::uint64_t m_ = 0;
    std::uint16_t se_ = 0;

    [[nodiscard]] constexpr bool negative() const noexcept { return (se_ & sign_bit) != 0; }
    [[nodiscard]] constexpr int biased() const noexcept { return se_ & max_biased; }
    [[nodiscard]] constexpr bool is_inf() const noexcept { return biased() == max_biased && (m_ << 1) == 0; }
    [[nodiscard]] constexpr bool is_zero() const noexcept { return biased() == 0 && m_ == 0; }

    static constexpr Extended pack(bool neg, int biased_exponent, std::uint64_t m) noexcept {
        return from_bits(static_cast<std::uint16_t>((neg ? sign_bit : 0) | biased_exponent), m);
    }
    static constexpr Extended infinity(bool neg) noexcept { return pack(neg, max_biased, top); }
    static constexpr Extended zero(bool neg) noexcept { return pack(neg, 0, 0); }
    // The NaN an invalid operation delivers.
    static constexpr Extended default_nan() noexcept { return pack(true, max_biased, top | quiet); }
    static constexpr Extended quieted(Extended a) noexcept {
        a.m_ |= top | quiet;
        return a;
    }
    // The NaN that an operation with a NaN operand delivers, quieted: of two
    // NaNs a quiet one before a signaling one, else the one with the larger
    // significand, else the positive one.
    static constexpr Extended propagate(Extended a, Extended b) noexcept {
        if (a.is_nan() && b.is_nan()) {
            const bool a_quiet = (a.m_ & quiet) != 0;
            const bool b_quiet = (b.m_ & quiet) != 0;
            if (a_quiet != b_quiet) {
                return quieted(a_quiet ? a : b);
            }
            if (a.m_ != b.m_) {
                return quieted(a.m_ > b.m_ ? a : b);
            }
            return quieted(a.negative() ? b : a);
        }
        return quieted(a.is_nan() ? a : b);
    }

    // A finite nonzero value as sign, exponent e and significand m with its
    // top bit set: the value is m * 2^(e - 63). Denormals are normalized, so
    // e may lie below emin.
    struct Unpacked {
        bool neg;
        int e;
        std::uint64_t m;
    };
    [[nodiscard]] constexpr Unpacked unpack() const noexcept {
        int e = biased() == 0 ? emin : biased() - bias;
        std::uint64_t m = m_;
        const int shift = std::countl_zero(m);
        m <<= shift;
        e -= shift;
        return {negative(), e, m};
    }

    // Rounds (hi + lo / 2^64) * 2^(e - 63), hi with its top bit set, to the
    // format: nearest, ties to even; the low bit of lo stands for any bits
    // further down.
    static constexpr Extended round(bool neg, int e, std::uint64_t hi, std::uint64_t lo) noexcept {
        if (e < emin) {
            // Gradual underflow: move the significand to the denormal scale.
            const int shift = emin - e;
            if (shift >= 128) {
                lo = 1;  // only sticky is left (hi is nonzero)
                hi = 0;
            } else if (shift >= 64) {
                const std::uint64_t lost = shift == 64 ? lo : (lo | (hi << (128 - shift)));
                lo = shift == 64 ? hi : hi >> (shift - 64);
                lo |= lost != 0 ? 1 : 0;
                hi = 0;
            } else {
                const bool lost = (lo << (64 - shift)) != 0;
                lo = (lo >> shift) | (hi << (64 - shift)) | (lost ? 1 : 0);
                hi >>= shift;
            }
            e = emin;
        }
        if (lo > top || (lo == top && (hi & 1) != 0)) {
            ++hi;
            if (hi == 0) {
                hi = top;
                ++e;
            }
        }
        if (e > emax) {
            return infinity(neg);
        }
        if ((hi & top) == 0) {
            return pack(neg, 0, hi);  // denormal or zero
        }
        return pack(neg, e + bias, hi);
    }

    // A finite nonzero value from its exponent e and significand m with the
    // top bit set (m * 2^(e - 63)).
    static constexpr Extended make(bool neg, int e, std::uint64_t m) noexcept { return round(neg, e, m, 0); }

    // Widens a float (p = 24, w = 8) or double (p = 53, w = 11) encoding.
    static constexpr Extended from_binary(std::uint64_t bits, int p, int w) noexcept {
        const bool neg = ((bits >> (p - 1 + w)) & 1) != 0;
        const auto exp_field = static_cast<int>((bits >> (p - 1)) & ((1ULL << w) - 1));
        const std::uint64_t fraction = bits & ((1ULL << (p - 1)) - 1);
        const int fbias = (1 << (w - 1)) - 1;
        if (exp_field == (1 << w) - 1) {
            if (fraction == 0) {
                return infinity(neg);
            }
            return pack(neg, max_biased, top | quiet | (fraction << (64 - p)));
        }
        if (exp_field == 0) {
            if (fraction == 0) {
                return zero(neg);
            }
            const int shift = std::countl_zero(fraction);
            return make(neg, (1 - fbias) - (shift - (64 - p)), fraction << shift);
        }
        return make(neg, exp_field - fbias, top | (fraction << (64 - p)));
    }

    // Rounds to a float (p = 24, w = 8) or double (p = 53, w = 11) encoding.
    [[nodiscard]] constexpr std::uint64_t to_binary(int p, int w) const noexcept {
        const std::uint64_t sign = negative() ? 1ULL << (p - 1 + w) : 0;
        const std::uint64_t inf_bits = ((1ULL << w) - 1) << (p - 1);
        if (biased() == max_biased) {
            if (is_inf()) {
                return sign | inf_bits;
            }
            // The payload's leading bits, quieted.
            return sign | inf_bits | (1ULL << (p - 2)) | ((m_ << 1) >> (64 - p + 1));
        }
        if (is_zero()) {
            return sign;
        }
        const Unpacked u = unpack();
        const int fbias = (1 << (w - 1)) - 1;
        const int fmin = 1 - fbias;
        int e = u.e;
        if (e > fbias) {
            return sign | inf_bits;
        }
        int shift = 64 - p;  // bits dropped from the significand
        if (e < fmin) {
            shift += fmin - e;
            e = fmin - 1;  // the exponent field of a subnormal is 0
        }
        if (shift > 64) {
            return sign;  // below half the smallest subnormal
        }
        std::uint64_t q = shift == 64 ? 0 : u.m >> shift;
        const std::uint64_t rest = shift == 64 ? u.m : u.m & ((1ULL << shift) - 1);
        const std::uint64_t half = 1ULL << (shift - 1);
        if (rest > half || (rest == half && (q & 1) != 0)) {
            ++q;  // may carry into the exponent field, which is right
        }
        if (e >= fmin) {
            // Normal: the integer bit becomes the exponent's low bit.
            const std::uint64_t bits = (static_cast<std::uint64_t>(e + fbias - 1) << (p - 1)) + q;
            if (bits >= inf_bits) {
                return sign | inf_bits;
            }
            return sign | bits;
        }
        return sign | q;
    }

    enum class Order { less, equal, greater, unordered };
    static constexpr Order compare(Extended a, Extended b) noexcept {
        if (a.is_nan() || b.is_nan()) {
            return Order::unordered;
        }
        if (a.is_zero() && b.is_zero()) {
            return Order::equal;
        }
        if (a.negative() != b.negative()) {
            return a.negative() ? Order::less : Order::greater;
        }
        // Same sign: the encodings order the magnitudes (a denormal's integer
        // bit is 0, an infinity has the largest exponent).
        const bool a_bigger = a.biased() != b.biased() ? a.biased() > b.biased() : a.m_ > b.m_;
        if (a.biased() == b.biased() && a.m_ == b.m_) {
            return Order::equal;
        }
        return a_bigger != a.negative() ? Order::greater : Order::less;
    }

    // The cases of IEEE addition one after the other, as the hardware does them.
    // NOLINTNEXTLINE(readability-function-cognitive-complexity)
    static constexpr Extended add(Extended a, Extended b, bool subtract) noexcept {
        if (a.is_nan() || b.is_nan()) {
            return propagate(a, b);
        }
        if (subtract) {
            b.se_ ^= sign_bit;
        }
        if (a.is_inf() || b.is_inf()) {
            if (a.is_inf() && b.is_inf() && a.negative() != b.negative()) {
                return default_nan();
            }
            return a.is_inf() ? a : b;
        }
        if (a.is_zero() || b.is_zero()) {
            if (a.is_zero() && b.is_zero()) {
                return zero(a.negative() && b.negative());
            }
            return a.is_zero() ? b : a;
        }
        Unpacked x = a.unpack();
        Unpacked y = b.unpack();
        if (x.e < y.e || (x.e == y.e && x.m < y.m)) {
            const Unpacked t = x;
            x = y;
            y = t;
        }
        // y's significand aligned to x's as hi:lo, bits beyond lo kept as sticky.
        const int d = x.e - y.e;
        std::uint64_t yhi = 0;
        std::uint64_t ylo = 0;
        if (d == 0) {
            yhi = y.m;
        } else if (d < 64) {
            yhi = y.m >> d;
            ylo = y.m << (64 - d);
        } else if (d < 128) {
            ylo = d == 64 ? y.m : (y.m >> (d - 64)) | ((y.m << (128 - d)) != 0 ? 1 : 0);
        } else {
            ylo = 1;
        }
        int e = x.e;
        std::uint64_t hi = 0;
        std::uint64_t lo = 0;
        if (x.neg == y.neg) {
            lo = ylo;  // x's low word is zero
            hi = x.m + yhi;
            if (hi < x.m) {  // carry out: shift right by one
                lo = (lo >> 1) | (hi << 63) | (lo & 1);
                hi = (hi >> 1) | top;
                ++e;
            }
        } else {
            lo = 0 - ylo;
            hi = x.m - yhi - (ylo != 0 ? 1 : 0);
            if (hi == 0 && lo == 0) {
                return zero(false);
            }
            // Normalize; cancellation loses many bits only when d <= 1, and
            // then lo holds at most one bit, so nothing sticky moves up.
            if (hi == 0) {
                hi = lo;
                lo = 0;
                e -= 64;
            }
            const int shift = std::countl_zero(hi);
            if (shift != 0) {
                hi = (hi << shift) | (lo >> (64 - shift));
                lo <<= shift;
                e -= shift;
            }
        }
        return round(x.neg, e, hi, lo);
    }

    static constexpr Extended multiply(Extended a, Extended b) noexcept {
        if (a.is_nan() || b.is_nan()) {
            return propagate(a, b);
        }
        const bool neg = a.negative() != b.negative();
        if (a.is_inf() || b.is_inf()) {
            if (a.is_zero() || b.is_zero()) {
                return default_nan();
            }
            return infinity(neg);
        }
        if (a.is_zero() || b.is_zero()) {
            return zero(neg);
        }
        const Unpacked x = a.unpack();
        const Unpacked y = b.unpack();
        // 64 x 64 -> 128 bits from 32-bit halves.
        const std::uint64_t x1 = x.m >> 32;
        const std::uint64_t x0 = x.m & 0xFFFFFFFFU;
        const std::uint64_t y1 = y.m >> 32;
        const std::uint64_t y0 = y.m & 0xFFFFFFFFU;
        const std::uint64_t p00 = x0 * y0;
        const std::uint64_t p01 = x0 * y1;
        const std::uint64_t p10 = x1 * y0;
        const std::uint64_t p11 = x1 * y1;
        const std::uint64_t mid = (p00 >> 32) + (p01 & 0xFFFFFFFFU) + (p10 & 0xFFFFFFFFU);
        std::uint64_t hi = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
        std::uint64_t lo = (mid << 32) | (p00 & 0xFFFFFFFFU);
        int e = x.e + y.e + 1;
        if ((hi & top) == 0) {
            hi = (hi << 1) | (lo >> 63);
            lo <<= 1;
            --e;
        }
        return round(neg, e, hi, lo);
    }

    static constexpr Extended divide(Extended a, Extended b) noexcept {
        if (a.is_nan() || b.is_nan()) {
            return propagate(a, b);
        }
        const bool neg = a.negative() != b.negative();
        if (a.is_inf()) {
            return b.is_inf() ? default_nan() : infinity(neg);
        }
        if (b.is_inf()) {
            return zero(neg);
        }
        if (b.is_zero()) {
            return a.is_zero() ? default_nan() : infinity(neg);
        }
        if (a.is_zero()) {
            return zero(neg);
        }
        const Unpacked x = a.unpack();
        const Unpacked y = b.unpack();
        // 64 quotient bits by restoring division; the remainder r < y.m
        // decides the rounding.
        int e = x.e - y.e;
        std::uint64_t r = x.m;
        std::uint64_t q = 0;
        int bits = 64;
        if (r >= y.m) {
            q = 1;
            r -= y.m;
            bits = 63;
        } else {
            --e;
        }
        for (int i = 0; i < bits; ++i) {
            const bool carry = (r & top) != 0;
            r <<= 1;
            q <<= 1;
            if (carry || r >= y.m) {
                r -= y.m;  // exact modulo 2^64: the true difference is below y.m
                q |= 1;
            }
        }
        // The fraction beyond q: r / y.m, as round bit and sticky.
        std::uint64_t lo = 0;
        if (r != 0) {
            const bool over_half = (r & top) != 0 || (r << 1) > y.m;
            const bool at_half = (r & top) == 0 && (r << 1) == y.m;
            lo = over_half ? top | 1 : at_half ? top : 1;
        }
        return round(neg, e, q, lo);
    }
};

// |a|: the sign cleared, NaNs included.
constexpr Extended abs(Extended a) noexcept {
    return Extended::from_bits(static_cast<std::uint16_t>(a.sign_exponent() & 0x7FFFU), a.significand());
}

}  // namespace velquor::soft

#endif  // VELQUOR_SOFTEXTENDED_H
