// The powers of errmax in the step control: errmax^-0.25 shrinks a rejected
// step, errmax^-0.2 proposes the next one. The exponents are the double
// constants -0.25 and -0.2 (the double nearest -1/5), and each power is the
// correctly rounded double of the exact power (Power.h): no C library
// function decides a step size, so the steps are the same on every C
// library and processor.
#ifndef VELQUOR_STEPPOWER_H
#define VELQUOR_STEPPOWER_H

#include "numeric/Power.h"

namespace velquor::core {

// errmax^-0.25, for a float errmax.
inline double power_minus_quarter(float errmax) { return velquor::power_minus_quarter(errmax); }
// errmax^-0.2, for a float errmax.
inline double power_minus_fifth(float errmax) { return velquor::power_minus_fifth(errmax); }

// A double errmax enters the power rounded to float: the power only sizes
// the next step, and a float base keeps it proven correctly rounded for
// every input (all floats are checked against MPFR).
inline double power_minus_quarter(double errmax) { return power_minus_quarter(static_cast<float>(errmax)); }
inline double power_minus_fifth(double errmax) { return power_minus_fifth(static_cast<float>(errmax)); }

}  // namespace velquor::core

#endif  // VELQUOR_STEPPOWER_H
