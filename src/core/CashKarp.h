// The Cash-Karp embedded Runge-Kutta pair of orders 5 and 4, laid out like its
// published tableau.
//
// Tableau<T> holds the coefficients of the integrator whose state type is T
// (float or double): each is the T value nearest to its fraction. It is held
// as an Ext (the same value, widened) so that every product with it is
// formed in extended precision, as the step formulas require.
#ifndef VELQUOR_CASHKARP_H
#define VELQUOR_CASHKARP_H

#include "numeric/Extended.h"

namespace velquor::cash_karp {

template <class T>
struct Tableau {
    // Stage nodes: stage i is evaluated at x + a_i h (stage 1 at x itself).
    static constexpr Ext a2 = nearest<T>(1, 5);
    static constexpr Ext a3 = nearest<T>(3, 10);
    static constexpr Ext a4 = nearest<T>(3, 5);
    static constexpr Ext a5 = nearest<T>(1, 1);
    static constexpr Ext a6 = nearest<T>(7, 8);

    // Stage couplings: b_ij multiplies the derivative of stage j in the
    // state of stage i.
    // clang-format off
    static constexpr Ext b21 = nearest<T>(1, 5);
    static constexpr Ext b31 = nearest<T>(3, 40),       b32 = nearest<T>(9, 40);
    static constexpr Ext b41 = nearest<T>(3, 10),       b42 = nearest<T>(-9, 10),  b43 = nearest<T>(6, 5);
    static constexpr Ext b51 = nearest<T>(-11, 54),     b52 = nearest<T>(5, 2),    b53 = nearest<T>(-70, 27),
                         b54 = nearest<T>(35, 27);
    static constexpr Ext b61 = nearest<T>(1631, 55296), b62 = nearest<T>(175, 512), b63 = nearest<T>(575, 13824),
                         b64 = nearest<T>(44275, 110592), b65 = nearest<T>(253, 4096);
    // clang-format on

    // Fifth-order weights; those of stages 2 and 5 are zero.
    static constexpr Ext c1 = nearest<T>(37, 378);
    static constexpr Ext c3 = nearest<T>(250, 621);
    static constexpr Ext c4 = nearest<T>(125, 594);
    static constexpr Ext c6 = nearest<T>(512, 1771);

    // Error weights: fifth-order minus fourth-order weight of each stage.
    // Each is the weight above less the fourth-order fraction held as a
    // double, rounded to T (e5 is held directly). Stage 2 has no error
    // weight.
    static constexpr Ext e1 = round_to<T>(c1 - 0.10217737268518519);  // 2825/27648
    static constexpr Ext e3 = round_to<T>(c3 - 0.38390790343915343);  // 18575/48384
    static constexpr Ext e4 = round_to<T>(c4 - 0.24459273726851852);  // 13525/55296
    static constexpr Ext e5 = nearest<T>(-277, 14336);
    static constexpr Ext e6 = round_to<T>(c6 - 0.25);  // 1/4
};

}  // namespace velquor::cash_karp

#endif  // VELQUOR_CASHKARP_H
