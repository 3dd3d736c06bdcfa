// Going on from where a call stopped, and the steps a result reports: a
// grid of calls either way in both interfaces, each handing its proposed
// step on as the next call's first step; the proposal after a last step cut
// short at x2; hmin at the proposal itself; the steps of a call that took
// none; and the C result against the C++ result of the same run.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include <velquor/velquor.h>
#include <velquor/velquor.hpp>

namespace {

using velquor::Status;

// A damped oscillator with a forcing term, and its mirror image: z(t) =
// y(-t) solves z' = -f(-t, z), and every rounding is symmetric, so a
// backward integration of f is the forward integration of the mirror, bit
// for bit.
void forced(float x, const float* y, float* d) {
    d[0] = y[1];
    d[1] = -0.2F * y[1] - y[0] + 0.3F * x;
}
void mirrored(float t, const float* z, float* d) {
    forced(-t, z, d);
    d[0] = -d[0];
    d[1] = -d[1];
}

// The same through the C interface.
void forced_c(float x, const float* y, float* d, void* /*user_data*/) { forced(x, y, d); }
void mirrored_c(float t, const float* z, float* d, void* /*user_data*/) { mirrored(t, z, d); }

std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }

// One grid of calls from 0 by `spacing` to 0 + 40 spacing, each call's
// first step the hnext of the one before; the states at the grid points.
struct Grid {
    std::vector<float> states;
    std::vector<float> handed_on;  // the first step of every call after the first
    bool reached = true;
};

template <class Call>
Grid grid(float spacing, Call&& call) {
    Grid g;
    std::vector<float> y = {1.0F, 10.0F};
    float first_step = 0.5F;
    float x = 0.0F;
    for (int k = 1; k <= 40; ++k) {
        const float next = spacing * static_cast<float>(k);
        float hnext = 0.0F;
        g.reached = call(y, x, next, first_step, hnext) && g.reached;
        x = next;
        first_step = hnext;
        g.handed_on.push_back(hnext);
        g.states.insert(g.states.end(), y.begin(), y.end());
    }
    return g;
}

// Backward, the proposal is negative and is handed on as it comes; the grid
// is the mirror of the forward grid of the mirrored system, bit for bit, in
// either interface.
TEST(Continuation, ABackwardGridOfCallsIsTheMirrorOfAForwardOne) {
    const auto cpp = [](auto system) {
        return [system](std::vector<float>& y, float x1, float x2, float first_step, float& hnext) {
            const auto r = velquor::integrate(system, y, x1, x2, {.first_step = first_step});
            hnext = r.hnext;
            return r.reached();
        };
    };
    const auto c = [](velquor_system_f system) {
        return [system](std::vector<float>& y, float x1, float x2, float first_step, float& hnext) {
            velquor_settings s = velquor_default_settings();
            s.first_step = first_step;
            const velquor_result r = velquor_integrate_f(system, nullptr, 2, y.data(), x1, x2, &s, nullptr, nullptr);
            hnext = static_cast<float>(r.hnext);
            return r.status == VELQUOR_REACHED;
        };
    };
    const Grid forward = grid(0.5F, cpp(mirrored));
    ASSERT_TRUE(forward.reached);
    const struct {
        const char* interface;
        Grid backward;
    } cases[] = {
        {"C++", grid(-0.5F, cpp(forced))},
        {"C", grid(-0.5F, c(forced_c))},
    };
    for (const auto& k : cases) {
        EXPECT_TRUE(k.backward.reached) << k.interface;
        for (std::size_t i = 0; i < forward.handed_on.size(); ++i) {
            ASSERT_LT(k.backward.handed_on[i], 0.0F) << k.interface << ", call " << i;
            ASSERT_EQ(bits(k.backward.handed_on[i]), bits(-forward.handed_on[i])) << k.interface << ", call " << i;
        }
        for (std::size_t i = 0; i < forward.states.size(); ++i) {
            ASSERT_EQ(bits(k.backward.states[i]), bits(forward.states[i])) << k.interface << ", value " << i;
        }
    }
    // The forward grid of the mirrored system through C, for the same bits.
    const Grid forward_c = grid(0.5F, c(mirrored_c));
    EXPECT_EQ(forward_c.states, forward.states);
}

