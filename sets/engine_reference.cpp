/*
 * Judges consecutive sets one at a time, rebuilding the whole sum bitmap for each, and stops at
 * the limit, the end state or the first failure. The other entry points wrap this loop, supplying
 * the process-wide bitmap or recording the failure.
 */
#include "sets/engine.h"

#include "sets/debug_assert.h"
#include "sets/enumeration.h"
#include "sets/sum_bitmap.h"

batch_result evaluate_batch_reference_in(uint32_t* words, uint32_t length, uint32_t* set, uint32_t n, uint32_t m,
                                         uint64_t limit, uint32_t* checksum) {
    QUORVEX_ASSERT(n >= 2 && n <= m && limit >= 1);
    const uint32_t first_bound = m - n + 1;
    batch_result result{0, false};
    // The end state starts at m-n+2, just above the bound: for m=5, n=3 the last set is 3,4,5 and
    // the next step leaves 4,5,5.
    while (set[0] <= first_bound && result.evaluated < limit) {
        uint32_t largest = set[n - 1];
        uint32_t total = generate_sums_in(words, length, set, n, checksum);
        bool passed = all_sums_present_in(words, length, largest, total - largest);
        // Stepping before the verdict is acted on leaves the set past a failing one, so a later
        // call resumes behind it.
        generate_next_subset(set, n, m);
        ++result.evaluated;
        if (!passed) {
            result.last_failed = true;
            break;
        }
    }
    return result;
}

batch_result evaluate_batch_reference(uint32_t* set, uint32_t n, uint32_t m, uint64_t limit,
                                      uint32_t* checksum) {
    return evaluate_batch_reference_in(sums, max_sums_length, set, n, m, limit, checksum);
}

batch_result evaluate_batch_reference_noted_in(uint32_t* words, uint32_t length, uint32_t* set, uint32_t n,
                                               uint32_t m, uint64_t limit, uint32_t* checksum,
                                               failure_notes* notes) {
    QUORVEX_ASSERT(notes->capacity >= 1);
    const batch_result result = evaluate_batch_reference_in(words, length, set, n, m, limit, checksum);
    notes->count = result.last_failed;
    // The failing set is the last one counted, so its zero-based offset in the batch is evaluated
    // - 1.
    if (result.last_failed) notes->at[0] = failing_set{result.evaluated - 1, *checksum};
    return result;
}

batch_result evaluate_batch_reference_noted(uint32_t* set, uint32_t n, uint32_t m, uint64_t limit,
                                            uint32_t* checksum, failure_notes* notes) {
    return evaluate_batch_reference_noted_in(sums, max_sums_length, set, n, m, limit, checksum, notes);
}
