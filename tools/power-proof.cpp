// The proof of src/numeric/Power.cpp by exhaustion: both powers against MPFR on
// every non-negative float, and the C library's pow against them on the bases
// the step control can pass it. Built and run by tools/power-proof.sh.
//
//   power-proof [THREADS]            every bit pattern 0x00000000 ... 0x7FFFFFFF
//                                    for x^-0.25 and x^-0.2: the result (fast path
//                                    and fallback as the functions choose), the
//                                    fallback forced on every float, against
//                                    mpfr_pow rounded to nearest double; the
//                                    negative patterns' special results on a
//                                    sample; the fast path's measured error on
//                                    every 256th float. Exit status 1 on any
//                                    mismatch.
//   power-proof --libc [THREADS]     counts the bases where the C library's pow
//                                    differs from the correctly rounded result:
//                                    shrink (x^-0.25, x > 1 finite, +inf, NaN)
//                                    and growth (x^-0.2, 1.98e-4 < x <= 1).
//                                    Prints a digest of pow's results too, so
//                                    that two runs (two variants of pow) can be
//                                    told apart.
// Each thread takes blocks of 2^16 patterns from a shared counter.
#include <mpfr.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "numeric/Power.h"
#include "numeric/PowerDetail.h"

namespace {

using velquor::power_detail::Detail;
using velquor::power_detail::Path;

constexpr std::uint64_t block = 1U << 16;
constexpr std::uint64_t all_non_negative = 0x80000000U;  // patterns 0 ... 0x7FFFFFFF
constexpr std::uint64_t default_nan = 0x7FF8000000000000U;

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }
float from_bits(std::uint32_t u) { return std::bit_cast<float>(u); }

// The NaN that Power.h promises for a NaN x: widened, quiet, sign and payload kept.
std::uint64_t widened_nan(std::uint32_t u) {
    return (static_cast<std::uint64_t>(u >> 31) << 63) | 0x7FF8000000000000U |
           (static_cast<std::uint64_t>(u & 0x7FFFFFU) << 29);
}

// MPFR's x^e rounded to the nearest double, for one thread's variables.
class Reference {
public:
    Reference() {
        mpfr_init2(x_, 24);
        mpfr_init2(y_, 53);
        mpfr_init2(wide_, 200);
        mpfr_init2(quarter_, 53);
        mpfr_init2(fifth_, 53);
        mpfr_set_d(quarter_, -0.25, MPFR_RNDN);
        mpfr_set_d(fifth_, -0.2, MPFR_RNDN);  // the double -0.2, exactly
    }
    ~Reference() { mpfr_clears(x_, y_, wide_, quarter_, fifth_, static_cast<mpfr_ptr>(nullptr)); }
    Reference(const Reference&) = delete;
    Reference& operator=(const Reference&) = delete;
    Reference(Reference&&) = delete;
    Reference& operator=(Reference&&) = delete;

    double pow(float x, bool fifth) {
        mpfr_set_flt(x_, x, MPFR_RNDN);  // exact
        mpfr_pow(y_, x_, fifth ? fifth_ : quarter_, MPFR_RNDN);
        return mpfr_get_d(y_, MPFR_RNDN);  // exact: y_ has 53 bits, its exponent a double's
    }

    // log2 of |approximation - x^e| relative to 2^(exponent of the result's
    // significand range), i.e. the error on S in (1/2, 1] as Power.cpp bounds it.
    double fast_error_log2(float x, bool fifth, const Detail& d) {
        mpfr_set_flt(x_, x, MPFR_RNDN);
        mpfr_pow(wide_, x_, fifth ? fifth_ : quarter_, MPFR_RNDN);
        mpfr_t v;
        mpfr_init2(v, 200);
        mpfr_set_ui(v, 0, MPFR_RNDN);
        add_word(v, d.approx_hi, 64);
        add_word(v, d.approx_lo, 0);
        mpfr_mul_2si(v, v, d.approx_exp2, MPFR_RNDN);  // exact
        mpfr_sub(v, v, wide_, MPFR_RNDN);
        mpfr_mul_2si(v, v, -(d.approx_exp2 + 100), MPFR_RNDN);  // to the scale of S
        const double e = std::fabs(mpfr_get_d(v, MPFR_RNDN));
        mpfr_clear(v);
        return e == 0.0 ? -1000.0 : std::log2(e);
    }

private:
    static void add_word(mpfr_t v, std::uint64_t w, int shift) {
        mpfr_t t;
        mpfr_init2(t, 64);
        mpfr_set_ui(t, static_cast<unsigned long>(w >> 32), MPFR_RNDN);
        mpfr_mul_2ui(t, t, 32, MPFR_RNDN);
        mpfr_add_ui(t, t, static_cast<unsigned long>(w & 0xFFFFFFFFU), MPFR_RNDN);  // exact in 64 bits
        mpfr_mul_2si(t, t, shift, MPFR_RNDN);
        mpfr_add(v, v, t, MPFR_RNDN);  // exact in 200 bits
        mpfr_clear(t);
    }

