// The fast engine's kernels for any target, without instruction-set flags.
#include "sets/engine_fast/kernel.inc"

const fast_kernels* fast_kernels_scalar() {
    static const fast_kernels kernels{"scalar", &fast_scalar::evaluate, &fast_scalar::fold, &fast_scalar::fold_runs};
    return &kernels;
}
