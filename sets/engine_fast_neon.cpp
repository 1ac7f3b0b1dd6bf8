// The fast engine's kernels for aarch64, with the dense path's word loops
// (the shift-or of a prefix and the coverage test) written for NEON, two
// 64-bit words per instruction. Built on aarch64 only, where NEON is part
// of the base architecture.
//
// USHL shifts each lane by a signed count and gives 0 for counts of 64 or
// more either way, so x << r | y >> (64 - r) needs no separate case for
// r = 0, which plain C++ must avoid (a shift by 64 is undefined there).
#include "sets/engine_fast.h"
#include "sets/fold_block.h"

#include <cstdint>

#if defined(__aarch64__) && defined(__ARM_NEON)

#include <arm_neon.h>

namespace fast_neon {
namespace {

// dst = src | src << e, words 0..count-1; src reads as zero in front (padding).
void shift_or_into(uint64_t* __restrict dst, const uint64_t* __restrict src, uint32_t e, uint32_t count) {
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

// Every bit low..high (low <= high, high in words 0..count-1) is set; one
// pass over the words with a mask each, without a data-dependent exit. Word
// k's mask is all ones inside wl..wh, cut at the ends by the masks of low
// and high, built from lane comparisons with the word indices.
bool bits_all_set(const uint64_t* f, uint32_t count, uint32_t low, uint32_t high) {
    const uint64x2_t wl = vdupq_n_u64(low >> 6), wh = vdupq_n_u64(high >> 6);
    const uint64x2_t low_mask = vdupq_n_u64(~uint64_t(0) << (low & 63));
    const uint64x2_t high_mask = vdupq_n_u64(~uint64_t(0) >> (63 - (high & 63)));
    const uint64x2_t all = vdupq_n_u64(~uint64_t(0));
    const uint64x2_t two = vdupq_n_u64(2);
    uint64x2_t index = vcombine_u64(vcreate_u64(0), vcreate_u64(1));
    uint64x2_t missing = vdupq_n_u64(0);
    uint32_t k = 0;
    for (; k + 2 <= count; k += 2) {
        uint64x2_t mask = vandq_u64(vcgeq_u64(index, wl), vcleq_u64(index, wh));
        mask = vandq_u64(mask, vbslq_u64(vceqq_u64(index, wl), low_mask, all));
        mask = vandq_u64(mask, vbslq_u64(vceqq_u64(index, wh), high_mask, all));
        missing = vorrq_u64(missing, vbicq_u64(mask, vld1q_u64(f + k)));
        index = vaddq_u64(index, two);
    }
    uint64_t left = vgetq_lane_u64(missing, 0) | vgetq_lane_u64(missing, 1);
    if (k < count) {
        uint64x2_t mask = vandq_u64(vcgeq_u64(index, wl), vcleq_u64(index, wh));
        mask = vandq_u64(mask, vbslq_u64(vceqq_u64(index, wl), low_mask, all));
        mask = vandq_u64(mask, vbslq_u64(vceqq_u64(index, wh), high_mask, all));
        left |= ~f[k] & vgetq_lane_u64(mask, 0);
    }
    return left == 0;
}

}  // namespace

#define QUORVEX_OWN_WORD_LOOPS
#include "sets/engine_fast_kernel.inc"
#undef QUORVEX_OWN_WORD_LOOPS
}  // namespace fast_neon

const fast_kernels* fast_kernels_neon_built() {
    static const fast_kernels kernels{"neon", &fast_neon::evaluate};
    return &kernels;
}

#endif