    mpfr_t x_, y_, wide_, quarter_, fifth_;
};

// What one exponent's run found.
struct Tally {
    std::uint64_t checked = 0;
    std::uint64_t mismatches = 0;           // the functions of Power.h
    std::uint64_t fallback_mismatches = 0;  // the fallback forced
    std::uint64_t traced_differs = 0;       // the traced version gave other bits
    std::uint64_t fallback_used = 0;        // the fast path did not decide
    std::uint64_t undecided = 0;            // the fallback was not certain (forced runs)
    std::int64_t max_rho = 0;
    std::uint32_t max_rho_at = 0;
    int min_distance = 1000;  // log2, forced fallback, every positive finite x
    std::uint32_t min_distance_at = 0;
    double max_error = -1000.0;  // log2, sampled
    std::uint32_t max_error_at = 0;
    std::uint64_t errors_sampled = 0;
    std::vector<std::string> first;  // the first mismatches, described

    void merge(const Tally& t) {
        checked += t.checked;
        mismatches += t.mismatches;
        fallback_mismatches += t.fallback_mismatches;
        traced_differs += t.traced_differs;
        fallback_used += t.fallback_used;
        undecided += t.undecided;
        if (t.max_rho > max_rho) {
            max_rho = t.max_rho;
            max_rho_at = t.max_rho_at;
        }
        if (t.min_distance < min_distance) {
            min_distance = t.min_distance;
            min_distance_at = t.min_distance_at;
        }
        if (t.max_error > max_error) {
            max_error = t.max_error;
            max_error_at = t.max_error_at;
        }
        errors_sampled += t.errors_sampled;
        for (const auto& s : t.first) {
            if (first.size() < 10) {
                first.push_back(s);
            }
        }
    }

    void note(const char* what, std::uint32_t u, double result, double reference) {
        if (first.size() < 10) {
            char buf[200];
            std::snprintf(buf, sizeof buf, "%s: x = 0x%08X (%a): got %a (0x%016llX), want %a (0x%016llX)", what, u,
                          static_cast<double>(from_bits(u)), result, static_cast<unsigned long long>(bits(result)),
                          reference, static_cast<unsigned long long>(bits(reference)));
            first.emplace_back(buf);
        }
    }
};

// Whether got is what Power.h promises, given MPFR's value for a non-NaN
// case and the rules for NaN.
bool agrees(std::uint32_t u, double got, double want) {
    const std::uint32_t magnitude = u & 0x7FFFFFFFU;
    if (magnitude > 0x7F800000U) {
        return bits(got) == widened_nan(u) && std::isnan(want);
    }
    if (std::isnan(want)) {  // a negative finite x
        return bits(got) == default_nan;
    }
    return bits(got) == bits(want);
}

void check_one(Reference& ref, std::uint32_t u, bool fifth, bool sample_error, Tally& t) {
    const float x = from_bits(u);
    const double want = ref.pow(x, fifth);
    const double got = fifth ? velquor::power_minus_fifth(x) : velquor::power_minus_quarter(x);
    Detail d;
    const double traced =
        fifth ? velquor::power_detail::fifth(x, false, &d) : velquor::power_detail::quarter(x, false, &d);
    Detail forced;
    const double by_fallback =
        fifth ? velquor::power_detail::fifth(x, true, &forced) : velquor::power_detail::quarter(x, true, &forced);
    ++t.checked;
    if (!agrees(u, got, want)) {
        ++t.mismatches;
        t.note(fifth ? "x^-0.2" : "x^-0.25", u, got, want);
    }
    if (bits(traced) != bits(got)) {
        ++t.traced_differs;
        t.note("traced", u, traced, got);
    }
    if (!agrees(u, by_fallback, want)) {
        ++t.fallback_mismatches;
        t.note(fifth ? "fallback x^-0.2" : "fallback x^-0.25", u, by_fallback, want);
    }
    if (d.path == Path::special) {
        return;
    }
    if (d.path == Path::fallback) {
        ++t.fallback_used;
    }
    if (!forced.decided) {
        ++t.undecided;
    }
    const std::int64_t rho = d.rho < 0 ? -d.rho : d.rho;
    if (rho > t.max_rho) {
        t.max_rho = rho;
        t.max_rho_at = u;
    }
    if (forced.distance_log2 < t.min_distance) {
        t.min_distance = forced.distance_log2;
        t.min_distance_at = u;
    }
    if (sample_error) {
        const double e = ref.fast_error_log2(x, fifth, d);
        ++t.errors_sampled;
        if (e > t.max_error) {
            t.max_error = e;
            t.max_error_at = u;
        }
    }
}

