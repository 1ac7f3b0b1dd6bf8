// One small interface between the evaluation loop and whatever judges sets.
// The loop asks for a batch of consecutive sets and gets back how many were
// evaluated and whether the last one failed; the cadence stays in the loop.
#pragma once

#include <cstdint>

struct batch_result {
    uint64_t evaluated;  // sets evaluated, >= 1 unless the enumeration had ended
    bool last_failed;    // the last evaluated set failed the coverage test
};

// Evaluates sets from `set` on, in enumeration order: at most `limit` (>= 1)
// of them, stopping right after the first failing set or when the successor
// leaves the end state. Folds every bitmap into *checksum and leaves `set` on
// the next set to evaluate. Uses the process-wide `sums` bitmap.
batch_result evaluate_batch_reference(uint32_t* set, uint32_t n, uint32_t m, uint64_t limit,
                                      uint32_t* checksum);

// Prepares the engine the run uses for (M, N); false when its memory cannot be
// had. Called once, after `sums` is allocated.
bool engine_start(uint32_t m, uint32_t n);
void engine_stop();

// The engine the run uses.
batch_result evaluate_batch(uint32_t* set, uint32_t n, uint32_t m, uint64_t limit, uint32_t* checksum);

// Name of the engine the run uses, for diagnostics and benchmarks.
const char* engine_name();
