// The replay of a batch's noted failing sets against the loop taken one set
// at a time: the same counts, the same failing indices, and the same
// progress and checkpoint calls in the same order, each checkpoint with the
// checksum right after its set; the slice's last checkpoint is marked as such
// when the batch it is in ends the slice.
#include "driver/batch_replay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct batch {
    uint64_t evaluated;
    std::vector<uint64_t> failing;  // offsets in the batch, increasing
};

// One run given as its starting counters, its slice and the batches that the engine would have
// returned. The index of a case in `cases` matters, as the last test picks two by number.
struct replay_case {
    const char* name;
    uint64_t iteration, pass, fail;  // where the run stands before the first batch
    run_slice slice;
    std::vector<batch> batches;
};

// What a run leaves behind. Progress and checkpoint calls go as text into the one list `calls`, so
// that comparing it checks their order relative to each other as well as their arguments.
struct run_trace {
    uint64_t iteration, pass, fail;
    std::vector<uint64_t> failed_sets;
    std::vector<std::string> calls;
    bool slice_done = false;
};

// Made-up checksums that tell where a value came from: offset 20 of batch 0 gives 100020 and
// offset 0 of batch 1 gives 200000, while the end of batch 0 gives 7000. A checkpoint that took
// the wrong one shows up in the trace.
uint32_t note_checksum(size_t b, uint64_t offset) { return uint32_t(100000 * (b + 1) + offset); }
uint32_t batch_checksum(size_t b) { return uint32_t(7000 + b); }

std::string progress_call(uint64_t iteration) { return "progress " + std::to_string(iteration); }
std::string checkpoint_call(uint64_t iteration, uint64_t pass, uint64_t fail, uint32_t checksum,
                            bool last_of_slice) {
    return "checkpoint " + std::to_string(iteration) + " pass " + std::to_string(pass) + " fail " +
           std::to_string(fail) + " checksum " + std::to_string(checksum) + (last_of_slice ? " last" : "");
}

// The loop one set at a time: count, list, stop at the slice end, report at
// every failing set and every millionth set, checkpoint at every failing set
// and every sixty-millionth set.
run_trace one_set_at_a_time(const replay_case& c) {
    // The list of failed sets starts with a 7, as if from earlier in the run, to show that new
    // indices are added behind what is there.
    run_trace t{c.iteration, c.pass, c.fail, {7}, {}};
    for (size_t b = 0; b < c.batches.size() && !t.slice_done; ++b) {
        struct checkpoint {
            uint64_t iteration, pass, fail;
            uint32_t checksum;
        };
        // Checkpoints are held back until the batch is through, because whether one is the slice's
        // last is known only then. Each leaves an empty string in `calls` to keep its place among
        // the progress calls.
        std::vector<std::string> calls;
        std::vector<checkpoint> written;
        std::vector<size_t> checkpoint_at;  // index in calls
        const batch& this_batch = c.batches[b];
        for (uint64_t i = 0; i < this_batch.evaluated; ++i) {
            const bool failed = std::count(this_batch.failing.begin(), this_batch.failing.end(), i) > 0;
            if (failed) {
                ++t.fail;
                // Taken before the iteration is counted, so indices start from zero: with a start
                // of 1000, the set at iteration 20 is listed as 1020.
                t.failed_sets.push_back(t.iteration + c.slice.starting_subset);
            } else {
                ++t.pass;
            }
            ++t.iteration;
            // Checked after the set is counted and listed but before any call, so the set that
            // ends the slice makes neither a progress nor a checkpoint call. With a count of 0 the
            // first set already ends it, since 1 >= 0.
            if (c.slice.sliced && t.iteration >= c.slice.subsets_to_calculate) {
                t.slice_done = true;
                break;
            }
            if (!failed && t.iteration % 1000000 != 0) continue;
            calls.push_back(progress_call(t.iteration));
            if (!failed && t.iteration % 60000000 != 0) continue;
            // A failing set has a checksum of its own. A passing one is checkpointed only at a
            // sixty-millionth iteration, which in these cases is the last set of its batch, so the
            // batch's final checksum is the one right after it.
            written.push_back({t.iteration, t.pass, t.fail, failed ? note_checksum(b, i) : batch_checksum(b)});
            checkpoint_at.push_back(calls.size());
            calls.push_back("");
        }
        for (size_t k = 0; k < written.size(); ++k) {
            const checkpoint& w = written[k];
            // Only the final checkpoint of the batch that ends the slice is marked. If that batch
            // wrote none, no checkpoint is marked, and those of earlier batches stay as they were.
            const bool last_of_slice = t.slice_done && k + 1 == written.size();
            calls[checkpoint_at[k]] = checkpoint_call(w.iteration, w.pass, w.fail, w.checksum, last_of_slice);
        }
        t.calls.insert(t.calls.end(), calls.begin(), calls.end());
    }
    return t;
}

