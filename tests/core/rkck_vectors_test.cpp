// The vectors of rkck on every evaluation path: outputs written over any part
// of an input, outputs that overlap each other (a caller's error), the state
// of the drivers over their sample storage (a caller's error too), and NaN
// results, which have one bit pattern whatever NaNs went in.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <velquor/ODESolver.h>
#include <velquor/velquor.h>
#include <velquor/velquor.hpp>

#include "numeric/Checked.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using velquor::core::ComponentPath;
using velquor::core::ForcedPath;

std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }

constexpr int n = 128;  // two blocks of components
constexpr ComponentPath paths[] = {ComponentPath::exact, ComponentPath::checked, ComponentPath::checked_baseline};

// A zero slope, whose error estimates (zeros) the checked evaluation hands
// to Ext block by block, and a slope that varies by component.
void zero_slope(float /*x*/, float* /*y*/, float* dydx) {
    for (int i = 0; i < n; ++i) {
        dydx[i] = 0.0F;
    }
}
void still(float /*x*/, float* /*y*/, float* dydx) { dydx[0] = 0.0F; }  // one equation
void varying(float x, float* y, float* dydx) {
    for (int i = 0; i < n; ++i) {
        dydx[i] = -0.3F * y[i] + 0.01F * static_cast<float>(i) + x;
    }
}

TEST(RkckVectors, ResultsOverAnyPartOfAnInputAreRight) {
    // Where each vector starts in one array of 800 floats.
    const struct {
        const char* what;
        int y, dydx, yout, yerr;
    } layouts[] = {
        {"apart", 0, 200, 400, 600},
        {"yout = y - 1", 1, 200, 0, 600},
        {"yout = y + 1", 0, 200, 1, 600},
        {"yout = y", 0, 200, 0, 600},
        {"yerr = dydx", 0, 200, 400, 200},
        {"yerr = dydx + 3", 0, 200, 400, 203},
        {"yerr = dydx - 70", 0, 200, 400, 130},
        {"yout over half of dydx", 0, 200, 264, 600},
        {"yout over dydx, yerr over y", 0, 200, 201, 1},
        {"yout = y, yerr = dydx", 0, 200, 0, 200},
        {"yout = dydx, yerr = y", 0, 200, 200, 0},
    };
    for (const DerivFunc f : {zero_slope, varying}) {
        std::vector<float> y0(n);
        std::vector<float> dydx0(n);
        for (int i = 0; i < n; ++i) {
            y0[static_cast<std::size_t>(i)] = 1.0F + 0.25F * static_cast<float>(i);
        }
        f(0.5F, y0.data(), dydx0.data());
        std::vector<float> yout0(n);
        std::vector<float> yerr0(n);
        rkck(y0.data(), dydx0.data(), n, 0.5F, 0.3F, yout0.data(), yerr0.data(), f);
        for (const ComponentPath path : paths) {
            const ForcedPath forced(path, true);
            for (const auto& l : layouts) {
                std::vector<float> mem(800, -1.0F);
                std::copy(y0.begin(), y0.end(), mem.begin() + l.y);
                std::copy(dydx0.begin(), dydx0.end(), mem.begin() + l.dydx);
                rkck(&mem[l.y], &mem[l.dydx], n, 0.5F, 0.3F, &mem[l.yout], &mem[l.yerr], f);
                for (int i = 0; i < n; ++i) {
                    const auto k = static_cast<std::size_t>(i);
                    ASSERT_EQ(bits(mem[l.yout + k]), bits(yout0[k])) << l.what << ", yout " << i;
                    ASSERT_EQ(bits(mem[l.yerr + k]), bits(yerr0[k])) << l.what << ", yerr " << i;
                }
            }
        }
    }
}

// rkstep writes its state only when the step is taken, after its last read
// of dydx and yscale: y over either gives the step of separate copies of the
// same inputs.
TEST(RkckVectors, RkstepStateOverItsInputsIsRight) {
    constexpr int m = 100;
    const auto decay = [](float /*x*/, float* y, float* dydx) {
        for (int i = 0; i < m; ++i) {
            dydx[i] = -0.5F * y[i];
        }
    };
    const struct {
        const char* what;
        int dydx, yscale;  // where they start in the array; y starts at 0
    } layouts[] = {{"dydx over y", 1, 400}, {"yscale = y", 200, 0}, {"both", 50, 3}};
    const auto step = [&](float* y, const float* dydx, const float* yscale) {
        float out[2] = {0.0F, 0.0F};  // x, hnext
        float hdid = 0.0F;
        testing::internal::CaptureStdout();
        const int result = rkstep(y, dydx, m, &out[0], 0.5F, 1e-6F, yscale, &hdid, &out[1], decay);
        testing::internal::GetCapturedStdout();
        std::vector<float> r(y, y + m);
        r.insert(r.end(), {out[0], out[1], static_cast<float>(result)});
        return r;
    };
    for (const ComponentPath path : paths) {
        const ForcedPath forced(path, true);
        for (const auto& l : layouts) {
            std::vector<float> mem(600);
            for (std::size_t i = 0; i < mem.size(); ++i) {
                mem[i] = 1.0F + 0.01F * static_cast<float>(i % 97);
            }
            const auto at = [&](int k) { return mem.begin() + k; };
            std::vector<float> y(at(0), at(m));
            const std::vector<float> dydx(at(l.dydx), at(l.dydx + m));
            const std::vector<float> yscale(at(l.yscale), at(l.yscale + m));
            const std::vector<float> expected = step(y.data(), dydx.data(), yscale.data());
            const std::vector<float> got = step(mem.data(), &*at(l.dydx), &*at(l.yscale));
            ASSERT_EQ(got.size(), expected.size());
            for (std::size_t i = 0; i < got.size(); ++i) {
                ASSERT_EQ(bits(got[i]), bits(expected[i])) << l.what << ", " << i;
            }
        }
    }
}

