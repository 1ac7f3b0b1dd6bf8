// quorvex-tool's help and its refusals of bad arguments, end to end.
#include "tool_runs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Help wins over arguments that would otherwise be refused: "compare a" alone lacks a file, but
// with --help it succeeds. The text goes to standard output, leaving standard error empty.
TEST(Tool, EveryCommandHasHelp) {
    const std::vector<std::vector<std::string>> calls = {
        {"--help"}, {"-h"}, {"help"}, {"show", "--help"}, {"show", "10", "4", "-h"}, {"plan", "--help"},
        {"merge", "--help"}, {"compare", "--help"}, {"compare", "a", "--help"},
    };
    for (const auto& call : calls) {
        captured_run run = tool(call);
        EXPECT_EQ(run.status, 0) << call[0];
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(run.out.rfind("usage: quorvex-tool ", 0), 0u) << call[0];
        EXPECT_EQ(run.err, "") << call[0];
    }
    EXPECT_NE(tool({"show", "--help"}).out.find("--color[=WHEN]"), std::string::npos);
    EXPECT_NE(tool({"merge", "--help"}).out.find("--plan PLAN"), std::string::npos);
}

// Runs the tool once per row and compares standard error as a whole, so a second line or a changed
// hint fails the test as much as a wrong message does.
TEST(Tool, BadArgumentsGiveOneLineAndStatusTwo) {
    struct row {
        std::vector<std::string> arguments;
        std::string error;
    };
    const std::string see_show = " (see quorvex-tool show --help)\n";
    // Several rows sit just past a limit. Index 84 is one beyond the last set, 83;
    // 18446744073709551616 is 2^64 and 4294967296 is 2^32, both refused as numbers rather than
    // wrapped to 0. The family 69 34 is the neighbour of 68 34, which the plan test accepts. The
    // family 100000 99999 has only 99999 sets, but its largest total, 2 + 3 + ... + 100000 =
    // 5000049999, is above 2^32, so the total is what rules it out.
    const std::vector<row> rows = {
        {{}, "quorvex-tool: needs a COMMAND (see quorvex-tool --help)\n"},
        {{"frobnicate"}, "quorvex-tool: unknown command 'frobnicate' (see quorvex-tool --help)\n"},
        {{"show"}, "quorvex-tool show: needs M and N" + see_show},
        {{"show", "10", "4"}, "quorvex-tool show: needs at least one INDEX, or --from FILE" + see_show},
        {{"show", "10", "4", "84"}, "quorvex-tool show: index 84 is beyond the family 10 4 (sets 0 to 83)" + see_show},
        {{"show", "10", "4", "1x"}, "quorvex-tool show: INDEX '1x' is not a decimal number" + see_show},
        {{"show", "10", "4", "-1"}, "quorvex-tool show: unknown option '-1'" + see_show},
        {{"show", "10", "4", "18446744073709551616"},
         "quorvex-tool show: INDEX '18446744073709551616' is not a decimal number" + see_show},
        {{"show", "4", "10", "0"}, "quorvex-tool show: no family 4 10: N must be from 2 to M" + see_show},
        {{"show", "10", "1", "0"}, "quorvex-tool show: no family 10 1: N must be from 2 to M" + see_show},
        {{"show", "4294967296", "4", "0"}, "quorvex-tool show: M '4294967296' is not a decimal number below 2^32" + see_show},
        {{"show", "10", "+4", "0"}, "quorvex-tool show: N '+4' is not a decimal number below 2^32" + see_show},
        {{"show", "10", "4", "--color=sometimes", "1"},
         "quorvex-tool show: --color takes always, never or auto, not 'sometimes'" + see_show},
        {{"show", "10", "4", "--from"}, "quorvex-tool show: --from needs a FILE" + see_show},
        {{"show", "10", "4", "1", "--from", "f"},
         "quorvex-tool show: takes either INDEX... or --from FILE, not both" + see_show},
        {{"plan", "10", "4"}, "quorvex-tool plan: needs --sets-per-unit K (see quorvex-tool plan --help)\n"},
        {{"plan", "10", "4", "--sets-per-unit", "0"},
         "quorvex-tool plan: --sets-per-unit '0' is not a decimal number of at least 1 (see quorvex-tool plan --help)\n"},
        {{"plan", "69", "34", "--sets-per-unit", "1000"},
         "quorvex-tool plan: the family 69 34 has 2^64 sets or more, which the worker refuses (see quorvex-tool plan "
         "--help)\n"},
        {{"plan", "100000", "99999", "--sets-per-unit", "1000"},
         "quorvex-tool plan: the largest total of the family 100000 99999 reaches 2^32, which the worker refuses (see "
         "quorvex-tool plan --help)\n"},
        {{"merge", "10", "4"}, "quorvex-tool merge: needs START=FILE... (see quorvex-tool merge --help)\n"},
        {{"merge", "10", "4", "file"}, "quorvex-tool merge: 'file' is not START=FILE (see quorvex-tool merge --help)\n"},
        {{"merge", "10", "4", "x=file"},
         "quorvex-tool merge: 'x=file': START is not a decimal number (see quorvex-tool merge --help)\n"},
        {{"compare", "a"}, "quorvex-tool compare: needs FILE1 and FILE2 (see quorvex-tool compare --help)\n"},
        {{"compare", "no-such-file", "b"}, "quorvex-tool compare: no-such-file: cannot be read\n"},
    };
    for (const row& r : rows) {
        // No directory is given, so the tool runs in the current one; the last row relies on there
        // being no file called no-such-file in it.
        captured_run run = tool(r.arguments);
        // An unreadable file given to compare also ends with status 2, though its message has no
        // pointer to the help; show gives 1 for the same trouble.
        EXPECT_EQ(run.status, 2) << r.error;
        EXPECT_EQ(run.err, r.error);
        EXPECT_EQ(run.out, "") << r.error;
    }
}

}  // namespace
