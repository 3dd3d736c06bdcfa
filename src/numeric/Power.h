// The two powers of the step control, correctly rounded.
//
// The step control raises errmax, a float, to the double exponents -0.25
// (after a rejected trial) and -0.2 (for the next step). The C library's
// double pow is not correctly rounded, and glibc's differs between its FMA
// and non-FMA code paths, so its last bit depends on the processor. These two
// functions return, for every float, the double nearest to the exact real
// power (round to nearest; no exact tie exists, see Power.cpp), computed on
// integers only: the same bits with every compiler, flag and processor.
//
// Special values are those of C's pow (ISO C Annex F) for these exponents:
//   +0 and -0             +infinity
//   +infinity, -infinity  +0
//   a NaN                 the same NaN widened to double and made quiet (its
//                         sign and payload kept, as a float-to-double
//                         conversion gives it)
//   a negative finite x   NaN, the positive default quiet NaN 0x7FF8000000000000
//                         (an x86 processor's own would be negative, an
//                         AArch64 one's positive: this one is fixed)
// No floating-point exception flag is raised (no floating-point operation is
// carried out); the step control reads none.
#ifndef VELQUOR_POWER_H
#define VELQUOR_POWER_H

namespace velquor {

// x^-0.25, correctly rounded.
double power_minus_quarter(float x) noexcept;

// x^e for e the double nearest -0.2 (which is -(1 + 2^-54)/5, not -1/5),
// correctly rounded.
double power_minus_fifth(float x) noexcept;

}  // namespace velquor

#endif  // VELQUOR_POWER_H
