// The floating-point environment of the integrator's arithmetic: rounding to
// nearest, subnormal values kept (no flush to zero, no denormals taken as
// zero), the x87's full 64-bit significand, and no traps. Every entry point
// of the library works in it for the length of the call, whatever its
// caller has set, and gives the caller's environment back on every path,
// an exception included (WorkingEnvironment).
//
// The flags. The exception flags raised during a call (by the library's
// arithmetic or by the caller's code that it calls) stay raised, as after
// any other arithmetic; which of them the library's own arithmetic raises
// may differ between evaluation paths. A caller that has enabled the trap of
// an exception gets its own flags back exactly instead, none raised during
// the call, so that no trap fires after the return.
//
// The caller's code called during the call (the system, an observer, a
// trace function) runs in the working environment and must leave it as it
// found it: the arithmetic after it would see a change.
#ifndef VELQUOR_ENVIRONMENT_H
#define VELQUOR_ENVIRONMENT_H

#include <cfenv>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#define VELQUOR_ENV_X86 1
#else
#define VELQUOR_ENV_X86 0
#endif

namespace velquor {

#if VELQUOR_ENV_X86

namespace environment {

// MXCSR: the six exception flags (bits 0-5), denormals are zero (6), the six
// exception masks (7-12), the rounding control (13-14), flush to zero (15).
constexpr std::uint32_t mxcsr_flags = 0x003F;
constexpr std::uint32_t mxcsr_masks = 0x1F80;
// The working MXCSR, flags aside: every exception masked, round to nearest,
// neither flush to zero nor denormals are zero.
constexpr std::uint32_t mxcsr_working = mxcsr_masks;

// x87 control word: the six exception masks (bits 0-5), the precision
// control (8-9: 3 is the 64-bit significand), the rounding control (10-11).
// Bit 6 is reserved as 1, bit 12 (infinity control) has no effect.
constexpr std::uint16_t x87_masks = 0x003F;
constexpr std::uint16_t x87_working = 0x037F;  // all masked, 64 bits, to nearest
constexpr std::uint16_t x87_meaningful = 0x0F3F;

inline std::uint16_t x87_control() noexcept {
    std::uint16_t cw = 0;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    return cw;
}
inline void set_x87_control(std::uint16_t cw) noexcept { __asm__ volatile("fldcw %0" : : "m"(cw)); }

}  // namespace environment

// Installs the working environment for the lifetime of the object and
// gives the caller's back when it ends. Only what differs is set and reset:
// from the default environment the guard costs a read of each control
// register.
class WorkingEnvironment {
public:
    WorkingEnvironment() noexcept : mxcsr_(_mm_getcsr()), x87_(environment::x87_control()) {
        using namespace environment;  // NOLINT(google-build-using-namespace)
        // Traps the caller enabled: its flags are restored exactly at the end.
        traps_ = (mxcsr_ & mxcsr_masks) != mxcsr_masks || (x87_ & x87_masks) != x87_masks;
        if (traps_) {
            std::feholdexcept(&saved_);  // the caller's environment, its flags included
        }
        mxcsr_set_ = (mxcsr_ & ~mxcsr_flags) != mxcsr_working;
        if (mxcsr_set_) {
            _mm_setcsr(mxcsr_working | (mxcsr_ & mxcsr_flags));
        }
        x87_set_ = (x87_ & x87_meaningful) != (x87_working & x87_meaningful);
        if (x87_set_) {
            set_x87_control(x87_working);
        }
    }
    ~WorkingEnvironment() {
        using namespace environment;  // NOLINT(google-build-using-namespace)
        if (traps_) {
            std::fesetenv(&saved_);
            _mm_setcsr(mxcsr_);
            set_x87_control(x87_);
            return;
        }
        if (mxcsr_set_) {
            _mm_setcsr(mxcsr_ | (_mm_getcsr() & mxcsr_flags));
        }
        if (x87_set_) {
            set_x87_control(x87_);
        }
    }
    WorkingEnvironment(const WorkingEnvironment&) = delete;
    WorkingEnvironment& operator=(const WorkingEnvironment&) = delete;
    WorkingEnvironment(WorkingEnvironment&&) = delete;
    WorkingEnvironment& operator=(WorkingEnvironment&&) = delete;

private:
    std::uint32_t mxcsr_;
    std::uint16_t x87_;
    bool traps_ = false;
    bool mxcsr_set_ = false;
    bool x87_set_ = false;
    std::fenv_t saved_{};
};

#else

namespace environment {

#if defined(__aarch64__)
// FPCR: flush to zero is bit 24 (and bit 19 for half precision).
constexpr std::uint64_t fpcr_flush_to_zero = (1ULL << 24) | (1ULL << 19);
inline std::uint64_t fpcr() noexcept {
    std::uint64_t v = 0;
    __asm__ volatile("mrs %0, fpcr" : "=r"(v));
    return v;
}
inline void set_fpcr(std::uint64_t v) noexcept { __asm__ volatile("msr fpcr, %0" : : "r"(v)); }
#endif

// The working environment installed, the flags kept; the traps are masked
// by feholdexcept.
inline void install() noexcept {
    if (std::fegetround() != FE_TONEAREST) {
        std::fesetround(FE_TONEAREST);
    }
#if defined(__aarch64__)
    if ((fpcr() & fpcr_flush_to_zero) != 0) {
        set_fpcr(fpcr() & ~fpcr_flush_to_zero);
    }
#endif
}

}  // namespace environment

class WorkingEnvironment {
public:
    WorkingEnvironment() noexcept {
        std::feholdexcept(&saved_);
        environment::install();
    }
    // The caller's environment, with the flags raised during the call
    // raised again.
    ~WorkingEnvironment() { std::feupdateenv(&saved_); }
    WorkingEnvironment(const WorkingEnvironment&) = delete;
    WorkingEnvironment& operator=(const WorkingEnvironment&) = delete;
    WorkingEnvironment(WorkingEnvironment&&) = delete;
    WorkingEnvironment& operator=(WorkingEnvironment&&) = delete;

private:
    std::fenv_t saved_{};
};

#endif

}  // namespace velquor

#endif  // VELQUOR_ENVIRONMENT_H
