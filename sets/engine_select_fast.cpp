// The run uses the fast engine, on the best kernels this CPU runs; the
// reference judges the one-element sets, which have no prefix to keep.
#include "sets/engine.h"
#include "sets/engine_fast.h"
#include "sets/sum_bitmap.h"

namespace {

fast_engine_state engine_state;
const fast_kernels* kernels = nullptr;

}  // namespace

bool engine_start(uint32_t m, uint32_t n) {
    kernels = nullptr;
    if (n < 2) return true;
    // Within its budget (fast_engine_budget): a few bitmaps at most.
    if (!fast_engine_init(&engine_state, m, n, max_sums_length)) return false;
    kernels = fast_kernels_best();
    return true;
}

void engine_stop() {
    if (kernels) fast_engine_free(&engine_state);
    kernels = nullptr;
}

batch_result evaluate_batch(uint32_t* set, uint32_t n, uint32_t m, uint64_t limit, uint32_t* checksum,
                            failure_notes* notes) {
    if (!kernels) return evaluate_batch_reference_noted(set, n, m, limit, checksum, notes);
    return kernels->evaluate(&engine_state, set, n, m, limit, checksum, notes);
}

const char* engine_name() { return kernels ? kernels->name : "reference"; }
