// Picks the kernels for the CPU the program runs on, once.
#include "sets/engine_fast/engine_fast.h"

#if defined(QUORVEX_AVX2_KERNELS)
const fast_kernels* fast_kernels_avx2_built();
#endif
#if defined(QUORVEX_NEON_KERNELS)
const fast_kernels* fast_kernels_neon_built();
#endif

#if defined(QUORVEX_NEON_KERNELS) && defined(__linux__)
#include <sys/auxv.h>
#endif

const fast_kernels* fast_kernels_avx2() {
#if defined(QUORVEX_AVX2_KERNELS) && (defined(__x86_64__) || defined(__i386__))
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2")) return fast_kernels_avx2_built();
#endif
    return nullptr;
}

const fast_kernels* fast_kernels_neon() {
#if defined(QUORVEX_NEON_KERNELS) && defined(__aarch64__)
#if defined(__linux__) && defined(HWCAP_ASIMD)
    // Every aarch64 CPU that Linux or Android runs on has it; the kernel says so.
    if (!(getauxval(AT_HWCAP) & HWCAP_ASIMD)) return nullptr;
#endif
    return fast_kernels_neon_built();
#elif defined(QUORVEX_NEON_KERNELS) && defined(__arm__) && defined(__linux__)
    // Optional on 32-bit ARM (Debian's armhf baseline is VFPv3-D16 without
    // it): only what Linux reports counts, and nothing of the NEON file runs
    // before this says so.
    if (getauxval(AT_HWCAP) & HWCAP_ARM_NEON) return fast_kernels_neon_built();
#endif
    return nullptr;
}

const fast_kernels* fast_kernels_best() {
    static const fast_kernels* best = nullptr;
    if (!best) {
        // Most specific first.
        best = fast_kernels_avx2();
        if (!best) best = fast_kernels_neon();
        if (!best) best = fast_kernels_scalar();
    }
    return best;
}
