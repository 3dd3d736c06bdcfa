// Ensembles: every member bit for bit as a single call of its own, whatever
// the number of threads; a member that fails, throws or has a bad interval
// reported alone; the call's own errors; the C interface's ensemble.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <velquor/velquor.h>
#include <velquor/ensemble.hpp>
#include <velquor/velquor.hpp>
#include "../support/calloc_fault.h"

namespace {

using velquor::Status;

// The Lorenz system with its parameters (sigma, rho, beta) per member.
template <class T>
void lorenz(T /*x*/, const T* y, T* dydx, const T* p) {
    // Single calls, ensembles and the C callbacks all go through this one function, so both sides
    // of a comparison do the same arithmetic in the same order and a differing bit comes from the
    // integration around it.
    dydx[0] = p[0] * (y[1] - y[0]);
    dydx[1] = y[0] * (p[1] - y[2]) - y[1];
    dydx[2] = y[0] * y[1] - p[2] * y[2];
}

// A system that adds to its output instead of writing it: its results
// depend on what the working vectors held before, so they show whether a
// reused block starts as a fresh one.
template <class T>
void accumulating(T x, const T* y, T* dydx, const T* p) {
    // The sum includes whatever the previous evaluation left in this vector, so two runs agree
    // only if their working vectors start alike and are reused in the same order.
    dydx[0] += p[0] * y[1] + x;
    dydx[1] += -y[0];
}

// A reproducible draw in [lo, hi) (a linear congruential generator, so
// that every platform draws the same members).
class Draw {
public:
    // Each call advances the state once, wrapping modulo 2^64 as unsigned arithmetic does, so the
    // number and order of calls fix every later value.
    double operator()(double lo, double hi) {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        // The shift keeps the high 53 bits, which a double holds exactly, and the divisor is 2^53,
        // so the factor is at least 0 and below 1. A state of 2^63 gives 2^52 / 2^53 = 0.5, and a
        // draw from (-10, 10) is then 0.
        return lo + (hi - lo) * static_cast<double>(state_ >> 11) / 9007199254740992.0;
    }

private:
    // The seed is fixed, so each new Draw repeats the same sequence: 60 members of a type are the
    // first 60 of 240.
    std::uint64_t state_ = 12345;
};

// Owns the start states and parameters as flat rows, n and p values per member. Member i begins at
// y[i * n] and params[i * p]. After a run y holds the end states, so tests copy the whole struct
// before each run.
template <class T>
struct Sampled {
    int count;
    int n;
    int p;
    std::vector<T> y;
    std::vector<T> params;
};

// m Lorenz members with initial states and parameters drawn around the
// classic values.
template <class T>
Sampled<T> lorenz_members(int m) {
    Draw draw;
    Sampled<T> s{m, 3, 3, {}, {}};
    for (int i = 0; i < m; ++i) {
        // A braced list is evaluated left to right, unlike function arguments, so the three draws
        // fall in a fixed order. Drawing is done in double and then converted, which makes the
        // float members the double ones rounded.
        s.y.insert(s.y.end(), {T(draw(-10, 10)), T(draw(-10, 10)), T(draw(10, 30))});
        s.params.insert(s.params.end(), {T(draw(8, 12)), T(draw(20, 35)), T(draw(2, 3))});
    }
    return s;
}

// The argument is a non-const reference because the ensemble writes the end states back into s.y.
// The result refers to s, which must therefore outlive the call. The per-member ends stay empty,
// leaving the common interval in force unless the caller sets them.
template <class T>
velquor::Members<T> members_of(Sampled<T>& s) {
    return {.count = s.count, .n = s.n, .y = s.y, .p = s.p, .params = s.params};
}

// The unsigned integer as wide as T, since std::bit_cast accepts only types of equal size.
template <class T>
using Bits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;

// Comparing bits tells 0.0 from -0.0 and accepts a NaN against the same NaN, both of which ==
// would get wrong here.
template <class T>
void expect_same_bits(T a, T b, const char* what, int member) {
    EXPECT_EQ(std::bit_cast<Bits<T>>(a), std::bit_cast<Bits<T>>(b))
        << what << " of member " << member << ": " << a << " against " << b;
}

// Covers the fields that every run fills. Events are left out, so a test that uses them compares
// them itself. Messages are compared by their text, not by pointer.
template <class T>
void expect_same_result(const velquor::Result<T>& a, const velquor::Result<T>& b, int member) {
    EXPECT_EQ(a.status, b.status) << "member " << member;
    EXPECT_STREQ(a.message, b.message) << "member " << member;
    expect_same_bits(a.x, b.x, "x", member);
    expect_same_bits(a.hdid, b.hdid, "hdid", member);
    expect_same_bits(a.hnext, b.hnext, "hnext", member);
    EXPECT_EQ(a.nok, b.nok) << "member " << member;
    EXPECT_EQ(a.nbad, b.nbad) << "member " << member;
    EXPECT_EQ(a.nfev, b.nfev) << "member " << member;
}

// Each member as a call of its own: its result, and its state in s.y.
template <class T, class System>
std::vector<velquor::Result<T>> single_calls(System f, Sampled<T>& s, std::span<const T> x1s, std::span<const T> x2s,
                                             const velquor::Settings<T>& settings) {
    std::vector<velquor::Result<T>> results;
    for (int i = 0; i < s.count; ++i) {
        const auto at = static_cast<std::size_t>(i);
        const T* p = s.params.data() + at * static_cast<std::size_t>(s.p);
        // A view of one row, so integrate leaves the end state in s.y, where the caller compares
        // it with the ensemble's.
        const std::span<T> y(s.y.data() + at * static_cast<std::size_t>(s.n), static_cast<std::size_t>(s.n));
        // A single call has no parameter argument, so the lambda supplies this member's row to a
        // system written for ensembles.
        results.push_back(
            velquor::integrate([&](T x, const T* yy, T* dydx) { f(x, yy, dydx, p); }, y, x1s[at], x2s[at], settings));
    }
    return results;
}

template <class T>
std::vector<T> repeated(int m, T value) {
    return std::vector<T>(static_cast<std::size_t>(m), value);
}

// The standard lets hardware_concurrency return 0 when the number is unknown; the maximum keeps
// the result usable as a thread count.
int hardware_threads() { return static_cast<int>(std::max(std::thread::hardware_concurrency(), 1U)); }

// The members of one table row against their single calls, with each
// number of threads.
template <class T, class System>
void check_against_single_calls(System f, Sampled<T> sampled, std::vector<T> x1s, std::vector<T> x2s,
                                const velquor::Settings<T>& settings) {
    // The single calls overwrite their start states, so they work on a copy. Afterwards single.y
    // holds the end states that every thread count below must reproduce.
    Sampled<T> single = sampled;
    const auto expected = single_calls<T>(f, single, x1s, x2s, settings);
    // One thread is the serial case, 7 does not divide 240 members evenly (34 each and 2 over),
    // and 0 leaves the number to the ensemble.
    for (const int threads : {1, 2, 7, hardware_threads(), 0}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        // A fresh copy for each turn, because the previous turn left end states where the start
        // states were.
        Sampled<T> s = sampled;
        velquor::Members<T> m = members_of(s);
        m.x1s = x1s;
        m.x2s = x2s;
        // The common interval passed here runs from 0 to 0, so a member that ignored its own x1s
        // and x2s entries would not move and would differ from its single call.
        const auto r = velquor::ensemble(f, m, T(0), T(0), settings, threads);
        // An assertion, not an expectation: the loop below indexes members and cannot go on if the
        // call was refused.
        ASSERT_EQ(r.members.size(), static_cast<std::size_t>(s.count)) << r.message;
        // No more threads than members are expected: 7 threads for 240 members stay 7, while a
        // machine with 256 would report 240.
        EXPECT_EQ(r.threads, std::min(threads == 0 ? hardware_threads() : threads, s.count));
        for (int i = 0; i < s.count; ++i) {
            expect_same_result(r.members[static_cast<std::size_t>(i)].result, expected[static_cast<std::size_t>(i)], i);
        }
        for (std::size_t k = 0; k < s.y.size(); ++k) {
            // Integer division turns the flat index into the member's number: k = 7 with n = 3
            // belongs to member 2.
            expect_same_bits(s.y[k], single.y[k], "state", static_cast<int>(k) / s.n);
        }
    }
}

TEST(Ensemble, MembersAreTheirSingleCallsBitForBitWithAnyNumberOfThreads) {
    constexpr int m = 240;
    // Lorenz over [0, 2], one interval for all, in double and float; per
    // member intervals, backward ones among them; a system that reads its
    // output vector before it writes it.
    check_against_single_calls<double>(lorenz<double>, lorenz_members<double>(m), repeated(m, 0.0), repeated(m, 2.0),
                                       {.tolerance = 1e-9});
    check_against_single_calls<float>(lorenz<float>, lorenz_members<float>(m), repeated(m, 0.0F), repeated(m, 2.0F),
                                      {.tolerance = 1e-5F, .first_step = 0.01F});
    std::vector<double> x1s;
    std::vector<double> x2s;
    Draw draw;
    for (int i = 0; i < m; ++i) {
        x1s.push_back(draw(-1, 1));
        // Members 0, 3, 6 and so on, 80 of the 240, run backward. Only one branch draws, so each
        // member takes exactly two draws whichever way it goes.
        x2s.push_back(i % 3 == 0 ? x1s.back() - draw(0, 1) : x1s.back() + draw(0, 2));
    }
    check_against_single_calls<double>(lorenz<double>, lorenz_members<double>(m), x1s, x2s, {.tolerance = 1e-8});
    Sampled<double> oscillators{m, 2, 1, {}, {}};
    for (int i = 0; i < m; ++i) {
        oscillators.y.insert(oscillators.y.end(), {1.0, draw(-1, 1)});
        oscillators.params.push_back(draw(0.5, 2));
    }
    // The step limit bounds the work on a system whose derivatives carry leftovers. Reaching x2 is
    // not required: a member that stops at the limit must stop there with the same status and bits
    // as its single call.
    check_against_single_calls<double>(accumulating<double>, oscillators, repeated(m, 0.0), repeated(m, 3.0),
                                       {.tolerance = 1e-7, .max_steps = 2000});
}

// Values at given points and events: each member's as its single call's,
// with any number of threads. The event: x crosses 0 rising (the Lorenz
// orbit switching lobes), twice and then the call ends.
TEST(Ensemble, ValuesAtPointsAndEventsAreTheSingleCalls) {
    constexpr int m = 60;
    // The last point is the end of the interval, so a member ended early by its event leaves at
    // least that one without a value.
    const std::vector<double> at = {0.25, 0.5, 1.0, 1.5, 2.0};
    const velquor::Settings<double> settings{
        .tolerance = 1e-9,
        .atol = 1e-9,
        .events = {{[](double /*x*/, const double* y) { return y[0]; }, velquor::Direction::rising, 2}}};
    Sampled<double> sampled = lorenz_members<double>(m);
    Sampled<double> single = sampled;
    std::vector<velquor::Result<double>> expected;
    std::vector<double> expected_values;
    for (int i = 0; i < m; ++i) {
        const auto row = static_cast<std::size_t>(i);
        // New for each member, since it collects that member's values.
        velquor::Points<double> points(3, at);
        // The points are set on a copy because the shared settings go to the ensemble later, and
        // it refuses settings that carry points.
        velquor::Settings<double> s = settings;
        s.points = &points;
        const double* p = single.params.data() + 3 * row;
        expected.push_back(velquor::integrate([&](double x, const double* y, double* dydx) { lorenz(x, y, dydx, p); },
                                              std::span<double>(single.y.data() + 3 * row, 3), 0.0, 2.0, s));
        // Fixes the expected layout: member, then component, then point. With 3 components and 5
        // points, member 1, component 2, point 3 is at 15 + 10 + 3 = 28.
        for (int c = 0; c < 3; ++c) {
            for (int j = 0; j < points.size(); ++j) {
                // A point the member never reached is expected as a quiet NaN, in the exact bit
                // pattern the memcmp below requires.
                expected_values.push_back(j < points.reached() ? points.y(c, j)
                                                               : std::numeric_limits<double>::quiet_NaN());
            }
        }
    }
    // Guards the test itself: some members must end by the event and some must not, or one of the
    // two endings would go untested.
    int ended_by_event = 0;
    for (const velquor::Result<double>& r : expected) {
        ended_by_event += r.status == Status::event ? 1 : 0;
    }
    EXPECT_GT(ended_by_event, 0);
    EXPECT_LT(ended_by_event, m);
    for (const int threads : {1, 4}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        Sampled<double> s = sampled;
        std::vector<double> values(expected_values.size());
        velquor::Members<double> members = members_of(s);
        // Points are given to an ensemble through its members, with one caller-owned array for all
        // values: 60 * 3 * 5 = 900 here.
        members.at = at;
        members.values = values;
        const auto r = velquor::ensemble(lorenz<double>, members, 0.0, 2.0, settings, threads);
        ASSERT_EQ(r.members.size(), static_cast<std::size_t>(m));
        for (int i = 0; i < m; ++i) {
            const auto& member = r.members[static_cast<std::size_t>(i)];
            const auto& e = expected[static_cast<std::size_t>(i)];
            expect_same_result(member.result, e, i);
            // The event's index, the number of events and their positions are checked here because
            // expect_same_result does not look at them.
            EXPECT_EQ(member.result.event, e.event);
            ASSERT_EQ(member.result.events.size(), e.events.size()) << i;
            for (std::size_t k = 0; k < e.events.size(); ++k) {
                expect_same_bits(member.result.events[k].x, e.events[k].x, "event x", i);
            }
        }
        // Compared as bytes because the array contains NaNs, which are unequal to themselves under
        // ==.
        EXPECT_EQ(0, std::memcmp(values.data(), expected_values.data(), values.size() * sizeof(double)));
        EXPECT_EQ(0, std::memcmp(s.y.data(), single.y.data(), s.y.size() * sizeof(double)));
    }
}

// Member 3 throws once x passes 0.5, member 5 blows up (y' = y^2 from a
// large start), member 7 has an interval that is not finite; the others
// are their single calls.
struct Faulty {
    void operator()(double x, const double* y, double* dydx, const double* p) const {
        // The test is on the x of an evaluation, and a step's stages look ahead of its start, so
        // the exception can arise in the middle of a trial step.
        if (p[3] == 1 && x > 0.5) {
            throw std::runtime_error("member asked to fail");
        }
        if (p[3] == 2) {
            dydx[0] = y[0] * y[0];
            // The other two components stay constant, so the growth of y[0] alone decides how this
            // member ends.
            dydx[1] = dydx[2] = 0;
            return;
        }
        lorenz(x, y, dydx, p);
    }
};

TEST(Ensemble, AMemberThatThrowsDivergesOrIsInvalidIsReportedAlone) {
    constexpr int m = 40;
    Sampled<double> lorenz_draw = lorenz_members<double>(m);
    // Each parameter row has a fourth value, the kind that Faulty reads from p[3]: 0 for plain
    // Lorenz, 1 to throw, 2 to blow up.
    Sampled<double> sampled{m, 3, 4, lorenz_draw.y, {}};
    for (int i = 0; i < m; ++i) {
        const double kind = i == 3 ? 1 : i == 5 ? 2 : 0;
        const auto at = 3 * static_cast<std::ptrdiff_t>(i);
        sampled.params.insert(sampled.params.end(), lorenz_draw.params.begin() + at,
                              lorenz_draw.params.begin() + at + 3);
        sampled.params.push_back(kind);
    }
    // Index 15 is 5 * 3, the first component of member 5. The solution 1e10 / (1 - 1e10 x) has its
    // pole at x = 1e-10, far inside the first step of 0.01.
    sampled.y[15] = 1e10;  // member 5: y' = y^2 from 1e10 leaves the range well before x = 2
    std::vector<double> x1s = repeated(m, 0.0);
    x1s[7] = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> x2s = repeated(m, 2.0);
    const velquor::Settings<double> settings{.tolerance = 1e-8, .first_step = 0.01};

    // The thrower's accepted points, from a single call that records them
    // until it throws.
    std::vector<double> xs;
    std::vector<double> states;
    // Elements 9 to 11 are member 3's state, copied so that sampled keeps its start values. Its
    // parameters begin at 3 * 4 = 12.
    std::vector<double> y3(sampled.y.begin() + 9, sampled.y.begin() + 12);
    const double* p3 = sampled.params.data() + 12;
    EXPECT_THROW(velquor::integrate([&](double x, const double* y, double* dydx) { Faulty{}(x, y, dydx, p3); }, y3, 0.0,
                                    2.0, settings,
                                    [&](double x, const double* y, double /*h*/) {
                                        // x and the state are appended together, so the last entry
                                        // of xs belongs to the last three values of states.
                                        xs.push_back(x);
                                        states.insert(states.end(), y, y + 3);
                                    }),
                 std::runtime_error);
    // With two records the last one lies beyond the start, so the comparison below cannot be met
    // by a member that never advanced.
    ASSERT_GE(xs.size(), 2U);

    for (const int threads : {1, 3, hardware_threads()}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        Sampled<double> single = sampled;
        std::vector<velquor::Result<double>> expected(static_cast<std::size_t>(m));
        for (int i = 0; i < m; ++i) {
            const auto at = static_cast<std::size_t>(i);
            // Member 3's single call would throw out of this loop. Its expected outcome comes from
            // the recorded points instead, and its entry here stays unused.
            if (i == 3) {
                continue;
            }
            const double* p = single.params.data() + 4 * at;
            expected[at] =
                velquor::integrate([&](double x, const double* y, double* dydx) { Faulty{}(x, y, dydx, p); },
                                   std::span<double>(single.y.data() + 3 * at, 3), x1s[at], x2s[at], settings);
        }
        Sampled<double> s = sampled;
        velquor::Members<double> members = members_of(s);
        // Only the starts are given per member; the end comes from the common 2.0. The single
        // calls use the same values from x2s.
        members.x1s = x1s;
        const auto r = velquor::ensemble(Faulty{}, members, 0.0, 2.0, settings, threads);
        ASSERT_EQ(r.members.size(), static_cast<std::size_t>(m));
        // Members 3, 5 and 7.
        EXPECT_EQ(r.failed, 3);
        EXPECT_EQ(r.status, Status::system_error);  // member 3's, the first failure by index
        for (int i = 0; i < m; ++i) {
            const auto& member = r.members[static_cast<std::size_t>(i)];
            if (i == 3) {
                EXPECT_EQ(member.result.status, Status::system_error);
                EXPECT_STREQ(member.result.message, "the system threw an exception");
                EXPECT_EQ(member.error, "member asked to fail");
                // Where it got to: the last accepted point and its state.
                expect_same_bits(member.result.x, xs.back(), "x", i);
                // The state is flat triples, so the last accepted one starts three values before
                // the end. Its place in s.y is 3 * 3 = 9.
                for (int k = 0; k < 3; ++k) {
                    expect_same_bits(s.y[9 + static_cast<std::size_t>(k)],
                                     states[states.size() - 3 + static_cast<std::size_t>(k)], "state", i);
                }
                // The evaluations made before the exception are still counted.
                EXPECT_GT(member.result.nfev, 0);
                continue;
            }
            // Members 5 and 7 are included: their failures show in status and message, and the
            // error text is for a caught exception only.
            EXPECT_EQ(member.error, "") << i;
            expect_same_result(member.result, expected[static_cast<std::size_t>(i)], i);
            for (int k = 0; k < 3; ++k) {
                const auto at = 3 * static_cast<std::size_t>(i) + static_cast<std::size_t>(k);
                expect_same_bits(s.y[at], single.y[at], "state", i);
            }
        }
        // The blow-up's own failure (the step underflows or the state leaves the range), as its single call's.
        EXPECT_FALSE(r.members[5].result.reached());
        // A numerical failure must not be reported as if the system had thrown.
        EXPECT_NE(r.members[5].result.status, Status::system_error);
        EXPECT_EQ(r.members[7].result.status, Status::invalid_argument);
        EXPECT_STREQ(r.members[7].result.message, "invalid argument: x1 or x2 is not finite");
    }
}

// Each member is integrated in the working environment of a single call,
// whatever the caller's rounding mode, on whichever thread.
TEST(Ensemble, TheCallersRoundingModeChangesNoBit) {
    constexpr int m = 40;
    Sampled<double> a = lorenz_members<double>(m);
    Sampled<double> b = a;
    // The reference run is made before the rounding mode is changed, on one thread.
    const auto expected = velquor::ensemble(lorenz<double>, members_of(a), 0.0, 2.0, {.tolerance = 1e-9}, 1);
    // A nonzero return means the mode could not be set, and the comparison would then prove
    // nothing.
    ASSERT_EQ(std::fesetround(FE_UPWARD), 0);
    const auto r = velquor::ensemble(lorenz<double>, members_of(b), 0.0, 2.0, {.tolerance = 1e-9}, 3);
    EXPECT_EQ(std::fegetround(), FE_UPWARD);  // the caller's, restored
    // Put back before the next assertion, which can leave the test early and would otherwise pass
    // upward rounding on to later tests.
    std::fesetround(FE_TONEAREST);
    ASSERT_EQ(r.members.size(), expected.members.size());
    for (int i = 0; i < m; ++i) {
        expect_same_result(r.members[static_cast<std::size_t>(i)].result,
                           expected.members[static_cast<std::size_t>(i)].result, i);
    }
    EXPECT_EQ(0, std::memcmp(a.y.data(), b.y.data(), a.y.size() * sizeof(double)));
}

// Working memory that cannot be had for every thread ends the call before
// any member is integrated, whichever thread's block failed, and leaks
// nothing.
TEST(Ensemble, NoWorkingMemoryIntegratesNoMember) {
    if (!calloc_fault_usable) {
        GTEST_SKIP() << "calloc belongs to AddressSanitizer in this build";
    }
    constexpr int m = 12;
    constexpr int threads = 3;
    const Sampled<double> sampled = lorenz_members<double>(m);
    // k selects which allocation fails, so each of the three threads' blocks is the missing one in
    // turn.
    for (long k = 1; k <= threads; ++k) {
        Sampled<double> s = sampled;
        // Taken before the fault is armed, so the same count after the call shows that blocks
        // obtained before the failure were released.
        const long live = calloc_fault_live();
        calloc_fault_arm(k);
        const auto r = velquor::ensemble(lorenz<double>, members_of(s), 0.0, 1.0, {}, threads);
        // Disarmed at once, so that nothing after the ensemble call meets the fault.
        calloc_fault_arm(0);
        EXPECT_EQ(r.status, Status::out_of_memory) << k;
        EXPECT_STREQ(r.message, "out of memory");
        EXPECT_TRUE(r.members.empty());
        // Equal start states show that no member was advanced, not even one whose thread had its
        // memory.
        EXPECT_EQ(s.y, sampled.y);
        EXPECT_EQ(calloc_fault_live(), live);
    }
}

TEST(Ensemble, TheCallsOwnErrorsIntegrateNothing) {
    // Two rows of three values. The cases below refer to these vectors without copying the checks'
    // data, so one comparison of y after the loop covers them all.
    std::vector<double> y = {1, 2, 3, 4, 5, 6};
    const std::vector<double> p = {1, 2};
    const std::vector<double> one = {0};
    std::FILE* const stream = stdout;
    struct Case {
        velquor::Members<double> members;
        velquor::Settings<double> settings;
        int threads;
        const char* message;
    };
    // Each case breaks one rule. Three rows of 3 need 9 values and y has 6; two rows of 2
    // parameters need 4 and p has 2; one end value serves neither none nor both members; one point
    // for two members of 3 components needs 6 places and gets none.
    const Case cases[] = {
        {{.count = -1, .n = 3}, {}, 0, "invalid argument: the member count, n or p is negative"},
        {{.count = 2, .n = 3, .y = y, .p = 1, .params = p}, {}, -1, "invalid argument: threads is negative"},
        {{.count = 3, .n = 3, .y = y}, {}, 0, "invalid argument: y does not hold count rows of n values"},
        {{.count = 2, .n = 3, .y = y, .p = 2, .params = p},
         {},
         0,
         "invalid argument: params does not hold count rows of p values"},
        {{.count = 2, .n = 3, .y = y, .x2s = one},
         {},
         0,
         "invalid argument: x1s or x2s holds neither no value nor one per member"},
        {{.count = 2, .n = 3, .y = y},
         {.trace = stream},
         0,
         "invalid argument: an ensemble takes no trace, samples, points or solution of the settings"},
        {{.count = 2, .n = 3, .y = y, .at = one},
         {},
         0,
         "invalid argument: values does not hold count blocks of n rows of one value per point"},
    };
    for (const Case& c : cases) {
        const auto r = velquor::ensemble([](double, const double*, double* dydx, const double*) { dydx[0] = 0; },
                                         c.members, 0.0, 1.0, c.settings, c.threads);
        EXPECT_EQ(r.status, Status::invalid_argument);
        EXPECT_STREQ(r.message, c.message);
        EXPECT_TRUE(r.members.empty());
    }
    EXPECT_EQ(y, (std::vector<double>{1, 2, 3, 4, 5, 6}));
    // No members is a valid call, not an error: it counts as reached and returns an empty list.
    const auto none = velquor::ensemble(lorenz<double>, velquor::Members<double>{.n = 3, .p = 3}, 0.0, 1.0);
    EXPECT_TRUE(none.reached());
    EXPECT_TRUE(none.members.empty());
}

// The C interface's ensemble: the C++ ensemble's bits and results; its
// own argument errors.
extern "C" void lorenz_c(double x, const double* y, double* dydx, const double* p, void* user_data) {
    // The counter is atomic because several threads call this at once. user_data must therefore
    // point to a std::atomic<long>.
    ++*static_cast<std::atomic<long>*>(user_data);
    lorenz(x, y, dydx, p);
}
extern "C" void lorenz_cf(float x, const float* y, float* dydx, const float* p, void* /*user_data*/) {
    lorenz(x, y, dydx, p);
}

TEST(Ensemble, TheCInterfaceGivesTheSameMembers) {
    constexpr int m = 50;
    Sampled<double> a = lorenz_members<double>(m);
    Sampled<double> b = a;
    velquor_settings settings = velquor_default_settings();
    settings.tolerance = 1e-8;
    // Run on 3 threads while the C call uses 4, since the number of threads must not affect any
    // bit. Both sides change only the tolerance, so their default settings have to agree as well.
    const auto cpp = velquor::ensemble(lorenz<double>, members_of(a), 0.0, 1.5, {.tolerance = 1e-8}, 3);
    std::atomic<long> calls{0};
    std::vector<velquor_result> results(m);
    const velquor_members_d members{m, 3, b.y.data(), 3, b.params.data(), nullptr, nullptr};
    const velquor_ensemble_result r =
        velquor_ensemble_d(lorenz_c, &calls, &members, 0.0, 1.5, &settings, 4, results.data());
    EXPECT_EQ(r.status, VELQUOR_REACHED);
    EXPECT_EQ(r.failed, 0);
    EXPECT_EQ(r.threads, 4);
    long nfev = 0;
    for (int i = 0; i < m; ++i) {
        const auto& c = results[static_cast<std::size_t>(i)];
        const auto& e = cpp.members[static_cast<std::size_t>(i)].result;
        EXPECT_EQ(c.status, VELQUOR_REACHED);
        expect_same_bits(c.x, e.x, "x", i);
        expect_same_bits(c.hnext, e.hnext, "hnext", i);
        EXPECT_EQ(c.nok, e.nok);
        EXPECT_EQ(c.nbad, e.nbad);
        EXPECT_EQ(c.nfev, e.nfev);
        nfev += c.nfev;
    }
    // Ties the reported counts to reality: the evaluations claimed by all members add up to the
    // calls the system actually received.
    EXPECT_EQ(calls.load(), nfev);
    EXPECT_EQ(0, std::memcmp(a.y.data(), b.y.data(), a.y.size() * sizeof(double)));

    Sampled<float> f = lorenz_members<float>(m);
    const velquor_members_f float_members{m, 3, f.y.data(), 3, f.params.data(), nullptr, nullptr};
    // The float entry point with everything optional left out: no user data, default settings, the
    // ensemble's own thread count and no results array.
    EXPECT_EQ(velquor_ensemble_f(lorenz_cf, nullptr, &float_members, 0.0F, 1.0F, nullptr, 0, nullptr).status,
              VELQUOR_REACHED);

    // Set only after the successful run, and used by the last case alone; the other two pass null
    // settings.
    settings.trace = stdout;
    // Claims 3 parameters per member but gives no array for them.
    const velquor_members_d no_params{m, 3, b.y.data(), 3, nullptr, nullptr, nullptr};
    const struct {
        const velquor_members_d* members;
        const velquor_settings* settings;
        const char* message;
    } cases[] = {
        {nullptr, nullptr, "invalid argument: the system or the members are null"},
        {&no_params, nullptr, "invalid argument: y or params is null"},
        {&members, &settings, "invalid argument: an ensemble takes no trace"},
    };
    for (const auto& c : cases) {
        const velquor_ensemble_result e =
            velquor_ensemble_d(lorenz_c, &calls, c.members, 0.0, 1.0, c.settings, 0, results.data());
        EXPECT_EQ(e.status, VELQUOR_INVALID_ARGUMENT);
        EXPECT_STREQ(e.message, c.message);
    }
}

}  // namespace
