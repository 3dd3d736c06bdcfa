#!/usr/bin/env python3
"""Prints the constant tables of src/numeric/Power.cpp (exact rational and 60-digit
decimal arithmetic; every entry is the nearest integer to its value).

Usage: tools/power-tables.py > /tmp/tables.txt   (then compare with src/numeric/Power.cpp)
"""
from decimal import Decimal, getcontext
from fractions import Fraction

getcontext().prec = 60
TABLE_BITS = 8
ENTRIES = (1 << TABLE_BITS) + 1


def nearest(value):
    """The nearest integer to a Decimal (no value here is near a tie)."""
    return int(value.to_integral_value())


def root_table(n, r):
    # round(2^31 * (2^r c)^(-1/n)) for c = 1 + i/256, i = 0 ... 256
    return [nearest(Decimal(2) ** 31 * (Decimal(256) / (Decimal(256 + i) * 2**r)) ** (Decimal(1) / n))
            for i in range(ENTRIES)]


def joined_root_table(n):
    # The tables of r = 0 ... n-1 one after the other, 256 entries each: the
    # entry after r's last, i = 256, is (r + 1)'s first (the same value), and
    # after the last comes (2^n)^(-1/n) * 2^31 = 2^30.
    out = []
    for r in range(n):
        out += root_table(n, r)[:256]
    return out + [1 << 30]


def correction_table():
    # round(-2^33 ln(c) / 5) for c = 1 + i/256: c1 = -2^-54 ln(c) / 5 at 2^-87
    return [nearest(-(Decimal(2) ** 33) * (Decimal(256 + i) / Decimal(256)).ln() / 5) for i in range(ENTRIES)]


def series(n, terms=4):
    # (1 - rho)^(-1/n) = 1 + sum a_j rho^j: round(a_j * 2^64)
    out = []
    a = Fraction(1)
    for j in range(1, terms + 1):
        a = a * (Fraction(j - 1) + Fraction(1, n)) / j
        out.append((a, round(a * 2**64)))
    return out


def words(values, per_line=6, fmt="0x{:08X}U"):
    lines = []
    for k in range(0, len(values), per_line):
        lines.append("    " + ", ".join(fmt.format(v) for v in values[k:k + per_line]) + ",")
    return "\n".join(lines)


def main():
    for n in (4, 5):
        print(f"// (2^r c)^(-1/{n}) * 2^31 at index 256 r + i, c = 1 + i/256, r = 0 ... {n - 1}, and 2^30")
        print(words(joined_root_table(n)))
        print(f"// series of (1 - rho)^(-1/{n}): a_j * 2^64")
        for a, v in series(n):
            print(f"    0x{v:016X}ULL,  // {a}")
    print("// -2^33 ln(c) / 5, c = 1 + i/256")
    print(words(correction_table(), fmt="{}"))
    ln2 = Decimal(2).ln()
    print(f"// -2^33 ln(2) / 5: {nearest(-(Decimal(2) ** 33) * ln2 / 5)}")
    full = int((ln2 * Decimal(2) ** 128).to_integral_value(rounding='ROUND_FLOOR'))
    print(f"// ln 2 * 2^128 (truncated): 0x{full >> 64:016X} 0x{full & (2**64 - 1):016X}")


if __name__ == "__main__":
    main()
