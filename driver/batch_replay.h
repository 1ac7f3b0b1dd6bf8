// The evaluation loop's cadence, taken batch by batch: a batch of the engine
// runs past failing sets, noting each, and its replay counts, lists, reports
// and checkpoints them in order as if the loop had stopped on each one.
#pragma once

#include "sets/engine.h"

#include <cstdint>
#include <vector>

constexpr uint64_t progress_interval = 1000000;
constexpr uint64_t checkpoint_interval = 60000000;

// What a replay reports to the run: the progress at `iteration`, and a
// checkpoint of the values given. `last_of_slice`: the slice ends in this
// batch before another checkpoint is due, so this one is what the report
// follows.
struct replay_calls {
    void* context;
    void (*progress)(void* context, uint64_t iteration);
    void (*checkpoint)(void* context, uint64_t iteration, uint64_t pass, uint64_t fail, uint32_t checksum,
                       bool last_of_slice);
};

// The slice of the run: `sliced` with its count, or a full run.
struct run_slice {
    bool sliced;
    uint64_t starting_subset;
    uint64_t subsets_to_calculate;
};

// Takes the batch that started at `iteration` and ended with `checksum`:
// advances iteration, pass and fail, appends each failing index to
// `failed_sets`, and calls progress and checkpoint at every failing set and
// at the progress and checkpoint steps. True when the slice has ended.
bool replay_batch(const batch_result& batch, const failure_notes& notes, uint32_t checksum, const run_slice& slice,
                  uint64_t& iteration, uint64_t& pass, uint64_t& fail, std::vector<uint64_t>& failed_sets,
                  const replay_calls& calls);
