// The fast engine's primitives for NEON (aarch64, and 32-bit ARM where the
// kernel table's own file alone is compiled with -mfpu=neon): the portable
// kernels already become NEON loops there, so only what intrinsics do better
// than the compiler is here, each with a scalar twin of the same results in
// primitives_scalar.h; only the NEON kernel table's file includes it.
// Everything else comes from the scalar primitives.
#pragma once

#include "sets/engine_fast/primitives_scalar.h"

#include <arm_neon.h>

#include <cstdint>

namespace {
namespace neon_primitives {

using namespace scalar_primitives;

// dst = src | src << e, words 0..count-1; src reads as zero in front
// (padding). USHL shifts each lane by a signed count and gives 0 for counts
// of 64 or more either way, so x << r | y >> (64 - r) needs no case of its
// own for r = 0, which C++ must branch around (a shift by 64 is undefined).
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

}  // namespace neon_primitives
}  // namespace