// The last step, cut short at x2, passed whole: the step planned before the
// cut is the better start of a following call. Rejected, and its retry
// still landing on x2 (3 ulps from x = 1), it is not: the proposal after the
// retry is. The system is 0 up to x = 1 and `jump` beyond, so that the first
// step (to x = 1) is exact and proposes 5, and the cut step's error is
// proportional to jump.
TEST(Continuation, TheProposalAfterALastStepCutShortAtX2) {
    const float x2 = std::nextafter(std::nextafter(std::nextafter(1.0F, 2.0F), 2.0F), 2.0F);
    const float cut = x2 - 1.0F;
    const struct {
        const char* what;
        float jump;
        int nbad;
        bool planned;  // hnext is the step planned before the cut
    } cases[] = {
        {"the cut step passes", 0.0F, 0, true},
        {"the cut step is rejected, its retry lands on x2", 700.0F, 1, false},
    };
    for (const auto& c : cases) {
        std::vector<float> y = {1.0F};
        const float jump = c.jump;
        const auto r =
            velquor::integrate([jump](float x, const float*, float* d) { d[0] = x > 1.0F ? jump : 0.0F; }, y, 0.0F, x2,
                               {.first_step = 1.0F, .error_control = velquor::ErrorControl::step_scaled});
        ASSERT_TRUE(r.reached()) << c.what;
        ASSERT_EQ(r.nok + r.nbad, 2) << c.what;
        ASSERT_EQ(r.nbad, c.nbad) << c.what;
        EXPECT_EQ(r.x, x2) << c.what;
        if (c.planned) {
            EXPECT_EQ(r.hdid, cut) << c.what;
            EXPECT_EQ(r.hnext, 5.0F) << c.what;
        } else {
            EXPECT_LT(r.hdid, cut) << c.what;
            EXPECT_GT(r.hnext, 0.0F) << c.what;
            EXPECT_LT(r.hnext, r.hdid) << c.what;  // errmax near 1: the growth formula shrinks a little
        }
    }
}

// A zero derivative: every step is exact, and the step proposed after the
// first (0.1) is 5 times it, 0.5 exactly. hmin at that proposal ends the call
// after one step, either way; just below it, the call goes on to x2.
TEST(Continuation, AProposalEqualToHminEndsTheCall) {
    for (const float x2 : {10.0F, -10.0F}) {
        const float proposal = 0.5F;
        const struct {
            float hmin;
            Status status;
            int steps;
        } cases[] = {
            {proposal, Status::step_below_hmin, 1},
            {std::nextafter(proposal, 0.0F), Status::reached, 4},  // 0.1, 0.5, 2.5, then the rest to 10
        };
        for (const auto& c : cases) {
            std::vector<float> y = {1.0F};
            const auto r = velquor::integrate([](float, const float*, float* d) { d[0] = 0.0F; }, y, 0.0F, x2,
                                              {.first_step = 0.1F, .hmin = c.hmin});
            EXPECT_EQ(r.status, c.status) << x2 << ", hmin " << c.hmin;
            EXPECT_EQ(r.nok + r.nbad, c.steps) << x2 << ", hmin " << c.hmin;
            if (c.status == Status::step_below_hmin) {
                EXPECT_EQ(std::fabs(r.hnext), proposal);
                EXPECT_EQ(r.x, std::copysign(0.1F, x2));
            }
        }
    }
}

