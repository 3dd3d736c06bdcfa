// rkck: the stages it evaluates, what it leaves alone, and the accuracy of
// its two results on problems with known solutions.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <velquor/ODESolver.h>

namespace {

std::vector<float> stage_x;  // abscissae that the recording system was called at

void recording_system(float x, float* y, float* dydx) {
    stage_x.push_back(x);
    dydx[0] = y[0];
}

TEST(Rkck, CallsTheSystemForStagesTwoToSixInOrderAndKeepsItsInputs) {
    stage_x.clear();
    const float y[1] = {2.0F};
    const float dydx[1] = {2.0F};
    float yout[1] = {};
    float yerr[1] = {};
    rkck(y, dydx, 1, 1.0F, 0.5F, yout, yerr, recording_system);
    // x + a_i h for a = 1/5, 3/10, 3/5, 1, 7/8.
    EXPECT_EQ(stage_x, (std::vector<float>{1.1F, 1.15F, 1.3F, 1.5F, 1.4375F}));
    EXPECT_EQ(y[0], 2.0F);
    EXPECT_EQ(dydx[0], 2.0F);
}

// dy/dx = x^degree, for degree 0 to 4 in the components 0 to 4.
void powers_of_x(float x, float* /*y*/, float* dydx) {
    for (int d = 0; d < 5; ++d) {
        dydx[d] = std::pow(x, static_cast<float>(d));
    }
}

TEST(Rkck, IntegratesPolynomialsExactlyUpToItsOrder) {
    const float x = 0.5F;
    const float h = 0.25F;
    float y[5] = {1, 1, 1, 1, 1};
    float dydx[5];
    powers_of_x(x, y, dydx);
    float yout[5];
    float yerr[5];
    rkck(y, dydx, 5, x, h, yout, yerr, powers_of_x);
    for (int d = 0; d < 5; ++d) {
        const double integral = (std::pow(0.75, d + 1) - std::pow(0.5, d + 1)) / (d + 1);
        EXPECT_NEAR(yout[d], 1.0 + integral, 2.4e-7) << "degree " << d;
    }
    // The embedded fourth-order formula agrees up to degree 3 and no further.
    for (int d = 0; d < 4; ++d) {
        EXPECT_NEAR(yerr[d], 0.0, 1e-8) << "degree " << d;
    }
    EXPECT_GT(std::fabs(yerr[4]), 1e-7);
}

void growth(float /*x*/, float* y, float* dydx) { dydx[0] = y[0]; }
void blow_up(float /*x*/, float* y, float* dydx) { dydx[0] = y[0] * y[0]; }

TEST(Rkck, FifthOrderResultMatchesTheExactSolutionToFloatAccuracy) {
    const struct {
        const char* name;
        DerivFunc rhs;
        float h;
        double exact;  // y(h) from y(0) = 1
    } cases[] = {
        {"y' = y", growth, 0.1F, std::exp(0.1)},
        {"y' = y^2", blow_up, 0.05F, 1.0 / 0.95},
    };
    for (const auto& c : cases) {
        float y[1] = {1.0F};
        float dydx[1];
        c.rhs(0.0F, y, dydx);
        float yout[1];
        float yerr[1];
        rkck(y, dydx, 1, 0.0F, c.h, yout, yerr, c.rhs);
        // Two units in the last place at 1: the local error is far smaller.
        EXPECT_NEAR(yout[0], c.exact, 2.4e-7) << c.name;
        EXPECT_LT(std::fabs(yerr[0]), 1e-6) << c.name;
    }
}

}  // namespace
