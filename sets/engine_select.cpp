// The engine a binary runs, fixed when this file is compiled: with
// QUORVEX_ENGINE_FAST the fast engine on the best kernels this CPU runs (the
// reference judges the one-element sets, which have no prefix to keep), with
// QUORVEX_ENGINE_REFERENCE the reference alone. Each library built from this
// file defines the engine once, so no link order can pick the other one.
#include "sets/engine.h"

#include "sets/debug_assert.h"

#if defined(QUORVEX_ENGINE_FAST) == defined(QUORVEX_ENGINE_REFERENCE)
#error "compile with exactly one of QUORVEX_ENGINE_FAST and QUORVEX_ENGINE_REFERENCE"
#endif

#if defined(QUORVEX_ENGINE_FAST)
#include "sets/engine_fast/engine_fast.h"
#endif

namespace {

// The bitmap engine_start was given, for the reference's sets.
uint32_t* bitmap = nullptr;
uint32_t bitmap_length = 0;

#if defined(QUORVEX_ENGINE_FAST)
fast_engine_state engine_state;
const fast_kernels* kernels = nullptr;
#endif

}  // namespace

bool engine_start(uint32_t m, uint32_t n, uint32_t* words, uint32_t length) {
    QUORVEX_ASSERT(n >= 1 && n <= m && words != nullptr);
    bitmap = words;
    bitmap_length = length;
#if defined(QUORVEX_ENGINE_FAST)
    kernels = nullptr;
    if (n < 2) return true;
    // Within its budget (fast_engine_budget): a few bitmaps at most.
    if (!fast_engine_init(&engine_state, m, n, length)) return false;
    kernels = fast_kernels_best();
#else
    (void)m;
    (void)n;
#endif
    return true;
}

void engine_stop() {
#if defined(QUORVEX_ENGINE_FAST)
    if (kernels) fast_engine_free(&engine_state);
    kernels = nullptr;
#endif
    bitmap = nullptr;
    bitmap_length = 0;
}

batch_result evaluate_batch(uint32_t* set, uint32_t n, uint32_t m, uint64_t limit, uint32_t* checksum,
                            failure_notes* notes) {
    QUORVEX_ASSERT(bitmap != nullptr);  // between engine_start and engine_stop
#if defined(QUORVEX_ENGINE_FAST)
    if (kernels) return kernels->evaluate(&engine_state, set, n, m, limit, checksum, notes);
#endif
    return evaluate_batch_reference_noted_in(bitmap, bitmap_length, set, n, m, limit, checksum, notes);
}

const char* engine_name() {
#if defined(QUORVEX_ENGINE_FAST)
    if (kernels) return kernels->name;
#endif
    return "reference";
}
