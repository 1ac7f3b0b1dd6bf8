// What a work unit will cost, from a sample of its sets evaluated here with
// the worker's own engine: its failing fraction, its time on this machine,
// the checkpoints it writes (one after every failing set, each holding every
// failing index so far, so their bytes grow with the square of the
// failures) and its result file.
#pragma once

#include "tool/command_line.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Consecutive sets sampled per unit: runs of this many, spread evenly.
constexpr uint64_t sample_run_sets = 256;
constexpr uint64_t sample_runs = 16;

// How this machine writes a checkpoint: a fixed cost per file (create, write,
// rename), more for one that waits for the device, and a cost per byte
// (formatting and writing the indices). The worker syncs the first
// checkpoint of a run, then one whenever the last synced one is the client's
// checkpoint interval old, and the last; the others are renamed unsynced.
struct checkpoint_cost {
    double seconds_per_file = 0;         // synced
    double seconds_per_unsynced_file = 0;
    double seconds_per_byte = 0;
};

// Of `checkpoints` written over `seconds` of a unit, about how many the worker
// syncs at the client's default interval.
double synced_checkpoints(double checkpoints, double seconds);

// The text of a checkpoint at iteration 123456 with `indices` failing indices
// of 11 digits, as the worker writes it: what the measurement below writes.
std::string sample_checkpoint_text(size_t indices);

// Measured by writing checkpoints of a few sizes into a scratch folder of
// `directory`, as the worker writes them.
checkpoint_cost measure_checkpoint_cost(const std::string& directory);

struct unit_sample {
    uint64_t start = 0, count = 0;
    uint64_t sets = 0;              // the sets the worker evaluates: count, or 1 for count 0
    uint64_t sampled = 0, sampled_failed = 0;
    bool exact = false;             // every set of the unit was sampled
    double failing_fraction = 0;
    double fraction_error = 0;      // one standard error, from the spread between the runs
    double seconds_per_set = 0;     // the engine's CPU time per set here
    std::vector<uint64_t> failing;  // the sampled failing indices, rising
};

// Samples the unit [start, start + count) of f (all of it when it is no
// larger than the sample).
unit_sample sample_unit(const family& f, uint64_t start, uint64_t count);

struct unit_cost {
    double failures = 0;            // expected
    double failures_high = 0;       // at the fraction plus three standard errors
    double checkpoints = 0;         // files written
    double checkpoint_bytes = 0;    // expected, over the whole unit
    double checkpoint_bytes_high = 0;
    double largest_checkpoint_bytes = 0;  // the last one, at failures_high
    double result_bytes_high = 0;   // one complete report at failures_high
    double compute_seconds = 0;
    double checkpoint_seconds = 0;  // expected
    double checkpoint_seconds_high = 0;
};

// The costs that follow from a sample and this machine's checkpoint cost.
unit_cost unit_cost_of(const family& f, const unit_sample& s, const checkpoint_cost& c);

// Bytes of a checkpoint's lines but its indices, `failures` failing sets and
// `sets_done` sets into the unit.
double checkpoint_fixed_bytes(double failures, double sets_done);

// Bytes the engine's state and the bitmap take for the family, measured by
// setting them up here.
uint64_t engine_memory_bytes(const family& f);

// Greedy cut of f into units of about `seconds` each on this machine, from a
// coarse sample of the whole family; every unit has at least one set.
std::vector<std::pair<uint64_t, uint64_t>> cut_by_time(const family& f, double seconds, const checkpoint_cost& c,
                                                       const std::function<void(double)>& progress);