// The context is the `run_trace` being filled, handed over through `replay_calls` in `replayed`.
void record_progress(void* context, uint64_t iteration) {
    static_cast<run_trace*>(context)->calls.push_back(progress_call(iteration));
}
void record_checkpoint(void* context, uint64_t iteration, uint64_t pass, uint64_t fail, uint32_t checksum,
                       bool last_of_slice) {
    static_cast<run_trace*>(context)->calls.push_back(checkpoint_call(iteration, pass, fail, checksum, last_of_slice));
}

// Feeds the same batches to `replay_batch`, carrying the counters in the trace from batch to batch
// and stopping once the slice is done, as the model does.
run_trace replayed(const replay_case& c) {
    run_trace t{c.iteration, c.pass, c.fail, {7}, {}};
    const replay_calls calls{&t, record_progress, record_checkpoint};
    for (size_t b = 0; b < c.batches.size() && !t.slice_done; ++b) {
        std::vector<failing_set> at;
        for (uint64_t offset : c.batches[b].failing) at.push_back({offset, note_checksum(b, offset)});
        // A batch without failing sets still gets room for one note, so the pointer refers to a
        // real element; the number of notes is passed separately and stays 0.
        at.resize(std::max<size_t>(at.size(), 1));
        failure_notes notes{at.data(), uint32_t(at.size()), uint32_t(c.batches[b].failing.size())};
        // True when the last failing offset is the batch's last set: a batch of 30 with offset 29
        // gives true, one of 40 with offsets 0, 1 and 2 gives false.
        const bool last_failed =
            !c.batches[b].failing.empty() && c.batches[b].failing.back() + 1 == c.batches[b].evaluated;
        t.slice_done = replay_batch(batch_result{c.batches[b].evaluated, last_failed}, notes, batch_checksum(b),
                                    c.slice, t.iteration, t.pass, t.fail, t.failed_sets, calls);
    }
    return t;
}

// Not sliced, so the slice end is never tested and the starting index added to each failed set is
// 0.
const run_slice full_run{false, 0, 0};

