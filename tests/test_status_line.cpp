// The status line a person sees when running a work unit at a terminal.
#include "terminal_process.h"
#include "worker_process.h"

#include "driver/status_line.h"

#include <boinc/app_ipc.h>
#include <boinc/lib/shmem.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <regex>
#include <unistd.h>

namespace {

// The percentage is cut, not rounded, so 9999 of 10000 shows 99.9% and cannot pass for a finished
// run. Durations are rounded to the nearest second: 0.4 s reads 0:00:00 and 0.5 s reads 0:00:01. A
// finished line shows 100% even when the total is 0, so no division by the total is needed there.
TEST(StatusLine, Text) {
    struct row {
        // The rate rests on done_this_start rather than done, because a resumed run inherits sets
        // it spent no time on: 2000000 sets in 4.0 s make 500 k sets/s, and the 7000000 sets left
        // then take 14 s. With no set done in this start there is no rate, and "--" stands in for
        // it.
        uint64_t done, total, done_this_start;
        double seconds;
        bool finished;
        std::string text;
    };
    const std::vector<row> rows = {
        {0, 84, 0, 0, false, "0 of 84 sets (0.0%), -- sets/s, -- left"},
        {3000000, 10000000, 2000000, 4.0, false, "3000000 of 10000000 sets (30.0%), 500 k sets/s, 0:00:14 left"},
        {9999, 10000, 9999, 1.0, false, "9999 of 10000 sets (99.9%), 10.0 k sets/s, 0:00:00 left"},
        {1000000, 15000000, 1000000, 0.1, false, "1000000 of 15000000 sets (6.6%), 10.0 M sets/s, 0:00:01 left"},
        {1000, 3726000, 1000, 1.0, false, "1000 of 3726000 sets (0.0%), 1.00 k sets/s, 1:02:05 left"},
        {50, 100, 10, 2.0, false, "50 of 100 sets (50.0%), 5 sets/s, 0:00:10 left"},
        {84, 84, 84, 0.4, true, "84 of 84 sets (100%), 210 sets/s, done in 0:00:00"},
        {84, 84, 0, 0, true, "84 of 84 sets (100%), -- sets/s, done in 0:00:00"},
        {1, 0, 1, 0.5, true, "1 of 0 sets (100%), 2 sets/s, done in 0:00:01"},
        {123456789, 1000000000, 123456789, 1.0, false,
         "123456789 of 1000000000 sets (12.3%), 123 M sets/s, 0:00:07 left"},
    };
    for (const row& r : rows)
        EXPECT_EQ(status_text(r.done, r.total, r.done_this_start, r.seconds, r.finished), r.text);
}

TEST(StatusLine, RedrawsAtMostFourTimesASecond) {
    status_line line;
    line.last_drawn = 100.0;
    // A call that answers true must also move last_drawn forward. After the redraw at 100.25 the
    // next one is due at 100.5, so 100.49 is refused although it lies 0.49 s after the first
    // value, and the second call at 103.0 is refused because the first one took the slot.
    const std::vector<std::pair<double, bool>> calls = {
        {100.1, false}, {100.249, false}, {100.25, true}, {100.3, false}, {100.49, false}, {100.5, true},
        {103.0, true},  {103.0, false},
    };
    for (const auto& c : calls) EXPECT_EQ(status_redraw_due(line, c.first), c.second) << c.first;
}

// The line remembers the length of the last text without its padding. After "xyz" was padded to
// six characters, "12" needs one blank, not four.
TEST(StatusLine, RedrawBlanksWhatALongerLineLeft) {
    status_line line;
    EXPECT_EQ(status_redraw_text(line, "abcdef"), "\rabcdef");
    EXPECT_EQ(status_redraw_text(line, "xyz"), "\rxyz   ");
    EXPECT_EQ(status_redraw_text(line, "12"), "\r12 ");
    EXPECT_EQ(status_redraw_text(line, "12345678"), "\r12345678");
}

std::string trim_right(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// The redraws written on the terminal: the text between carriage returns.
std::vector<std::string> redraws(const std::string& output) {
    std::vector<std::string> pieces;
    size_t at = 0;
    while ((at = output.find('\r', at)) != std::string::npos) {
        size_t next = output.find('\r', at + 1);
        // A piece runs to the next carriage return, or to the end of the output for the last one,
        // which therefore keeps its newline: "\rab\rc\n" gives "ab" and "c\n".
        pieces.push_back(output.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
        at = at + 1;
    }
    return pieces;
}

// The function returns void because the ASSERT macros leave it with a plain return. Such a failure
// ends this helper only, and the calling test goes on.
void expect_status_lines(const std::string& output, const std::string& total, double seconds) {
    ASSERT_FALSE(output.empty());
    EXPECT_EQ(output.front(), '\r');
    EXPECT_EQ(output.back(), '\n');
    EXPECT_EQ(output.find('\n'), output.size() - 1) << "one line, ended once";
    std::vector<std::string> pieces = redraws(output);
    ASSERT_GE(pieces.size(), 2u);
    // The start, at most four redraws a second, the final state.
    EXPECT_LE(double(pieces.size()), 2 + 4 * seconds + 1) << output;
    const std::regex running("(\\d+) of " + total +
                             " sets \\((\\d+\\.\\d%|100%)\\), (--|[0-9.]+( [kMGT])?) sets/s, (--|\\d+:\\d\\d:\\d\\d) left");
    // Unlike the running pattern, the final state accepts no "--" for the rate, since a run that
    // evaluated sets has one.
    const std::regex finished(total + " of " + total +
                              " sets \\(100%\\), [0-9.]+( [kMGT])? sets/s, done in \\d+:\\d\\d:\\d\\d");
    EXPECT_EQ(trim_right(pieces.front()), "0 of " + total + " sets (0.0%), -- sets/s, -- left");
    uint64_t previous = 0;
    // The last piece is left out because it has the finished form. Writing i + 1 < size avoids
    // subtracting from an unsigned size.
    for (size_t i = 0; i + 1 < pieces.size(); ++i) {
        std::smatch match;
        std::string piece = trim_right(pieces[i]);
        ASSERT_TRUE(std::regex_match(piece, match, running)) << piece;
        uint64_t done = std::stoull(match[1]);
        EXPECT_GE(done, previous);
        previous = done;
    }
    std::string last = pieces.back();
    ASSERT_EQ(last.back(), '\n');
    // The newline goes first, because trim_right strips blanks only and would stop at it.
    last = trim_right(last.substr(0, last.size() - 1));
    EXPECT_TRUE(std::regex_match(last, finished)) << last;
}

// Plays the client for a run in `directory`: its init_data.xml and the shared
// memory file the library maps; this process stands in as the client.
void play_client(const std::string& directory) {
    APP_INIT_DATA data;
    data.clear();
    data.fraction_done_end = 1;
    data.client_pid = getpid();
    data.shmem_seg_name = -1;  // map boinc_mmap_file rather than a System V segment
    FILE* file = std::fopen((directory + "/init_data.xml").c_str(), "w");
    ASSERT_NE(file, nullptr);
    write_init_data_file(file, data);
    // Closing the file flushes it, so the worker started later finds the whole init_data.xml.
    std::fclose(file);
    void* memory = nullptr;
    ASSERT_EQ(create_shmem_mmap((directory + "/boinc_mmap_file").c_str(), sizeof(SHARED_MEM), &memory), 0);
}

TEST(StatusLine, AtATerminalOneLineKeptUpToDateAndNothingWhenStandardOutputIsAFileOrUnderAClient) {
    // 26 13: 5,200,300 sets, 434 of them failing near the end, each reporting
    // progress; the slice ends inside the loop, not with the enumeration.
    const std::vector<std::string> full = {"26", "13"};
    // START and COUNT: sets 1000000 to 3499999 of the 5200300, so the total on the status line is
    // 2500000 and not the family's size.
    const std::vector<std::string> slice = {"26", "13", "1000000", "2500000"};
    const std::vector<std::string> under_client = {"24", "13"};
    std::vector<std::string> directories = {make_scratch_directory("status-full"),
                                            make_scratch_directory("status-slice"),
                                            make_scratch_directory("status-client")};
    play_client(directories[2]);
    const std::string plain = make_scratch_directory("status-file");
    // The run with its output in a file goes on beside the terminal runs. The lambda holds
    // references to full and plain, which are declared before the future and so outlive it.
    auto file_run = std::async(std::launch::async, [&] {
        std::vector<std::string> command = {QUORVEX_BINARY};
        command.insert(command.end(), full.begin(), full.end());
        return run_captured(command, plain, plain + "/stdout");
    });
    if (!terminals_available()) {
        // Without terminals the run into a file can still be checked, so its result is collected
        // before the test is skipped.
        EXPECT_EQ(file_run.get().status, 0);
        EXPECT_EQ(read_file(plain + "/stdout"), "");
        GTEST_SKIP() << "no pseudo-terminal can be opened here";
    }
    std::vector<std::vector<std::string>> commands = {{QUORVEX_BINARY}, {QUORVEX_BINARY}, {QUORVEX_BINARY}};
    commands[0].insert(commands[0].end(), full.begin(), full.end());
    commands[1].insert(commands[1].end(), slice.begin(), slice.end());
    commands[2].insert(commands[2].end(), under_client.begin(), under_client.end());
    auto began = std::chrono::steady_clock::now();
    std::vector<captured_run> runs = run_in_terminals(commands, directories);
    // The time is taken before waiting for the file run. It spans every terminal run, so it is an
    // upper bound for each one's redraw count.
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    captured_run to_file = file_run.get();

    ASSERT_EQ(runs[0].status, 0);
    ASSERT_EQ(runs[1].status, 0);
    ASSERT_EQ(to_file.status, 0);
    ASSERT_EQ(runs[2].status, 0);
    expect_status_lines(runs[0].out, "5200300", seconds);
    expect_status_lines(runs[1].out, "2500000", seconds);

    EXPECT_EQ(read_file(plain + "/stdout"), "");
    EXPECT_EQ(runs[2].out, "") << "under a client";
    // A worker that had not accepted the prepared directory as a client's would run standalone,
    // and its silence on the terminal would then prove nothing about clients.
    EXPECT_EQ(read_file(directories[2] + "/stderr.txt").find("standalone"), std::string::npos);
    EXPECT_TRUE(file_exists(directories[2] + "/boinc_finish_called"));
    EXPECT_EQ(to_file.err, "");
    // The line changes nothing in the result.
    std::string report = last_report(read_file(plain + "/failed_sets.txt"));
    EXPECT_NE(report.find("5200300 total sets"), std::string::npos);
    // Only the last report is compared, between the run at a terminal and the run into a file.
    EXPECT_EQ(last_report(read_file(directories[0] + "/failed_sets.txt")), report);
    EXPECT_NE(read_file(directories[1] + "/failed_sets.txt").find("expected to compute 2500000 sets"),
              std::string::npos);
}

}  // namespace
