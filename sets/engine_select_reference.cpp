// The run uses the reference engine.
#include "sets/engine.h"

// Nothing to set up or release, since evaluate_batch hands each batch straight to the reference
// with no state kept here.
bool engine_start(uint32_t, uint32_t) { return true; }
void engine_stop() {}

batch_result evaluate_batch(uint32_t* set, uint32_t n, uint32_t m, uint64_t limit, uint32_t* checksum,
                            failure_notes* notes) {
    return evaluate_batch_reference_noted(set, n, m, limit, checksum, notes);
}

const char* engine_name() { return "reference"; }
