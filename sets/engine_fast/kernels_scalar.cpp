// The fast engine's kernels for any target, without instruction-set flags.
#include "sets/engine_fast/engine_fast.h"
#include "sets/engine_fast/fold_block.h"

#include <cstdint>

namespace fast_scalar {
#include "sets/engine_fast/primitives_scalar.h"
namespace primitives = scalar_primitives;
#include "sets/engine_fast/kernel.inc"
}  // namespace fast_scalar

const fast_kernels* fast_kernels_scalar() {
    static const fast_kernels kernels{"scalar", &fast_scalar::evaluate, &fast_scalar::fold, &fast_scalar::fold_runs};
    return &kernels;
}
