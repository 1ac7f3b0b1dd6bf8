// The fast engine's kernels for aarch64, where NEON is part of the base
// architecture: the portable kernels already become NEON loops there, so this
// table brings its own code only where intrinsics do better than the
// compiler. Inside the kernel source, QUORVEX_KERNEL_NEON marks such places.
#include "sets/engine_fast/engine_fast.h"
#include "sets/engine_fast/fold_block.h"

#include <cstdint>

// On 32-bit ARM this file alone is built with NEON (-mfpu=neon); the
// intrinsics below are ARMv7 ones too.
#if defined(__ARM_NEON)

#include <arm_neon.h>

namespace fast_neon {
namespace {

// dst = src | src << e, words 0..count-1; src reads as zero in front
// (padding). USHL shifts each lane by a signed count and gives 0 for counts
// of 64 or more either way, so x << r | y >> (64 - r) needs no case of its
// own for r = 0, which C++ must branch around (a shift by 64 is undefined).
inline void shift_or_neon(uint64_t* __restrict dst, const uint64_t* __restrict src, uint32_t e, uint32_t count) {
    const uint64_t* a = src - (e >> 6);
    const uint64_t* b = a - 1;
    const int64_t r = e & 63;
    const int64x2_t left = vdupq_n_s64(r), right = vdupq_n_s64(r - 64);
    uint32_t k = 0;
    for (; k + 2 <= count; k += 2) {
        uint64x2_t shifted = vorrq_u64(vshlq_u64(vld1q_u64(a + k), left), vshlq_u64(vld1q_u64(b + k), right));
        vst1q_u64(dst + k, vorrq_u64(vld1q_u64(src + k), shifted));
    }
    if (k < count) dst[k] = src[k] | (a[k] << r) | (r ? b[k] >> (64 - r) : 0);
}

}  // namespace

#define QUORVEX_KERNEL_NEON
#include "sets/engine_fast/kernel.inc"
#undef QUORVEX_KERNEL_NEON
}  // namespace fast_neon

const fast_kernels* fast_kernels_neon_built() {
    static const fast_kernels kernels{"neon", &fast_neon::evaluate, &fast_neon::fold, &fast_neon::fold_runs};
    return &kernels;
}

#endif
