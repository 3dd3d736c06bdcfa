// Fault injection for heap allocations: a replacement for calloc, the one
// allocation function of the integrator and of Velquor, that fails on the
// k-th call. Linked into a test executable ahead of the C library, or
// preloaded into Velquor with LD_PRELOAD and the count taken from the
// environment variable CALLOC_FAIL_AT (unset or 0: never fail).
#include "calloc_fault.h"

#include <cstddef>
#include <cstdlib>

extern "C" void* __libc_calloc(std::size_t count, std::size_t size);  // glibc's own calloc

namespace {
long fail_at = 0;  // the call that fails, counted from arming; 0 for none
long calls = 0;    // calls since arming

[[gnu::constructor]] void arm_from_environment() {
    if (const char* text = std::getenv("CALLOC_FAIL_AT")) {
        fail_at = std::strtol(text, nullptr, 10);
    }
}
}  // namespace

extern "C" {

void calloc_fault_arm(long k) {
    fail_at = k;
    calls = 0;
}

long calloc_fault_calls() { return calls; }

void* calloc(std::size_t count, std::size_t size) {
    if (++calls == fail_at) {
        return nullptr;
    }
    return __libc_calloc(count, size);
}

}  // extern "C"
