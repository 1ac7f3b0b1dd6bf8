// Killed at any moment and started again in the same directory, a work unit
// ends with the report of an uninterrupted run.
#include "worker_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <random>
#include <thread>

namespace {

TEST(Resume, SigkillAtManyMomentsThenRestartGivesTheUninterruptedReport) {
    const std::vector<std::string> unit = {"30", "10", "5000000", "20000"};
    worker_run reference = run_worker(unit, "uninterrupted");
    ASSERT_EQ(reference.status, 0);
    const std::string expected = last_report(read_file(reference.directory + "/failed_sets.txt"));
    ASSERT_NE(expected.find("expected to compute 20000 sets"), std::string::npos);

    std::mt19937 random(20261222);
    const std::string directory = make_scratch_directory("killed");
    int kills = 0, resumes = 0;
    worker_run run;
    for (int attempt = 0; attempt < 200; ++attempt) {
        pid_t pid = start_worker(directory, unit);
        // Early kills land in start-up, later ones inside the loop and its
        // checkpoint writes; a run that outlives its delay is killed anyway.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 60000 * emulation_slowdown()));
        bool killed = attempt < 40 && kill(pid, SIGKILL) == 0;
        wait_worker(pid, run);
        if (run.status == 0) break;
        ASSERT_TRUE(killed) << "a run ended with status " << run.status << " on attempt " << attempt;
        ASSERT_EQ(run.signal, SIGKILL);
        ++kills;
    }
    ASSERT_EQ(run.status, 0);
    EXPECT_GE(kills, 20);
    std::string log = program_stderr(directory);
    for (size_t at = log.find("Starting from checkpoint on iteration "); at != std::string::npos;
         at = log.find("Starting from checkpoint on iteration ", at + 1))
        ++resumes;
    EXPECT_GE(resumes, 10) << "most kills land after the first checkpoint";
    EXPECT_EQ(log.find("malformed"), std::string::npos);
    EXPECT_EQ(last_report(read_file(directory + "/failed_sets.txt")), expected);
}

}  // namespace
