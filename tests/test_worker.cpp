// The built worker, end to end, each work unit in its own scratch directory.
#include "expected_report.h"
#include "ten_four.h"
#include "worker_process.h"

#include "sets/engine.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>

namespace {

// This is compared byte for byte with the worker's lines, so spelling, tabs and the final newline
// must match its output.
const char* const usage_text =
    "ERROR, wrong command line arguments.\n"
    "USAGE:\n"
    "\t./quorvex <M> <N> [<i> <count>]\n"
    "\n"
    "argumetns:\n"
    "\t<M>      :   The maximum value allowed in the sets.\n"
    "\t<N>      :   The number of elements allowed in a set.\n"
    "\t<i>      :   (optional) start at the <i>th generated subset.\n"
    "\t<count>  :   (optional) only test <count> subsets (starting at the <i>th subset).\n";

// Checks what a run without a slice leaves behind against fixed texts, then recounts the passing
// sets by brute force. The largest element is fixed at 10, which leaves C(9,3) = 84 sets: 29
// passes and 55 failures.
TEST(Worker, FullRunOfTenFour) {
    worker_run run = run_worker({"10", "4"});
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(read_file(run.directory + "/failed_sets.txt"),
              "max_set_value: 10, subset_size: 4\nperforming 84 set evaluations.<br>\n" + report_10_4);
    EXPECT_EQ(program_stderr(run.directory), echo_10_4 + report_10_4);
    // The last checkpoint follows the last failing set, which is the last set.
    std::string checkpoint = read_file(run.directory + "/kvt_checkpoint.txt");
    // Only the counters before the list of failing sets are compared. If there is no checkpoint,
    // read_file gives an empty string, find gives npos, and the comparison fails without an
    // exception.
    EXPECT_EQ(checkpoint.substr(0, checkpoint.find("failed_sets:")),
              "iteration: 84\npass: 29\nfail: 55\nchecksum: 1335514356\n");
    EXPECT_EQ(read_file(run.directory + "/boinc_finish_called").substr(0, 1), "0");

    // A brute-force count over all subsets agrees with the verdicts.
    EXPECT_EQ(uninterrupted_report(10, 4, 0, 84, evaluate_batch_reference_noted).rfind("<checksum>1335514356</checksum>\n", 0),
              0u);
    uint64_t brute_pass = 0;
    for (uint32_t a = 1; a < 10; ++a)
        for (uint32_t b = a + 1; b < 10; ++b)
            for (uint32_t c = b + 1; c < 10; ++c) {
                uint32_t e[4] = {a, b, c, 10};
                // Indexed by sum: the largest is 7 + 8 + 9 + 10 = 34, so 64 entries are enough.
                bool seen[64] = {};
                for (int mask = 1; mask < 16; ++mask) {
                    uint32_t s = 0;
                    for (int i = 0; i < 4; ++i)
                        if (mask >> i & 1) s += e[i];
                    seen[s] = true;
                }
                bool ok = true;
                // A set passes when every sum from 10, its largest element, up to a + b + c can be
                // formed. For 2, 3, 7, 10 the range is 10 to 12 and 11 cannot be formed, so it
                // fails. For 1, 2, 3, 10 the range is empty and the set passes.
                for (uint32_t s = 10; s + 10 <= a + b + c + 10; ++s) ok = ok && seen[s];
                brute_pass += ok;
            }
    EXPECT_EQ(brute_pass, 29u);
}

struct slice_case {
    uint32_t m, n;
    uint64_t start, count;
};

// Each expected report is computed in this process by uninterrupted_report, not stored, so a new
// case needs only its four numbers.
TEST(Worker, SlicedRunsAgreeWithTheReferenceInProcess) {
    const slice_case cases[] = {
        {10, 4, 17, 5}, {10, 4, 0, 0}, {10, 4, 83, 1}, {30, 10, 5000000, 3000}, {66, 33, 1804857108504066435ull, 500},
        {200, 5, 1000000, 2000},
    };
    std::vector<std::vector<std::string>> arguments;
    for (const auto& c : cases)
        arguments.push_back({std::to_string(c.m), std::to_string(c.n), std::to_string(c.start), std::to_string(c.count)});
    std::vector<worker_run> runs = run_workers(arguments, "slice");
    for (size_t i = 0; i < runs.size(); ++i) {
        const auto& c = cases[i];
        ASSERT_EQ(runs[i].status, 0) << i;
        // With a count of 0 the worker still evaluates one set, so 10 4 0 0 must report 1 total
        // sets although its header announces 0.
        uint64_t evaluated = std::max<uint64_t>(c.count, 1);
        const std::string expected = uninterrupted_report(c.m, c.n, c.start, c.count, evaluate_batch_reference_noted);
        // This checks the reference report itself, before the worker is compared with it. The
        // leading newline keeps a total of 1 from matching the end of 11.
        EXPECT_NE(expected.find("\n" + std::to_string(evaluated) + " total sets, "), std::string::npos);
        std::string header = "max_set_value: " + arguments[i][0] + ", subset_size: " + arguments[i][1] +
                             "\nperforming " + arguments[i][3] + " set evaluations.<br>\n";
        EXPECT_EQ(read_file(runs[i].directory + "/failed_sets.txt"), header + expected) << i;
        std::string echo = "argv[1]:       " + arguments[i][0] + ", argv[2]:     " + arguments[i][1] +
                           ", argv[3]:         " + arguments[i][2] + ", argv[4]:              " + arguments[i][3] +
                           "\n";
        // Only the opening of stderr is compared, up to the length of the echoed line.
        EXPECT_EQ(program_stderr(runs[i].directory).substr(0, echo.size()), echo);
    }
}

struct refusal {
    std::vector<std::string> arguments;
    std::string stderr_text;         // the program's own lines, exactly
    // An empty string leaves the file unchecked; any other text must be the whole file.
    std::string result_file;         // nullopt-like: "-" when no result file may exist
    int status;
};

// Each value appears twice, as the raw argument and as the parsed number, so this fits only
// arguments without leading zeros. The 007 row spells out its echo because it shows 007 first and
// 7 afterwards.
const std::string echo_10_4_sliced(const std::string& start, const std::string& count) {
    return "argv[1]:       10, argv[2]:     4, argv[3]:         " + start + ", argv[4]:              " + count +
           "\nmax_set_value: 10, subset_size: 4, starting_subset: " + start + ", subsets_to_calculate: " + count +
           "\n";
}

// The printed lines and the result file show how far each command line got. Wrong argument counts
// and unreadable numbers end before the echo and leave no result file. Size and range errors come
// after both, except for 200 100 without a slice.
TEST(Worker, RefusalsAndEdgesWithTheirLinesAndStatus) {
    const std::string header_10_4 = "max_set_value: 10, subset_size: 4\n";
    const std::string zero_report =
        "<checksum>0</checksum>\n<uint32_max>4294967295</uint32_max>\n<failed_subsets></failed_subsets>\n"
        "<extra_info>\nexpected to compute 0 sets\n0 total sets, 0 sets passed, 0 sets failed, 0 success "
        "rate.\n</extra_info>\n";
    // Two or four arguments are accepted; 0, 1, 3 and 5 give the usage text. A start may equal the
    // total of 84 but not pass it, and neither may start plus count: 80 + 5 = 85 is refused. With
    // the largest 64-bit start, adding 1 would wrap to 0, so the start has to be compared by
    // itself, as the expected line shows. A start of 84 with count 0 evaluates nothing, whereas
    // 007 with count 0 evaluates one set.
    const refusal cases[] = {
        {{}, usage_text, "-", 1},
        {{"10"}, usage_text, "-", 1},
        {{"10", "4", "0"}, usage_text, "-", 1},
        {{"10", "4", "0", "1", "2"}, usage_text, "-", 1},
        {{"12a4", "3"},
         "ERROR in parse_uint64_t, unrecognized character in string: 'a', from argument '12a4', string: '12a4', "
         "position: 2\n",
         "-", 1},
        {{"10", "-4"},
         "ERROR in parse_uint64_t, unrecognized character in string: '-', from argument '-4', string: '-4', "
         "position: 0\n",
         "-", 1},
        {{"10", "4", "1", "2x"},
         "ERROR in parse_uint64_t, unrecognized character in string: 'x', from argument '2x', string: '2x', "
         "position: 1\n",
         "-", 1},
        {{"3", "4"},
         "argv[1]:       3, argv[2]:     4\nmax_set_value: 3, subset_size: 4, starting_subset: 0, "
         "subsets_to_calculate: 0\nError max_set_value < subset_size. Quitting.\n",
         "max_set_value: 3, subset_size: 4\n", 1},
        {{"5", "1"},
         "argv[1]:       5, argv[2]:     1\nmax_set_value: 5, subset_size: 1, starting_subset: 0, "
         "subsets_to_calculate: 1\nError subset_size < 2. Quitting.\n",
         "max_set_value: 5, subset_size: 1\n", 1},
        {{"5", "0"},
         "argv[1]:       5, argv[2]:     0\nmax_set_value: 5, subset_size: 0, starting_subset: 0, "
         "subsets_to_calculate: 0\nError subset_size < 2. Quitting.\n",
         "max_set_value: 5, subset_size: 0\n", 1},
        {{"200", "100"}, "Error number of sets does not fit in 64 bits. Quitting.\n", "-", 1},
        {{"200", "100", "0", "1"},
         "argv[1]:       200, argv[2]:     100, argv[3]:         0, argv[4]:              1\n"
         "max_set_value: 200, subset_size: 100, starting_subset: 0, subsets_to_calculate: 1\n"
         "Error number of sets does not fit in 64 bits. Quitting.\n",
         "max_set_value: 200, subset_size: 100\n", 1},
        {{"4294967295", "2"},
         "argv[1]:       4294967295, argv[2]:     2\nmax_set_value: 4294967295, subset_size: 2, starting_subset: 0, "
         "subsets_to_calculate: 4294967294\nError set totals do not fit in 32 bits. Quitting.\n",
         "max_set_value: 4294967295, subset_size: 2\n", 1},
        {{"10", "4", "85", "0"},
         echo_10_4_sliced("85", "0") + "starting subset [85] > total subsets [84]\nquitting.\n",
         header_10_4 + "performing 0 set evaluations.<br>\n", 1},
        {{"10", "4", "80", "5"},
         echo_10_4_sliced("80", "5") +
             "starting subset [80] + subsets to calculate [5] > total subsets [84]\nquitting.\n",
         header_10_4 + "performing 5 set evaluations.<br>\n", 1},
        {{"10", "4", "18446744073709551615", "1"},
         echo_10_4_sliced("18446744073709551615", "1") +
             "starting subset [18446744073709551615] > total subsets [84]\nquitting.\n",
         header_10_4 + "performing 1 set evaluations.<br>\n", 1},
        // A start equal to the number of sets evaluates nothing.
        {{"10", "4", "84", "0"}, echo_10_4_sliced("84", "0") + zero_report,
         header_10_4 + "performing 0 set evaluations.<br>\n" + zero_report, 0},
        {{"10", "4", "007", "0"},
         "argv[1]:       10, argv[2]:     4, argv[3]:         007, argv[4]:              0\n"
         "max_set_value: 10, subset_size: 4, starting_subset: 7, subsets_to_calculate: 0\n"
         "<checksum>227039</checksum>\n<uint32_max>4294967295</uint32_max>\n<failed_subsets></failed_subsets>\n"
         "<extra_info>\nexpected to compute 0 sets\n1 total sets, 1 sets passed, 0 sets failed, 1 success "
         "rate.\n</extra_info>\n",
         "", 0},
    };
    std::vector<std::vector<std::string>> arguments;
    for (const auto& c : cases) arguments.push_back(c.arguments);
    std::vector<worker_run> runs = run_workers(arguments, "refusal");
    for (size_t i = 0; i < runs.size(); ++i) {
        const auto& c = cases[i];
        std::string label = "case " + std::to_string(i);
        EXPECT_EQ(runs[i].status, c.status) << label;
        EXPECT_EQ(program_stderr(runs[i].directory), c.stderr_text) << label;
        std::string result = runs[i].directory + "/failed_sets.txt";
        if (c.result_file == "-") {
            EXPECT_FALSE(file_exists(result)) << label;
        } else if (!c.result_file.empty()) {
            EXPECT_EQ(read_file(result), c.result_file) << label;
        }
        // The finish file must begin with the same status; one character is enough because each
        // expected status is 0 or 1.
        EXPECT_EQ(read_file(runs[i].directory + "/boinc_finish_called").substr(0, 1), std::to_string(c.status))
            << label;
    }
}

// Runs prepared in a scratch directory before the worker starts.
TEST(Worker, PreparedDirectories) {
    struct prepared {
        std::vector<std::string> arguments;
        // Because an empty string makes no file, the row for a blank checkpoint uses a single
        // space.
        std::string checkpoint;        // "" for none
        // A directory under the result file's name makes opening it for writing fail even for
        // root, whom permission bits would not stop.
        bool result_is_directory;
        std::string stderr_text;
        int status;
    };
    const std::string echo_3_4 =
        "argv[1]:       3, argv[2]:     4\nmax_set_value: 3, subset_size: 4, starting_subset: 0, "
        "subsets_to_calculate: 0\n";
    const std::string valid = "iteration: 3\npass: 3\nfail: 0\nchecksum: 7\nfailed_sets: 0\n\n";
    // The third row announces 2 failing sets but its text stops right after the 1, and the
    // expected message counts none as read. In the last row the checkpoint itself is accepted,
    // then its iteration 85 is refused with the same message as a starting subset beyond 84.
    const prepared cases[] = {
        {{"10", "4"}, "", true, echo_10_4 + "APP: error opening output file for failed sets.\n", 1},
        {{"10", "4"}, " ", false, echo_10_4 + "ERROR: malformed checkpoint! could not read 'iteration'\n", 1},
        {{"10", "4"},
         "iteration: 3\npass: 3\nfail: 2\nchecksum: 7\nfailed_sets: 2\n 1",
         false,
         echo_10_4 + "read checksum 7 from checkpoint.\nERROR: malformed checkpoint! only read '0' of '2' failed "
                     "sets.\n",
         1},
        {{"3", "4"}, valid, false,
         echo_3_4 + "read checksum 7 from checkpoint.\nStarting from checkpoint on iteration 3, with 3 pass, 0 "
                    "fail.\nError max_set_value < subset_size. Quitting.\n",
         1},
        {{"10", "4"}, "iteration: 85\npass: 85\nfail: 0\nchecksum: 7\nfailed_sets: 0\n\n", false,
         echo_10_4 + "read checksum 7 from checkpoint.\nStarting from checkpoint on iteration 85, with 85 pass, 0 "
                     "fail.\nstarting subset [85] > total subsets [84]\nquitting.\n",
         1},
    };
    std::vector<worker_run> runs(std::size(cases));
    std::vector<pid_t> pids;
    // The checkpoint and the directory must be in place before start_worker, since the worker runs
    // on its own from then on. All runs start before the first wait, so they overlap.
    for (size_t i = 0; i < runs.size(); ++i) {
        runs[i].directory = make_scratch_directory("prepared");
        if (!cases[i].checkpoint.empty()) write_file(runs[i].directory + "/kvt_checkpoint.txt", cases[i].checkpoint);
        if (cases[i].result_is_directory) mkdir((runs[i].directory + "/failed_sets.txt").c_str(), 0755);
        pids.push_back(start_worker(runs[i].directory, cases[i].arguments));
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        wait_worker(pids[i], runs[i]);
        EXPECT_EQ(runs[i].status, cases[i].status) << i;
        EXPECT_EQ(program_stderr(runs[i].directory), cases[i].stderr_text) << i;
    }
}

// A work unit whose sets all pass checkpoints only every 60,000,000 sets (and
// not at its own end): slices from the middle of 64 32, which passes
// throughout. The 60,000,000-set unit's report holds the checksum that the
// longer unit's checkpoint must hold.
TEST(Worker, PassingSetsCheckpointEverySixtyMillion) {
    const std::string start = "458256493102048800";
    // The counts are one below, equal to and one above the interval. Reaching exactly 60,000,000
    // writes nothing; the checkpoint appears only when another set is still to come.
    const std::vector<std::vector<std::string>> units = {
        {"64", "32", start, "59999999"}, {"64", "32", start, "60000000"}, {"64", "32", start, "60000001"}};
    std::vector<worker_run> runs = run_workers(units, "cadence");
    for (const worker_run& run : runs) ASSERT_EQ(run.status, 0) << run.directory;
    EXPECT_FALSE(file_exists(runs[0].directory + "/kvt_checkpoint.txt"));
    EXPECT_FALSE(file_exists(runs[1].directory + "/kvt_checkpoint.txt"));

    const std::string report = last_report(read_file(runs[1].directory + "/failed_sets.txt"));
    const std::string checksum = report.substr(0, report.find('\n'));
    // The cut below takes fixed lengths off this line, so its start is checked first.
    ASSERT_EQ(checksum.rfind("<checksum>", 0), 0u);
    // The opening tag has 10 characters and the closing one 11, so the digits start at position 10
    // and number the line's length less 21: a line of 31 characters holds 10 digits.
    const std::string expected = "iteration: 60000000\npass: 60000000\nfail: 0\nchecksum: " +
                                 checksum.substr(10, checksum.size() - 21) + "\nfailed_sets: 0\n\n";
    EXPECT_EQ(read_file(runs[2].directory + "/kvt_checkpoint.txt"), expected);

    // Started again there, the longer unit evaluates its one remaining set
    // and reports the same.
    const std::string first = last_report(read_file(runs[2].directory + "/failed_sets.txt"));
    // The finished run's directory is used again, since run_worker would make a new one without
    // the checkpoint. The first report is read beforehand because this run uses the same result
    // file.
    worker_run again;
    again.directory = runs[2].directory;
    wait_worker(start_worker(again.directory, units[2]), again);
    ASSERT_EQ(again.status, 0);
    // This shows that the run resumed: one that started from the beginning should give the same
    // report and pass the last comparison too.
    EXPECT_NE(program_stderr(again.directory).find("Starting from checkpoint on iteration 60000000, with 60000000 "
                                                   "pass, 0 fail."),
              std::string::npos);
    EXPECT_EQ(last_report(read_file(again.directory + "/failed_sets.txt")), first);
}

}  // namespace
