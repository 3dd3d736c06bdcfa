// The two powers of src/numeric/Power.cpp against MPFR's correctly rounded pow: a
// few million random floats, the edge set, and the digest sample of
// power_test.cpp (so that its fixed digest is the one of the correctly
// rounded values). Built without MPFR, every test reports a skip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "numeric/Power.h"
#include "power_sample.h"

#ifdef VELQUOR_HAVE_MPFR
#include <mpfr.h>
#endif

namespace {

using power_sample::bits;
using power_sample::from_bits;

#ifdef VELQUOR_HAVE_MPFR

// MPFR's x^e rounded to nearest double, with Power.h's NaNs where MPFR has
// a NaN.
class Reference {
public:
    Reference() {
        mpfr_init2(x_, 24);
        mpfr_init2(y_, 53);
        mpfr_init2(quarter_, 53);
        mpfr_init2(fifth_, 53);
        mpfr_set_d(quarter_, -0.25, MPFR_RNDN);
        mpfr_set_d(fifth_, -0.2, MPFR_RNDN);  // the double -0.2, exactly
    }
    ~Reference() { mpfr_clears(x_, y_, quarter_, fifth_, static_cast<mpfr_ptr>(nullptr)); }
    Reference(const Reference&) = delete;
    Reference& operator=(const Reference&) = delete;
    Reference(Reference&&) = delete;
    Reference& operator=(Reference&&) = delete;

    std::uint64_t pow(std::uint32_t u, bool fifth) {
        mpfr_set_flt(x_, from_bits(u), MPFR_RNDN);
        mpfr_pow(y_, x_, fifth ? fifth_ : quarter_, MPFR_RNDN);
        if (mpfr_nan_p(y_) != 0) {
            return (u & 0x7FFFFFFFU) > 0x7F800000U ? power_sample::widened_nan(u) : power_sample::default_nan;
        }
        return bits(mpfr_get_d(y_, MPFR_RNDN));
    }

private:
    mpfr_t x_, y_, quarter_, fifth_;
};

// MPFR's results for the bases, x^-0.25 and x^-0.2 in turn, computed on
// threads.
std::vector<std::uint64_t> mpfr_results(const std::vector<std::uint32_t>& bases) {
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1U, 8U);
    std::vector<std::uint64_t> results(2 * bases.size());
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&bases, &results, t, threads] {
            Reference ref;
            for (std::size_t k = t; k < bases.size(); k += threads) {
                results[2 * k] = ref.pow(bases[k], false);
                results[2 * k + 1] = ref.pow(bases[k], true);
            }
            mpfr_free_cache();
        });
    }
    for (auto& t : pool) {
        t.join();
    }
    return results;
}

// The bases on which a function differs from MPFR (at most 10), described.
std::vector<std::string> mismatches(const std::vector<std::uint32_t>& bases) {
    const std::vector<std::uint64_t> want = mpfr_results(bases);
    std::vector<std::string> found;
    for (std::size_t k = 0; k < bases.size() && found.size() < 10; ++k) {
        const float x = from_bits(bases[k]);
        const std::uint64_t got[2] = {bits(velquor::power_minus_quarter(x)), bits(velquor::power_minus_fifth(x))};
        for (std::size_t e = 0; e < 2; ++e) {
            if (got[e] != want[2 * k + e]) {
                char buf[160];
                std::snprintf(buf, sizeof buf, "x = 0x%08X (%a), x^%s: got 0x%016llX, MPFR 0x%016llX", bases[k],
                              static_cast<double>(x), e == 1 ? "-0.2" : "-0.25",
                              static_cast<unsigned long long>(got[e]),
                              static_cast<unsigned long long>(want[2 * k + e]));
                found.emplace_back(buf);
            }
        }
    }
    return found;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) {
        s += l + "\n";
    }
    return s;
}

class PowerMpfr : public testing::Test {
protected:
    void SetUp() override {
        if (mpfr_buildopt_tls_p() == 0) {
            GTEST_SKIP() << "this MPFR is not thread-safe";
        }
    }
};

TEST_F(PowerMpfr, EdgeSetIsCorrectlyRounded) {
    const std::vector<std::uint32_t> bases = power_sample::edge_set();
    EXPECT_EQ(joined(mismatches(bases)), "");
    std::printf("%zu edge bases, both powers, against MPFR\n", bases.size());
}

// A million bit patterns drawn uniformly from the positive finite floats
// (every binade alike, subnormals included), and as many from [2^-13, 2^20),
// where the step control's bases lie.
TEST_F(PowerMpfr, RandomFloatsAreCorrectlyRounded) {
    std::mt19937 random(2024);
    std::vector<std::uint32_t> bases;
    for (int k = 0; k < 1000000; ++k) {
        bases.push_back(1 + random() % 0x7F7FFFFFU);
        bases.push_back(0x39000000U + random() % (0x49800000U - 0x39000000U));
    }
    EXPECT_EQ(joined(mismatches(bases)), "");
    std::printf("%zu random bases, both powers, against MPFR\n", bases.size());
}

// MPFR's values over the sample give the digest that power_test.cpp
// requires of the functions on every platform.
TEST_F(PowerMpfr, SampleDigestIsMpfrs) {
    power_sample::Digest d;
    for (const std::uint64_t r : mpfr_results(power_sample::digest_sample())) {
        d.add(std::bit_cast<double>(r));
    }
    EXPECT_EQ(d.value(), power_sample::sample_digest) << std::hex << "MPFR's digest 0x" << d.value();
}

#else

TEST(PowerMpfr, Skipped) { GTEST_SKIP() << "MPFR was not found when the build was configured (Debian libmpfr-dev)"; }

#endif

}  // namespace