TEST(RkckVectors, OutputsThatOverlapEachOtherOrTheSamplesAreRefused) {
    std::vector<float> mem(400, 1.0F);
    CaptureStderr();
    rkck(mem.data(), &mem[130], n, 0.0F, 0.1F, &mem[260], &mem[261], zero_slope);
    EXPECT_EQ(GetCapturedStderr(), "Invalid argument in rkck: yout and yerr overlap\n");

    // The state over a row of samples or over xs, in ODESolve and the
    // interfaces; storage apart from it is accepted.
    for (const int at : {0, 10, 19, 20, 29, 35}) {
        std::vector<float> storage(40, 0.0F);
        float* const state = &storage[static_cast<std::size_t>(at)];
        state[0] = 1.0F;
        float* rows[1] = {&storage[20]};
        float* const xs = &storage[30];
        const bool overlapping = at >= 20;  // the row is storage[20 .. 29], xs storage[30 .. 39]
        int nok = 0;
        int nbad = 0;
        int nrec = 0;
        testing::internal::CaptureStdout();
        CaptureStderr();
        const int result =
            ODESolve(state, 1, 0.0F, 1.0F, 1e-6F, 0.1F, 0.0F, &nok, &nbad, still, xs, rows, 0.0F, &nrec, 10);
        testing::internal::GetCapturedStdout();
        const std::string err = GetCapturedStderr();
        EXPECT_EQ(result, overlapping ? 1 : 0) << at;
        EXPECT_EQ(err, overlapping ? "Invalid argument in ODESolve: ystate overlaps xs or ys\n" : "") << at;

        velquor_samples_f samples{xs, rows, 10, 0.0F, 0, 0};
        const velquor_result r =
            velquor_integrate_f([](float /*x*/, const float* /*y*/, float* dydx, void* /*user*/) { dydx[0] = 0.0F; },
                                nullptr, 1, state, 0.0F, 1.0F, nullptr, nullptr, &samples);
        EXPECT_EQ(r.status, overlapping ? VELQUOR_INVALID_ARGUMENT : VELQUOR_REACHED) << at;
    }
    // xs over the state.
    std::vector<float> storage(40, 0.0F);
    float* rows[1] = {&storage[20]};
    velquor_samples_f samples{storage.data(), rows, 10, 0.0F, 0, 0};
    const velquor_result r =
        velquor_integrate_f([](float /*x*/, const float* /*y*/, float* dydx, void* /*user*/) { dydx[0] = 0.0F; },
                            nullptr, 1, &storage[9], 0.0F, 1.0F, nullptr, nullptr, &samples);
    EXPECT_STREQ(r.message, "invalid argument: y overlaps the sample storage");
}

// Signalling and quiet NaNs of either sign and any payload, in the step, the
// state or the derivative: every NaN result is the quiet NaN 0x7FC00000, on
// every path and at either size (the x87 quiets a signalling NaN one way,
// SSE another).
TEST(RkckVectors, NaNResultsHaveOneBitPattern) {
    const auto from_bits = [](std::uint32_t b) { return std::bit_cast<float>(b); };
    const struct {
        const char* what;
        float h, y, dydx;
    } cases[] = {
        {"signalling h, quiet dydx", from_bits(0x7F800001U), 1.0F, from_bits(0x7FC00000U)},
        {"quiet h with a payload", from_bits(0x7FC12345U), 1.0F, 2.0F},
        {"negative signalling y", 0.1F, from_bits(0xFF800077U), 2.0F},
        {"negative quiet dydx, signalling y", 0.1F, from_bits(0x7FA00000U), from_bits(0xFFC00001U)},
    };
    for (const int size : {8, 64}) {
        for (const ComponentPath path : paths) {
            const ForcedPath forced(path, true);
            for (const auto& c : cases) {
                const std::vector<float> y(static_cast<std::size_t>(size), c.y);
                const std::vector<float> dydx(static_cast<std::size_t>(size), c.dydx);
                std::vector<float> yout(static_cast<std::size_t>(size));
                std::vector<float> yerr(static_cast<std::size_t>(size));
                rkck(y.data(), dydx.data(), size, 0.0F, c.h, yout.data(), yerr.data(),
                     [](float /*x*/, float* /*y*/, float* dydx) { dydx[0] = 1.0F; });
                for (std::size_t i = 0; i < yout.size(); ++i) {
                    ASSERT_EQ(bits(yout[i]), 0x7FC00000U) << c.what << ", n " << size << ", yout " << i;
                    if (std::isnan(yerr[i])) {
                        ASSERT_EQ(bits(yerr[i]), 0x7FC00000U) << c.what << ", n " << size << ", yerr " << i;
                    }
                }
            }
        }
    }
}

}  // namespace
