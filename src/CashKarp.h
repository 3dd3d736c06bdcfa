// The Cash-Karp embedded Runge-Kutta pair of orders 5 and 4, laid out like its
// published tableau.
//
// Each coefficient is the float nearest to its fraction. It is held as an Ext
// (the same value, widened) so that every product with it is formed in
// extended precision, as the step formulas require.
#ifndef VELQUOR_CASHKARP_H
#define VELQUOR_CASHKARP_H

#include "Extended.h"

namespace velquor::cash_karp {

// Stage nodes: stage i is evaluated at x + a_i h (stage 1 at x itself).
constexpr Ext a2 = nearest_float(1, 5);
constexpr Ext a3 = nearest_float(3, 10);
constexpr Ext a4 = nearest_float(3, 5);
constexpr Ext a5 = nearest_float(1, 1);
constexpr Ext a6 = nearest_float(7, 8);

// Stage couplings: b_ij multiplies the derivative of stage j in the state of
// stage i.
// clang-format off
constexpr Ext b21 = nearest_float(1, 5);
constexpr Ext b31 = nearest_float(3, 40),       b32 = nearest_float(9, 40);
constexpr Ext b41 = nearest_float(3, 10),       b42 = nearest_float(-9, 10),  b43 = nearest_float(6, 5);
constexpr Ext b51 = nearest_float(-11, 54),     b52 = nearest_float(5, 2),    b53 = nearest_float(-70, 27),
              b54 = nearest_float(35, 27);
constexpr Ext b61 = nearest_float(1631, 55296), b62 = nearest_float(175, 512), b63 = nearest_float(575, 13824),
              b64 = nearest_float(44275, 110592), b65 = nearest_float(253, 4096);
// clang-format on

// Fifth-order weights; those of stages 2 and 5 are zero.
constexpr Ext c1 = nearest_float(37, 378);
constexpr Ext c3 = nearest_float(250, 621);
constexpr Ext c4 = nearest_float(125, 594);
constexpr Ext c6 = nearest_float(512, 1771);

// Error weights: fifth-order minus fourth-order weight of each stage. Each is
// the float weight above less the fourth-order fraction held as a double,
// rounded to float (e5 is held directly). Stage 2 has no error weight.
constexpr Ext e1 = to_float(c1 - 0.10217737268518519);  // 2825/27648
constexpr Ext e3 = to_float(c3 - 0.38390790343915343);  // 18575/48384
constexpr Ext e4 = to_float(c4 - 0.24459273726851852);  // 13525/55296
constexpr Ext e5 = nearest_float(-277, 14336);
constexpr Ext e6 = to_float(c6 - 0.25);  // 1/4

}  // namespace velquor::cash_karp

#endif  // VELQUOR_CASHKARP_H
