// Killed at any moment and started again in the same directory, a work unit
// ends with the report of an uninterrupted run.
#include "expected_report.h"
#include "worker_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>


namespace {

TEST(Resume, SigkillAtManyMomentsThenRestartGivesTheUninterruptedReport) {
    // About one set in fourteen fails, from the 5467th on, and each failure writes a
    // checkpoint of the whole list: no machine nears the end of this unit
    // while it is killed over and over.
    const std::vector<std::string> unit = {"44", "14", "32919163351", "1000000000"};
    const std::string directory = make_scratch_directory("killed");
    const int kills = 40;
    ASSERT_EQ(kill_repeatedly(directory, unit, kills, 20261222, 60000), "");
    int resumes = 0;
    worker_run run;
    // Then to the end of the slice that stops 2,000 sets past the checkpoint:
    // what was saved so far is the same for it.
    const std::vector<std::string> slice =
        shortened_unit(unit, std::min(checkpoint_iteration(directory) + 2000, uint64_t(std::stoull(unit[3]))));
    wait_worker(start_worker(directory, slice), run);
    ASSERT_EQ(run.status, 0);
    std::string log = program_stderr(directory);
    for (size_t at = log.find("Starting from checkpoint on iteration "); at != std::string::npos;
         at = log.find("Starting from checkpoint on iteration ", at + 1))
        ++resumes;
    EXPECT_GE(resumes, 20) << "most kills land after the first checkpoint";
    EXPECT_EQ(log.find("malformed"), std::string::npos);
    const std::string expected = uninterrupted_report(slice);
    ASSERT_NE(expected.find("expected to compute " + slice[3] + " sets"), std::string::npos);
    EXPECT_EQ(last_report(read_file(directory + "/failed_sets.txt")), expected);
    std::printf("%d kills, %d runs resumed, finished on a slice of %s sets\n", kills, resumes, slice[3].c_str());
}

}  // namespace
