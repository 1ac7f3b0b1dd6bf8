// One small interface between the evaluation loop and whatever judges sets.
// The loop asks for a batch of consecutive sets and gets back how many were
// evaluated, whether the last one failed and, noted, each failing set with
// the checksum right after it; the cadence and the checkpoints stay in the
// loop.
#pragma once

#include <cstdint>

struct batch_result {
    uint64_t evaluated;  // sets evaluated, >= 1 unless the enumeration had ended
    bool last_failed;    // the last evaluated set failed the coverage test
};

// Evaluates sets from `set` on, in enumeration order: at most `limit` (>= 1)
// of them, stopping right after the first failing set or when the successor
// leaves the end state. Folds every bitmap into *checksum and leaves `set` on
// the next set to evaluate. Builds each bitmap in `words` (`length` words as
// sums_length_for_total sizes them, and 4 zero slack words).
batch_result evaluate_batch_reference_in(uint32_t* words, uint32_t length, uint32_t* set, uint32_t n, uint32_t m,
                                         uint64_t limit, uint32_t* checksum);

// The same on the process-wide `sums` of `max_sums_length` words.
batch_result evaluate_batch_reference(uint32_t* set, uint32_t n, uint32_t m, uint64_t limit,
                                      uint32_t* checksum);

// A failing set that a batch went on past, as the loop would have seen it had
// the batch ended there.
struct failing_set {
    uint64_t offset;    // sets of the batch before it
    uint32_t checksum;  // right after its fold
};

// Where a batch notes its failing sets. A batch may end right after any
// failing set, and does at the latest after the `capacity`-th (>= 1). The
// batch sets `count`.
struct failure_notes {
    failing_set* at;
    uint32_t capacity;
    uint32_t count = 0;
};

// Failing sets a batch of the run may note: a batch that does not end on
// each one keeps the engine in its loop, and the loop's checkpoint of a
// failing set comes at most one batch late.
constexpr uint32_t batch_failure_capacity = 64;

// The reference as a batch of the run's: it ends on its first failing set,
// noted.
batch_result evaluate_batch_reference_noted_in(uint32_t* words, uint32_t length, uint32_t* set, uint32_t n,
                                               uint32_t m, uint64_t limit, uint32_t* checksum,
                                               failure_notes* notes);
batch_result evaluate_batch_reference_noted(uint32_t* set, uint32_t n, uint32_t m, uint64_t limit,
                                            uint32_t* checksum, failure_notes* notes);

// Prepares the engine this binary runs (fixed when it is built, see
// sets/engine_select.cpp) for (M, N), with the bitmap `words` of `length`
// words (and 4 zero slack words) that it may build sets in until
// engine_stop; false when its own memory cannot be had, and evaluate_batch
// then runs the reference on `words`. The worker gives it `sums`; any caller
// may give a bitmap of its own. One engine at a time in a process.
bool engine_start(uint32_t m, uint32_t n, uint32_t* words, uint32_t length);
void engine_stop();

// The engine the run uses: as evaluate_batch_reference, but the batch may go
// on past failing sets, noting each, until `notes->capacity` of them have
// failed.
batch_result evaluate_batch(uint32_t* set, uint32_t n, uint32_t m, uint64_t limit, uint32_t* checksum,
                            failure_notes* notes);

// Name of the engine the run uses, for diagnostics and benchmarks.
const char* engine_name();
