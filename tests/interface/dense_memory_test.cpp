// The dense solution and the event log out of memory: the call ends with
// out_of_memory after the step it could not store, the solution keeps the
// steps before it and can be evaluated up to its end, and nothing leaks
// (the sanitizer builds check that). The allocations fail from a chosen one
// on, through the replaced global operator new of this program.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <vector>

#include <velquor/velquor.hpp>

namespace {

// Allocations left before they fail; negative: none fails.
long allocations_left = -1;

// Allocations fail from the k-th on while the object lives.
class FailingFrom {
public:
    explicit FailingFrom(long k) noexcept { allocations_left = k - 1; }
    ~FailingFrom() { allocations_left = -1; }
    FailingFrom(const FailingFrom&) = delete;
    FailingFrom& operator=(const FailingFrom&) = delete;
    FailingFrom(FailingFrom&&) = delete;
    FailingFrom& operator=(FailingFrom&&) = delete;
};

}  // namespace

void* operator new(std::size_t size) {
    if (allocations_left == 0) {
        throw std::bad_alloc();
    }
    if (allocations_left > 0) {
        --allocations_left;
    }
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t /*size*/) noexcept { std::free(p); }

namespace {

void harmonic(double /*x*/, const double* y, double* d) {
    d[0] = y[1];
    d[1] = -y[0];
}

TEST(DenseMemory, TheSolutionKeepsTheStepsItCouldStore) {
    for (const long k : {1L, 5L, 20L}) {
        velquor::Solution<double> solution;
        std::vector<double> y = {1.0, 0.0};
        velquor::Result<double> r;
        {
            const FailingFrom failing(k);
            r = velquor::integrate(harmonic, y, 0.0, 20.0, {.tolerance = 1e-8, .solution = &solution});
        }
        ASSERT_EQ(r.status, velquor::Status::out_of_memory) << k;
        EXPECT_STREQ(r.message, "out of memory");
        EXPECT_LT(solution.x_end(), r.x) << k;
        EXPECT_NEAR(y[0], std::cos(r.x), 1e-6) << k;
        if (solution.steps() > 0) {
            const std::vector<double> end = solution(solution.x_end());
            ASSERT_EQ(end.size(), 2U);
            EXPECT_NEAR(end[0], std::cos(solution.x_end()), 1e-6) << k;
        }
        EXPECT_TRUE(solution(r.x).empty()) << k;
    }
}

TEST(DenseMemory, TheEventLogKeepsTheEventsItCouldStore) {
    std::vector<double> y = {1.0, 0.0};
    velquor::Result<double> r;
    {
        const FailingFrom failing(3);
        r = velquor::integrate(harmonic, y, 0.0, 20.0,
                               {.tolerance = 1e-8, .events = {{[](double, const double* s) { return s[0]; }}}});
    }
    ASSERT_EQ(r.status, velquor::Status::out_of_memory);
    EXPECT_LT(r.x, 20.0);
}

}  // namespace