void report(const char* name, const Tally& t, double bound_log2) {
    std::printf("%s: %llu floats, %llu mismatches, %llu with the fallback forced, %llu traced differences\n", name,
                static_cast<unsigned long long>(t.checked), static_cast<unsigned long long>(t.mismatches),
                static_cast<unsigned long long>(t.fallback_mismatches),
                static_cast<unsigned long long>(t.traced_differs));
    std::printf("  fallback taken: %llu times; forced on every float, uncertain %llu times\n",
                static_cast<unsigned long long>(t.fallback_used), static_cast<unsigned long long>(t.undecided));
    std::printf("  largest |rho|: 2^%.2f (x = %a)\n", std::log2(static_cast<double>(t.max_rho)) - 78,
                static_cast<double>(from_bits(t.max_rho_at)));
    std::printf("  closest to a midpoint: relative distance about 2^%d (x = %a)\n", t.min_distance,
                static_cast<double>(from_bits(t.min_distance_at)));
    std::printf("  fast path's largest error on S, %llu sampled floats: 2^%.2f (x = %a; bound 2^%.0f)\n",
                static_cast<unsigned long long>(t.errors_sampled), t.max_error,
                static_cast<double>(from_bits(t.max_error_at)), bound_log2);
    for (const auto& s : t.first) {
        std::printf("  %s\n", s.c_str());
    }
}

int threads_from(int argc, char** argv, int first) {
    const int n = argc > first ? std::atoi(argv[first]) : static_cast<int>(std::thread::hardware_concurrency());
    return std::max(1, n);
}

