// The instruction set the fast engine's kernel files are being compiled
// for. Every kernel file (*.inc) includes this first: it names the kernel
// table's namespace, QUORVEX_KERNEL_NAMESPACE, in which each file puts its
// code, and makes that set's primitives (primitives_*.h: every intrinsic is
// there, none in the paths) `primitives` inside it. The kernel table's own
// file (kernels_*.cpp) defines QUORVEX_KERNELS_FOR_AVX2 or
// QUORVEX_KERNELS_FOR_NEON, or neither for the portable kernels, and includes
// kernel.inc; a kernel file opened alone gets the portable ones.
//
// Each kernel table's file is its own translation unit, so a plain include
// guard in each kernel file is enough. The kernels call nothing with external
// linkage, so that no copy built for one instruction set can stand in for
// another's.
#pragma once

#include "sets/debug_assert.h"
#include "sets/engine.h"
#include "sets/engine_fast/engine_fast.h"
#include "sets/engine_fast/fold_block.h"

#include <cstdint>

#if defined(QUORVEX_KERNELS_FOR_AVX2)
#include "sets/engine_fast/primitives_avx2.h"
#define QUORVEX_KERNEL_NAMESPACE fast_avx2
namespace fast_avx2 {
namespace primitives = avx2_primitives;
}
#elif defined(QUORVEX_KERNELS_FOR_NEON)
#include "sets/engine_fast/primitives_neon.h"
#define QUORVEX_KERNEL_NAMESPACE fast_neon
namespace fast_neon {
namespace primitives = neon_primitives;
}
#else
#include "sets/engine_fast/primitives_scalar.h"
#define QUORVEX_KERNEL_NAMESPACE fast_scalar
namespace fast_scalar {
namespace primitives = scalar_primitives;
}
#endif
