// quorvex-tool show: the sets given, or the failing sets of a result file of
// the real worker, with their sums, verdicts and colours.
#include "result_texts.h"
#include "tool_runs.h"
#include "worker_process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The worker's result file for the unit "10 4 30 10".
const std::string slice_file = corpus_file("slice");

// The range runs from M to total - M, here 10 to 24 - 10 = 14. The digits of "sums" stand for 64
// down to 1 from left to right, so the 50 spaces of "marked" skip 64 to 15 and the five marks sit
// under 14 to 10, with ^ under the missing 12.
const std::string index_17_plain =
    "index:   17\n"
    "set:     [   1   4   9  10]\n"
    "total:   24\n"
    "range:   10 to 14\n"
    "verdict: fails\n"
    "missing: 12\n"
    "sums:    0000000000000000000000000000000000000000110011000111011100011001\n"
    "marked:  " + std::string(50, ' ') + "--^--\n";

// In colour the "marked" line goes away and the digits of the range carry the marks: 14 and 13
// green, 12 red, 11 and 10 green, then a reset before the nine digits for 9 to 1.
const std::string index_17_color =
    "index:   17\n"
    "set:     [   1   4   9  10]\n"
    "total:   24\n"
    "range:   10 to 14\n"
    "verdict: \033[31mfails\033[0m\n"
    "missing: 12\n"
    "sums:    00000000000000000000000000000000000000001100110001\033[32m11\033[31m0\033[32m11\033[0m100011001\n";

// With a total of 16 the range would end at 16 - 10 = 6, below its start, so no sum can be
// missing: the set passes and has neither a "missing" nor a "marked" line.
const std::string index_0_plain =
    "index:   0\n"
    "set:     [   1   2   3  10]\n"
    "total:   16\n"
    "range:   10 to 6 (empty)\n"
    "verdict: passes\n"
    "sums:    0000000000000000000000000000000000000000000000001111111000111111\n";

TEST(Tool, ShowGivesTheSetItsSumsAndItsVerdict) {
    // Sets come out in the order asked for, 17 before 0, with a blank line between them.
    captured_run run = tool({"show", "10", "4", "17", "0", "--color=never"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, index_17_plain + "\n" + index_0_plain);
    // A pass inside a non-empty range, and several missing runs.
    std::string passing = tool({"show", "10", "4", "5"}).out;
    EXPECT_NE(passing.find("range:   10 to 11\nverdict: passes\nsums:"), std::string::npos) << passing;
    EXPECT_NE(passing.find("marked:  " + std::string(53, ' ') + "--\n"), std::string::npos) << passing;
    // Set 81 is 6, 7, 9, 10 with total 32, so its range is 10 to 22; neighbouring missing sums
    // join into runs and single ones stand alone.
    EXPECT_NE(tool({"show", "10", "4", "81"}).out.find("missing: 11 to 12, 14, 18, 20 to 21\n"), std::string::npos);
    // 9, 10, 30, 32 of the family 32 4: missing sums across a word boundary.
    captured_run wide = tool({"show", "32", "4", "2743"});
    EXPECT_NE(wide.out.find("set:     [   9  10  30  32]\n"), std::string::npos) << wide.out;
    EXPECT_NE(wide.out.find("missing: 33 to 38, 43 to 48\n"), std::string::npos) << wide.out;
}

TEST(Tool, ColorInItsThreeSettings) {
    EXPECT_EQ(tool({"show", "10", "4", "17"}).out, index_17_plain);
    EXPECT_EQ(tool({"show", "10", "4", "17", "--color=auto"}).out, index_17_plain);
    EXPECT_EQ(tool({"show", "10", "4", "17", "--color=never"}).out, index_17_plain);
    EXPECT_EQ(tool({"show", "10", "4", "17", "--color=always"}).out, index_17_color);
    // A bare --color means always and does not take the next word as its value: 17 is still the
    // index.
    EXPECT_EQ(tool({"show", "10", "4", "--color", "17"}).out, index_17_color);
    // An empty range is not marked, so nothing is left green.
    std::string empty = tool({"show", "10", "4", "0", "--color=always"}).out;
    // Only the verdict gains colour here; the digits stay as in the plain text.
    EXPECT_EQ(empty, replaced(index_0_plain, "passes", "\033[32mpasses\033[0m"));

    // The skip ends the test at once, so the checks that need no terminal come before it.
    if (!terminals_available()) GTEST_SKIP() << "no pseudo-terminal can be opened here";
    const std::string directory = make_scratch_directory("tool-color");
    const std::vector<std::string> show = {QUORVEX_TOOL_BINARY, "show", "10", "4", "17"};
    auto with = [&](const std::string& option) {
        std::vector<std::string> command = show;
        if (!option.empty()) command.push_back(option);
        return command;
    };
    std::vector<captured_run> terminal =
        run_in_terminals({with(""), with("--color=auto"), with("--color=never"), with("--color=always")},
                         {directory, directory, directory, directory});
    // No option behaves as auto: coloured on a terminal, plain in the captured runs above.
    EXPECT_EQ(terminal[0].out, index_17_color);
    EXPECT_EQ(terminal[1].out, index_17_color);
    EXPECT_EQ(terminal[2].out, index_17_plain);
    EXPECT_EQ(terminal[3].out, index_17_color);
}

TEST(Tool, ShowFromAResultFile) {
    const std::string& d = real().directory;
    captured_run from = tool({"show", "10", "4", "--from", "u30.txt"}, d);
    EXPECT_EQ(from.status, 0) << from.err;
    // The unit starts at set 30, yet its file lists failing sets by their index in the whole
    // family, so the same numbers given by hand must print the same text.
    EXPECT_EQ(from.out, tool({"show", "10", "4", "31", "35", "37"}).out);
    EXPECT_EQ(tool({"show", "10", "4", "--from=partial.txt"}, d).out, from.out);
    // Position 0 means the output begins with set 17, the first failing set of the family; sets 0
    // to 16 passed and are not shown.
    EXPECT_EQ(tool({"show", "10", "4", "--from", "full.txt"}, d).out.find(index_17_plain), 0u);

    // The real unit has three failing sets, so the text is edited to one without: the index list
    // goes and the counts become 10 and 0.
    write_file(d + "/none-failed.txt", replaced(replaced(slice_file, " 31 35 37", ""),
                                                "7 sets passed, 3 sets failed, 0.7", "10 sets passed, 0 sets failed, 1"));
    captured_run none = tool({"show", "10", "4", "--from", "none-failed.txt"}, d);
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.out, "none-failed.txt: no failing sets\n");

    struct row {
        std::string file, family, err;
    };
    const std::vector<row> rows = {
        {"truncated.txt", "4",
         "quorvex-tool show: truncated.txt: no complete report: the file ends inside the report that begins at line 3\n"},
        {"u30.txt", "5", "quorvex-tool show: u30.txt: holds the family 10 4, not 10 5\n"},
        {"no-such.txt", "4", "quorvex-tool show: no-such.txt: cannot be read\n"},
        {".", "4", "quorvex-tool show: .: is a directory, not a result file\n"},
    };
    for (const row& r : rows) {
        // The tool runs inside the results directory, so messages name files by the short names
        // given here, and "." is that directory itself.
        captured_run run = tool({"show", "10", r.family, "--from", r.file}, d);
        // A file that show cannot use gives status 1, unlike bad arguments, which give 2.
        EXPECT_EQ(run.status, 1) << r.err;
        EXPECT_EQ(run.err, r.err);
        EXPECT_EQ(run.out, "");
    }
}

}  // namespace