int prove(int threads) {
    const auto start = std::chrono::steady_clock::now();
    std::atomic<std::uint64_t> next{0};
    std::atomic<std::uint64_t> done{0};
    std::mutex merge_lock;
    Tally total[2];
    // Negative patterns: every 997th, and the special ones of each kind.
    Tally negatives;
    std::vector<std::thread> pool;
    pool.reserve(static_cast<std::size_t>(threads));
    for (int k = 0; k < threads; ++k) {
        pool.emplace_back([&] {
            Reference ref;
            Tally mine[2];
            for (;;) {
                const std::uint64_t begin = next.fetch_add(block);
                if (begin >= all_non_negative) {
                    break;
                }
                for (std::uint64_t v = begin; v < begin + block; ++v) {
                    const auto u = static_cast<std::uint32_t>(v);
                    const bool sample = (u & 0xFFU) == 0x5AU;
                    check_one(ref, u, false, sample, mine[0]);
                    check_one(ref, u, true, sample, mine[1]);
                }
                const std::uint64_t finished = done.fetch_add(block) + block;
                if (finished % (all_non_negative / 16) == 0) {
                    std::fprintf(stderr, "  %llu / 16 done\n",
                                 static_cast<unsigned long long>(finished / (all_non_negative / 16)));
                }
            }
            const std::lock_guard<std::mutex> lock(merge_lock);
            total[0].merge(mine[0]);
            total[1].merge(mine[1]);
        });
    }
    for (auto& t : pool) {
        t.join();
    }
    {
        Reference ref;
        std::vector<std::uint32_t> sample = {0x80000000U, 0x80000001U, 0x807FFFFFU, 0x80800000U, 0xBF800000U,
                                             0xFF7FFFFFU, 0xFF800000U, 0xFF800001U, 0xFFC00000U, 0xFFFFFFFFU};
        for (std::uint64_t v = 0x80000000U; v <= 0xFFFFFFFFU; v += 997) {
            sample.push_back(static_cast<std::uint32_t>(v));
        }
        for (const std::uint32_t u : sample) {
            check_one(ref, u, false, false, negatives);
            check_one(ref, u, true, false, negatives);
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    report("x^-0.25", total[0], -77);
    report("x^-0.2 ", total[1], -74);
    const std::uint64_t negative_bases = negatives.checked / 2;
    const std::uint64_t negative_bad = negatives.mismatches + negatives.fallback_mismatches + negatives.traced_differs;
    std::printf("negative patterns: %llu results (both exponents) on a sample of %llu, %llu mismatches\n",
                static_cast<unsigned long long>(negatives.checked), static_cast<unsigned long long>(negative_bases),
                static_cast<unsigned long long>(negative_bad));
    for (const auto& s : negatives.first) {
        std::printf("  %s\n", s.c_str());
    }
    const std::uint64_t bad = total[0].mismatches + total[0].fallback_mismatches + total[0].traced_differs +
                              total[1].mismatches + total[1].fallback_mismatches + total[1].traced_differs +
                              negatives.mismatches + negatives.fallback_mismatches + negatives.traced_differs;
    std::printf("%llu mismatches in all; %.0f s on %d threads\n", static_cast<unsigned long long>(bad), seconds,
                threads);
    return bad == 0 ? 0 : 1;
}

// --libc: the C library's pow against the correctly rounded values (proven
// by the run above) on the step control's bases.
struct LibcTally {
    std::uint64_t bases = 0;
    std::uint64_t differ = 0;
    std::uint64_t digest = 0;  // sum of a hash of every result: tells two pow variants apart
};

std::uint64_t mix(std::uint64_t v) {
    v ^= v >> 33;
    v *= 0xFF51AFD7ED558CCDULL;
    v ^= v >> 33;
    return v;
}

struct Range {
    const char* name;
    std::uint32_t first;
    std::uint32_t last;  // inclusive
    bool fifth;
};

// pow and the correctly rounded value on every pattern of one range, on threads.
LibcTally compare_range(const Range& r, int threads) {
    std::atomic<std::uint64_t> next{r.first};
    std::mutex merge_lock;
    LibcTally total;
    std::vector<std::thread> pool;
    pool.reserve(static_cast<std::size_t>(threads));
    for (int k = 0; k < threads; ++k) {
        pool.emplace_back([&] {
            LibcTally mine;
            for (;;) {
                const std::uint64_t begin = next.fetch_add(block);
                if (begin > r.last) {
                    break;
                }
                const std::uint64_t end = std::min<std::uint64_t>(begin + block, std::uint64_t{r.last} + 1);
                for (std::uint64_t v = begin; v < end; ++v) {
                    const float x = from_bits(static_cast<std::uint32_t>(v));
                    const double libc = std::pow(static_cast<double>(x), r.fifth ? -0.2 : -0.25);
                    const double exact = r.fifth ? velquor::power_minus_fifth(x) : velquor::power_minus_quarter(x);
                    ++mine.bases;
                    mine.differ += static_cast<std::uint64_t>(bits(libc) != bits(exact));
                    mine.digest += mix(bits(libc) + mix(v));
                }
            }
            const std::lock_guard<std::mutex> lock(merge_lock);
            total.bases += mine.bases;
            total.differ += mine.differ;
            total.digest += mine.digest;
        });
    }
    for (auto& t : pool) {
        t.join();
    }
    return total;
}

int compare_libc(int threads) {
    // Shrink: errmax above 1 (0x3F800001 ... 0x7F7FFFFF), +inf and the NaNs
    // (a NaN errmax keeps its sign; both signs are counted). Growth:
    // 1.98e-4 < errmax <= 1, as the step control tests it, in double.
    std::uint32_t grow_first = 0x39000000U;
    while (static_cast<double>(from_bits(grow_first)) <= 1.98e-4) {
        ++grow_first;
    }
    const Range ranges[] = {
        {"shrink, x^-0.25, 1 < x finite", 0x3F800001U, 0x7F7FFFFFU, false},
        {"shrink, x^-0.25, x = +inf", 0x7F800000U, 0x7F800000U, false},
        {"shrink, x^-0.25, x NaN, positive sign", 0x7F800001U, 0x7FFFFFFFU, false},
        {"shrink, x^-0.25, x NaN, negative sign", 0xFF800001U, 0xFFFFFFFFU, false},
        {"growth, x^-0.2, 1.98e-4 < x <= 1", grow_first, 0x3F800000U, true},
    };
    const auto start = std::chrono::steady_clock::now();
    for (const Range& r : ranges) {
        const LibcTally total = compare_range(r, threads);
        std::printf("%s: %llu bases, pow differs on %llu (%.4f%%); digest of pow's results %016llx\n", r.name,
                    static_cast<unsigned long long>(total.bases), static_cast<unsigned long long>(total.differ),
                    100.0 * static_cast<double>(total.differ) / static_cast<double>(total.bases),
                    static_cast<unsigned long long>(total.digest));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.0f s on %d threads\n", seconds, threads);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--libc") == 0) {
        return compare_libc(threads_from(argc, argv, 2));
    }
    return prove(threads_from(argc, argv, 1));
}
