// The fast engine's kernels built for AVX2 and BMI2 (this file alone is
// compiled with -mavx2 -mbmi2): the shared kernel source on the AVX2
// primitives (primitives_avx2.h); the portable loops become 256-bit ones.
#include "sets/engine_fast/engine_fast.h"

#if defined(__AVX2__)

#define QUORVEX_KERNELS_FOR_AVX2
#include "sets/engine_fast/kernel.inc"

const fast_kernels* fast_kernels_avx2_built() {
    static const fast_kernels kernels{"avx2", &fast_avx2::evaluate, &fast_avx2::fold, &fast_avx2::fold_runs};
    return &kernels;
}

#endif
