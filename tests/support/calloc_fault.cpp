// Fault injection for heap allocations: a replacement for calloc, the one
// allocation function of the integrator and of Velquor, that fails on the
// k-th call. Linked into a test executable ahead of the C library, or
// preloaded into Velquor with LD_PRELOAD and the count taken from the
// environment variable CALLOC_FAIL_AT (unset or 0: never fail).
//
// It also keeps the blocks it handed out until free() returns them, so that
// a test can see a leak: calloc_fault_live() in process, and in a preloaded
// process a line "calloc_fault: N blocks not freed" on standard error at exit.
#include "calloc_fault.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>

extern "C" void* __libc_calloc(std::size_t count, std::size_t size);  // glibc's own calloc
extern "C" void __libc_free(void* block);                             // and free

namespace {
long fail_at = 0;  // the call that fails, counted from arming; 0 for none
long calls = 0;    // calls since arming
bool preloaded = false;

// The live blocks; the program holds a handful at a time.
constexpr int max_tracked = 64;
void* live[max_tracked] = {};
long untracked = 0;  // blocks handed out while the table was full

[[gnu::constructor]] void arm_from_environment() {
    if (const char* text = std::getenv("CALLOC_FAIL_AT")) {
        fail_at = std::strtol(text, nullptr, 10);
        preloaded = true;
    }
}

[[gnu::destructor]] void report_leaks() {
    const long left = calloc_fault_live();
    if (preloaded && left != 0) {
        std::fprintf(stderr, "calloc_fault: %ld blocks not freed\n", left);
    }
}
}  // namespace

extern "C" {

void calloc_fault_arm(long k) {
    fail_at = k;
    calls = 0;
}

long calloc_fault_calls() { return calls; }

long calloc_fault_live() {
    long count = untracked;
    for (void* const block : live) {
        count += block != nullptr ? 1 : 0;
    }
    return count;
}

void* calloc(std::size_t count, std::size_t size) {
    if (++calls == fail_at) {
        return nullptr;
    }
    void* const block = __libc_calloc(count, size);
    if (block != nullptr) {
        int slot = 0;
        while (slot < max_tracked && live[slot] != nullptr) {
            ++slot;
        }
        if (slot < max_tracked) {
            live[slot] = block;
        } else {
            ++untracked;
        }
    }
    return block;
}

void free(void* block) {
    if (block != nullptr) {
        for (void*& slot : live) {
            if (slot == block) {
                slot = nullptr;
                break;
            }
        }
    }
    __libc_free(block);
}

}  // extern "C"
