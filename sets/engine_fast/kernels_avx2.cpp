// The fast engine's kernels built for AVX2 and BMI2 (this file alone is
// compiled with -mavx2 -mbmi2): the shared kernel source on the AVX2
// primitives (primitives_avx2.h); the portable loops become 256-bit ones.
#include "sets/engine_fast/engine_fast.h"
#include "sets/engine_fast/fold_block.h"

#include <cstdint>

#if defined(__AVX2__)

#include <immintrin.h>

namespace fast_avx2 {
#include "sets/engine_fast/primitives_avx2.h"
namespace primitives = avx2_primitives;
#include "sets/engine_fast/kernel.inc"
}  // namespace fast_avx2

const fast_kernels* fast_kernels_avx2_built() {
    static const fast_kernels kernels{"avx2", &fast_avx2::evaluate, &fast_avx2::fold, &fast_avx2::fold_runs};
    return &kernels;
}

#endif
