// The fast engine's kernels for NEON: the shared kernel source on the NEON
// primitives (primitives_neon.h).
#include "sets/engine_fast/engine_fast.h"

// On 32-bit ARM this file alone is built with NEON (-mfpu=neon); the
// intrinsics of its primitives are ARMv7 ones too.
#if defined(__ARM_NEON)

#define QUORVEX_KERNELS_FOR_NEON
#include "sets/engine_fast/kernel.inc"

const fast_kernels* fast_kernels_neon_built() {
    static const fast_kernels kernels{"neon", &fast_neon::evaluate, &fast_neon::fold, &fast_neon::fold_runs};
    return &kernels;
}

#endif
