// The worker on the fast engine against the worker on the reference engine,
// through the binaries: the same result file and checkpoint, and the same
// report after any number of kills and restarts.
#include "expected_report.h"
#include "worker_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <future>

namespace {

const std::string reference_binary = QUORVEX_REFERENCE_BINARY;

TEST(FastBinary, SameResultFilesAsTheReferenceBuild) {
    const std::vector<std::vector<std::string>> units = {
        {"10", "4"}, {"24", "12"}, {"33", "3"}, {"40", "8", "1000", "3000"}, {"66", "33", "1000000", "5000"},
        {"1000", "6", "100000", "500"}, {"5000", "4", "0", "2000"}, {"100", "10", "5", "0"},
        // N close to M: the engine keeps bitmaps for a few prefixes only.
        {"1000", "996", "5000000", "20"}, {"2000", "1996", "5000000", "4"}};
    std::vector<worker_run> fast = run_workers(units, "fast");
    std::vector<worker_run> reference = run_workers(units, "reference", reference_binary);
    for (size_t i = 0; i < units.size(); ++i) {
        ASSERT_EQ(fast[i].status, 0);
        ASSERT_EQ(reference[i].status, 0);
        EXPECT_EQ(read_file(fast[i].directory + "/failed_sets.txt"),
                  read_file(reference[i].directory + "/failed_sets.txt"))
            << units[i][0] << " " << units[i][1];
        EXPECT_EQ(program_stderr(fast[i].directory), program_stderr(reference[i].directory));
        // The last checkpoint: the one after the last failing set, with the
        // counts and checksum as they stood right after it.
        EXPECT_EQ(read_file(fast[i].directory + "/kvt_checkpoint.txt"),
                  read_file(reference[i].directory + "/kvt_checkpoint.txt"))
            << units[i][0] << " " << units[i][1];
    }
}

// Killed at random moments and restarted, the fast build ends with the
// report that the reference build gives uninterrupted. The unit is long, so
// that every kill lands in a run that has not ended; then the slot is
// finished on the slice with the same start that stops `margin` sets past
// the checkpoint, whose saved state so far is the same.
void expect_killed_runs_end_like_reference(const std::vector<std::string>& unit, uint32_t seed, uint64_t margin) {
    const std::string directory = make_scratch_directory("killed");
    const int kills = 30;
    ASSERT_EQ(kill_repeatedly(directory, unit, kills, seed, 40000), "");
    // Never past the unit, which the kills' runs may have finished.
    const std::vector<std::string> slice =
        shortened_unit(unit, std::min(checkpoint_iteration(directory) + margin, uint64_t(std::stoull(unit[3]))));
    worker_run run;
    auto reference = std::async(std::launch::async, [&slice] { return run_worker(slice, "reference", reference_binary); });
    wait_worker(start_worker(directory, slice), run);
    ASSERT_EQ(run.status, 0);
    worker_run uninterrupted = reference.get();
    ASSERT_EQ(uninterrupted.status, 0);
    const std::string expected = last_report(read_file(uninterrupted.directory + "/failed_sets.txt"));
    EXPECT_NE(program_stderr(directory).find("Starting from checkpoint on iteration "), std::string::npos);
    EXPECT_EQ(last_report(read_file(directory + "/failed_sets.txt")), expected);
    std::printf("%d kills, finished on a slice of %s sets\n", kills, slice[3].c_str());
}

// Nearly every set fails: the list, and each checkpoint write, grows by one per set.
TEST(FastBinary, KilledAndResumedDensePathEndsLikeTheReference) {
    expect_killed_runs_end_like_reference({"40", "8", "2000000", "13380937"}, 17, 1000);
}

// A dense family read off two-word windows; about one set in twenty fails.
TEST(FastBinary, KilledAndResumedWindowedPathEndsLikeTheReference) {
    expect_killed_runs_end_like_reference({"30", "10", "3000000", "7015005"}, 29, 1000);
}

// From the middle of a dense family with long inner runs, folded as block
// sums of sets; about one set in 140 fails, so checkpoints come often.
TEST(FastBinary, KilledAndResumedBlocksOfSetsEndLikeTheReference) {
    expect_killed_runs_end_like_reference({"48", "12", "8708566808", "1000000000"}, 37, 1000);
}

// N = M / 2, read off one-word windows: inner runs of two or three sets,
// most ending on a carry of position N-3 or N-4. In the last 69,000,000
// sets of the family about one set in 40,000 fails, the first 359 sets in;
// a batch goes on past it to the next million, so a run's first checkpoint
// comes some 12 ms after its loop begins, later on a loaded machine.
TEST(FastBinary, KilledAndResumedHalfSizeSetsEndLikeTheReference) {
    expect_killed_runs_end_like_reference({"40", "20", "68854352145", "68912265"}, 41, 1000);
}

// Near the end of (44, 22), where about four sets in five are decided by
// their total and walked in blocks, and one in fifty thousand fails between
// blocks: kills land inside blocks, and resumed runs enter them midway.
TEST(FastBinary, KilledAndResumedInBlocksOfSetsDecidedByTheirTotalEndsLikeTheReference) {
    expect_killed_runs_end_like_reference({"44", "22", "1051989481860", "60000000"}, 43, 1000);
}

// A bitmap of 188 words, longer than any kept in registers; about one set
// in sixteen fails.
TEST(FastBinary, KilledAndResumedOnAWideBitmapEndsLikeTheReference) {
    expect_killed_runs_end_like_reference({"1000", "6", "3000000", "1000000000"}, 23, 4000);
}

// Four elements against a bitmap of 625 words: the sums themselves. From the
// family's middle about three sets in five fail, so every run's first
// stretch of sets ends, with checkpoints, within microseconds.
TEST(FastBinary, KilledAndResumedSparsePathEndsLikeTheReference) {
    expect_killed_runs_end_like_reference({"5000", "4", "10404171249", "1000000000"}, 31, 1000);
}

}  // namespace
