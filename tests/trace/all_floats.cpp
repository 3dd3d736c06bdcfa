// format_fixed against snprintf("%f") for every float's bit pattern, on all
// processors. Prints the number of values compared and of mismatches (with
// the first few); exits 1 on any mismatch.
// Usage: format_all_floats [threads]
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "trace/FixedFormat.h"

namespace {

// Threads draw blocks of consecutive bit patterns from one shared counter until it reaches
// pattern_count, so no pattern is handed out twice and a faster thread simply takes more blocks.
// Each pattern becomes a float, is widened to double and formatted both ways. main reads the
// mismatch count only after joining the workers.
constexpr std::uint64_t pattern_count = std::uint64_t{1} << 32;
// Must divide pattern_count, here into 4096 blocks: work() checks only a block's start against the
// end.
constexpr std::uint64_t block = std::uint64_t{1} << 20;  // patterns a worker takes at a time

std::atomic<std::uint64_t> next_block{0};
std::atomic<std::uint64_t> mismatches{0};
std::mutex report;

void work() {
    // The longest text, that of -FLT_MAX, has 47 characters: sign, 39 digits, point, 6 decimals.
    char expected[64];
    char got[velquor::fixed_max_chars];
    for (;;) {
        const std::uint64_t first = next_block.fetch_add(block);
        if (first >= pattern_count) {
            return;
        }
        for (std::uint64_t bits = first; bits < first + block; ++bits) {
            const double v = static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
            const int length = std::snprintf(expected, sizeof expected, "%f", v);
            const char* end = velquor::format_fixed(v, got);
            // Lengths are compared first, so memcmp reads only characters that both sides wrote.
            if (end - got != length || std::memcmp(got, expected, static_cast<std::size_t>(length)) != 0) {
                // fetch_add returns the count before this mismatch, so ten are printed while
                // counting goes on.
                if (mismatches.fetch_add(1) < 10) {
                    const std::lock_guard<std::mutex> lock(report);
                    std::printf("mismatch at %08llx: printf %s, format_fixed %.*s\n",
                                static_cast<unsigned long long>(bits), expected, static_cast<int>(end - got), got);
                }
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    unsigned threads = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : std::thread::hardware_concurrency();
    // Zero comes from a non-numeric argument or an unknown processor count.
    if (threads == 0) {
        threads = 1;
    }
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < threads; ++i) {
        workers.emplace_back(work);
    }
    for (auto& w : workers) {
        w.join();
    }
    std::printf("%llu float bit patterns compared on %u threads, %llu mismatches\n",
                static_cast<unsigned long long>(pattern_count), threads,
                static_cast<unsigned long long>(mismatches.load()));
    return mismatches.load() == 0 ? 0 : 1;
}
