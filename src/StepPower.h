// The powers of errmax in the step control: errmax^-0.25 shrinks a rejected
// step, errmax^-0.2 proposes the next one. The exponents are the double
// constants -0.25 and -0.2 (the double nearest -1/5).
#ifndef VELQUOR_STEPPOWER_H
#define VELQUOR_STEPPOWER_H

#include <cmath>

namespace velquor::core {

constexpr double shrink_exp = -0.25;  // exponent of errmax after a rejected trial
constexpr double grow_exp = -0.2;     // exponent of errmax for the next step

inline double power_minus_quarter(float errmax) { return std::pow(static_cast<double>(errmax), shrink_exp); }
inline double power_minus_fifth(float errmax) { return std::pow(static_cast<double>(errmax), grow_exp); }

// A double errmax enters the power rounded to float: the power only sizes
// the next step, and a float base keeps it exact for every input.
inline double power_minus_quarter(double errmax) { return power_minus_quarter(static_cast<float>(errmax)); }
inline double power_minus_fifth(double errmax) { return power_minus_fifth(static_cast<float>(errmax)); }

}  // namespace velquor::core

#endif  // VELQUOR_STEPPOWER_H
