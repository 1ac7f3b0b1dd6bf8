// The worker on the fast engine against the worker on the reference engine,
// through the binaries: the same result file, and the same report after any
// number of kills and restarts.
#include "worker_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <random>
#include <thread>

namespace {

const std::string reference_binary = QUORVEX_REFERENCE_BINARY;

TEST(FastBinary, SameResultFilesAsTheReferenceBuild) {
    const std::vector<std::vector<std::string>> units = {
        {"10", "4"}, {"24", "12"}, {"33", "3"}, {"40", "8", "1000", "3000"}, {"66", "33", "1000000", "5000"},
        {"1000", "6", "100000", "500"}, {"5000", "4", "0", "2000"}, {"100", "10", "5", "0"}};
    std::vector<worker_run> fast = run_workers(units, "fast");
    std::vector<worker_run> reference = run_workers(units, "reference", reference_binary);
    for (size_t i = 0; i < units.size(); ++i) {
        ASSERT_EQ(fast[i].status, 0);
        ASSERT_EQ(reference[i].status, 0);
        EXPECT_EQ(read_file(fast[i].directory + "/failed_sets.txt"),
                  read_file(reference[i].directory + "/failed_sets.txt"))
            << units[i][0] << " " << units[i][1];
        EXPECT_EQ(program_stderr(fast[i].directory), program_stderr(reference[i].directory));
    }
}

// Killed at random moments and restarted, the fast build ends with the
// report that the reference build gives uninterrupted.
void expect_killed_runs_end_like_reference(const std::vector<std::string>& unit, uint32_t seed) {
    worker_run reference = run_worker(unit, "reference", reference_binary);
    ASSERT_EQ(reference.status, 0);
    const std::string expected = last_report(read_file(reference.directory + "/failed_sets.txt"));
    std::mt19937 random(seed);
    const std::string directory = make_scratch_directory("killed");
    worker_run run;
    int kills = 0;
    for (int attempt = 0; attempt < 200; ++attempt) {
        pid_t pid = start_worker(directory, unit);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000 * emulation_slowdown()));
        bool killed = attempt < 30 && kill(pid, SIGKILL) == 0;
        wait_worker(pid, run);
        if (run.status == 0) break;
        ASSERT_TRUE(killed) << "a run ended with status " << run.status;
        ++kills;
    }
    ASSERT_EQ(run.status, 0);
    EXPECT_GE(kills, 10);
    EXPECT_NE(program_stderr(directory).find("Starting from checkpoint on iteration "), std::string::npos);
    EXPECT_EQ(last_report(read_file(directory + "/failed_sets.txt")), expected);
}

TEST(FastBinary, KilledAndResumedDensePathEndsLikeTheReference) {
    expect_killed_runs_end_like_reference({"40", "8", "2000000", "4000"}, 17);
}

TEST(FastBinary, KilledAndResumedSparsePathEndsLikeTheReference) {
    expect_killed_runs_end_like_reference({"1000", "6", "3000000", "4000"}, 23);
}

}  // namespace
