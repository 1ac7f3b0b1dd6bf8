// Picks the kernels for the CPU the program runs on, once.
#include "sets/engine_fast.h"

#if defined(QUORVEX_AVX2_KERNELS)
const fast_kernels* fast_kernels_avx2_built();
#endif

const fast_kernels* fast_kernels_avx2() {
#if defined(QUORVEX_AVX2_KERNELS) && (defined(__x86_64__) || defined(__i386__))
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2")) return fast_kernels_avx2_built();
#endif
    return nullptr;
}

const fast_kernels* fast_kernels_best() {
    static const fast_kernels* best = nullptr;
    if (!best) {
        // Most specific first; an aarch64 NEON table would go here alike.
        best = fast_kernels_avx2();
        if (!best) best = fast_kernels_scalar();
    }
    return best;
}
