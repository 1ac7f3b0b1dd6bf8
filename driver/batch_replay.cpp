#include "driver/batch_replay.h"

#include "process/fatal.h"
#include "process/run_state.h"

#include <new>

bool replay_batch(const batch_result& batch, const failure_notes& notes, uint32_t checksum, const run_slice& slice,
                  uint64_t& iteration, uint64_t& pass, uint64_t& fail, std::vector<uint64_t>& failed_sets,
                  const replay_calls& calls) {
    const uint64_t batch_start = iteration;
    const bool slice_ends_in_batch = slice.sliced && batch_start + batch.evaluated >= slice.subsets_to_calculate;
    // Where the loop stops to count and maybe report: after each noted
    // failing set, then at the batch's end unless that was the last one.
    for (uint32_t k = 0; k <= notes.count; ++k) {
        const bool failed = k < notes.count;
        const uint64_t end = batch_start + (failed ? notes.at[k].offset + 1 : batch.evaluated);
        if (!failed && end == iteration) break;
        pass += end - iteration - failed;
        fail += failed;
        iteration = end;
        if (failed) {
            try {
                if (!failing_list_can_hold(failed_sets.size() + uint64_t(1))) out_of_memory();
                failed_sets.push_back(iteration - 1 + slice.starting_subset);
            } catch (const std::bad_alloc&) {
                out_of_memory();
            }
        }
        if (slice.sliced && iteration >= slice.subsets_to_calculate) return true;
        if (!failed && iteration % progress_interval != 0) break;
        calls.progress(calls.context, iteration);
        if (!failed && iteration % checkpoint_interval != 0) break;
        // A noted failing set that ends the slice gets no checkpoint, nor does
        // the batch's end when it ends the slice.
        const bool last_of_slice = failed && slice_ends_in_batch &&
                                   (k + 1 == notes.count || batch_start + notes.at[k + 1].offset + 1 >=
                                                                 slice.subsets_to_calculate);
        calls.checkpoint(calls.context, iteration, pass, fail, failed ? notes.at[k].checksum : checksum, last_of_slice);
    }
    return false;
}