// A call that took no step: hdid is 0 and hnext the first step the call
// tried, with the direction's sign, cut to the interval; x is x1. Here the
// first step underflows: the derivative jumps right after x1 and the step's
// own scale of y = 0 is 1e-30, so no step that moves x (from x1 >= 1) is
// accurate enough.
TEST(Continuation, ACallThatTookNoStep) {
    const struct {
        float x1;
        float x2;
        float first_step;
        float hnext;
    } cases[] = {
        {1.0F, 3.0F, 1.0F, 1.0F},
        {1.0F, -1.0F, 1.0F, -1.0F},
        {1.0F, 1.5F, 1.0F, 0.5F},
        {3.0F, 1.0F, 2.0F, -2.0F},  // the whole interval, backward
    };
    for (const auto& c : cases) {
        std::vector<float> y = {0.0F};
        const float x1 = c.x1;
        const auto r =
            velquor::integrate([x1](float x, const float*, float* d) { d[0] = x != x1 ? 1.0F : 0.0F; }, y, c.x1, c.x2,
                               {.first_step = c.first_step, .error_control = velquor::ErrorControl::step_scaled});
        EXPECT_EQ(r.status, Status::step_underflow) << c.x2;
        EXPECT_EQ(r.nok + r.nbad, 0) << c.x2;
        EXPECT_EQ(r.x, c.x1) << c.x2;
        EXPECT_EQ(r.hdid, 0.0F) << c.x2;
        EXPECT_EQ(r.hnext, c.hnext) << c.x2;
    }
}

// The C interface reports every member of the C++ result of the same run,
// on success and on failure, in float and double.
void forced_d(double x, const double* y, double* d) {
    d[0] = y[1];
    d[1] = -0.2 * y[1] - y[0] + 0.3 * x;
}
void forced_d_c(double x, const double* y, double* d, void* /*user_data*/) { forced_d(x, y, d); }

template <class T>
void expect_same(const velquor::Result<T>& cpp, const velquor_result& c, const char* what) {
    EXPECT_EQ(static_cast<int>(c.status), static_cast<int>(cpp.status)) << what;
    EXPECT_STREQ(c.message, cpp.message) << what;
    EXPECT_EQ(static_cast<T>(c.x), cpp.x) << what;
    EXPECT_EQ(static_cast<T>(c.hdid), cpp.hdid) << what;
    EXPECT_EQ(static_cast<T>(c.hnext), cpp.hnext) << what;
    EXPECT_EQ(c.nok, cpp.nok) << what;
    EXPECT_EQ(c.nbad, cpp.nbad) << what;
    EXPECT_EQ(c.nfev, cpp.nfev) << what;
    EXPECT_EQ(c.trace_lost != 0, cpp.trace_lost) << what;
}

TEST(Continuation, TheCResultIsTheCppResult) {
    const struct {
        const char* what;
        double x2;
        int max_steps;
    } cases[] = {
        {"reached", 10.0, 10000},
        {"backward", -10.0, 10000},
        {"step limit", 10.0, 7},
    };
    for (const auto& c : cases) {
        velquor_settings s = velquor_default_settings();
        s.first_step = 0.3;
        s.max_steps = c.max_steps;
        std::vector<float> yf = {1.0F, 10.0F};
        std::vector<float> ycf = yf;
        const auto rf = velquor::integrate(forced, yf, 1.0F, static_cast<float>(c.x2),
                                           {.first_step = static_cast<float>(s.first_step), .max_steps = c.max_steps});
        expect_same(
            rf,
            velquor_integrate_f(forced_c, nullptr, 2, ycf.data(), 1.0F, static_cast<float>(c.x2), &s, nullptr, nullptr),
            c.what);
        EXPECT_EQ(ycf, yf) << c.what;
        EXPECT_NE(rf.hdid, rf.hnext) << c.what;  // the members cannot stand in for each other

        std::vector<double> yd = {1.0, 10.0};
        std::vector<double> ycd = yd;
        const auto rd = velquor::integrate(forced_d, yd, 1.0, c.x2, {.first_step = 0.3, .max_steps = c.max_steps});
        expect_same(rd, velquor_integrate_d(forced_d_c, nullptr, 2, ycd.data(), 1.0, c.x2, &s, nullptr, nullptr),
                    c.what);
        EXPECT_EQ(ycd, yd) << c.what;
    }
}

}  // namespace