// Batches as the loop asks for them: none goes past the next millionth set.
const replay_case cases[] = {
    {"notes at the start of a batch", 0, 0, 0, full_run, {{40, {0, 1, 2}}, {60, {}}}},
    {"notes in the middle of a batch", 500, 480, 20, full_run, {{100, {10, 40, 41, 77}}}},
    {"a note at the end of a batch, then a batch without", 0, 0, 0, full_run, {{30, {29}}, {20, {}}}},
    {"a failing set at a progress step", 999990, 999000, 990, full_run, {{10, {4, 9}}, {5, {2}}}},
    {"a batch that passes into a progress step after its notes", 999990, 999000, 990, full_run,
     {{10, {3, 4}}, {10, {}}}},
    {"a failing set at the sixty-million step", 59999980, 59999000, 980, full_run, {{20, {5, 19}}}},
    {"a batch that passes into the sixty-million step after its notes", 59999980, 59999000, 980, full_run,
     {{20, {5, 6}}, {3, {0}}}},
    {"a checkpoint at the sixty-million step that the next note replaces", 59999998, 59999000, 998, full_run,
     {{4, {1, 2}}}},
    {"a slice whose last set fails after two notes of its batch", 0, 0, 0, run_slice{true, 1000, 50},
     {{50, {20, 48, 49}}}},
    {"a slice that ends passing inside its second batch", 0, 0, 0, run_slice{true, 1000, 45},
     {{30, {5, 6}}, {15, {}}, {10, {1}}}},
    {"a slice that ends passing in the batch of its last failing sets", 0, 0, 0, run_slice{true, 1000, 30},
     {{30, {3, 10}}}},
    {"a resumed slice of count 0 whose one set fails", 0, 0, 0, run_slice{true, 83, 0}, {{1, {0}}}},
    {"a slice of count 0 whose one set passes", 0, 0, 0, run_slice{true, 12, 0}, {{1, {}}}},
    {"a batch of a full run noting as many sets as it may", 0, 0, 0, full_run,
     {{64, {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
            22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
            44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63}}}},
};

// The pass and fail counts start above zero in some cases, so the totals are checked as carried on
// from a run under way and not only from a fresh one.
TEST(BatchReplay, TakesEachNotedFailingSetAsTheLoopTakesOneSetAtATime) {
    for (const replay_case& c : cases) {
        SCOPED_TRACE(c.name);
        const run_trace expected = one_set_at_a_time(c), got = replayed(c);
        EXPECT_EQ(got.calls, expected.calls);
        EXPECT_EQ(got.iteration, expected.iteration);
        EXPECT_EQ(got.pass, expected.pass);
        EXPECT_EQ(got.fail, expected.fail);
        EXPECT_EQ(got.failed_sets, expected.failed_sets);
        EXPECT_EQ(got.slice_done, expected.slice_done);
    }
}

// The model itself, on two of the cases written out, so that a fault shared
// by the model and the replay shows too.
TEST(BatchReplay, WritesTheCallsOfTwoCasesAsTheyAre) {
    // The slice of 50 from index 1000 with failing offsets 20, 48 and 49. Offset 48 makes
    // iteration 49 with 47 passed and 2 failed. Offset 49 ends the slice: it is listed as 1049 but
    // makes no call, so the checkpoint at 49 is the one marked last.
    const run_trace slice = replayed(cases[8]);
    EXPECT_EQ(slice.calls, (std::vector<std::string>{
                               "progress 21", "checkpoint 21 pass 20 fail 1 checksum 100020",
                               "progress 49", "checkpoint 49 pass 47 fail 2 checksum 100048 last"}));
    EXPECT_EQ(slice.failed_sets, (std::vector<uint64_t>{7, 1020, 1048, 1049}));
    EXPECT_TRUE(slice.slice_done);
    EXPECT_EQ(slice.iteration, 50u);

    // Starts at iteration 59999980 with 59999000 passed. Offsets 5 and 6 fail, then 13 sets pass
    // up to 60000000, giving 59999005 + 13 = 59999018 passed and the batch checksum 7000. The
    // second batch fails on its first set.
    const run_trace step = replayed(cases[6]);
    EXPECT_EQ(step.calls,
              (std::vector<std::string>{
                  "progress 59999986", "checkpoint 59999986 pass 59999005 fail 981 checksum 100005",
                  "progress 59999987", "checkpoint 59999987 pass 59999005 fail 982 checksum 100006",
                  "progress 60000000", "checkpoint 60000000 pass 59999018 fail 982 checksum 7000",
                  "progress 60000001", "checkpoint 60000001 pass 59999018 fail 983 checksum 200000"}));
    EXPECT_FALSE(step.slice_done);
}

}  // namespace
