// quorvex-tool merge, on result files of the real worker: units combined into
// the family's answer, what is missing, doubled or malformed named; and a cut
// line joined to the next start, as compare, merge and show take it.
#include "result_texts.h"
#include "tool_runs.h"
#include "worker_process.h"

#include "tool/result_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The worker's result file for the unit "10 4 30 10".
const std::string slice_file = corpus_file("slice");

// Pins the properties of the worker's files that the expected texts below are built on. When this
// test fails, look at the files before the tool, since failures in the merge tests may only follow
// from it.
TEST(Tool, TheRealFilesAreWhatTheTestsAssume) {
    EXPECT_EQ(read_file(in_results("u30.txt")), slice_file);
    std::string resumed = read_file(in_results("resumed.txt"));
    EXPECT_NE(resumed, read_file(in_results("full.txt")));
    EXPECT_EQ(last_report(resumed), last_report(read_file(in_results("full.txt"))));
    // The worker appended its evaluation line to the cut one.
    std::string torn = read_file(in_results("torn.txt"));
    // A find result of 0 demands the text at the very start of the file. The cut "perfo" and the
    // next start's "performing" share one line because the first start never wrote its newline.
    EXPECT_EQ(torn.find("max_set_value: 10, subset_size: 4\nperfoperforming 84 set evaluations.<br>\n<checksum>"), 0u)
        << torn;
    EXPECT_EQ(last_report(torn), last_report(read_file(in_results("full.txt"))));
    // Units 0 and 300 of 12 7 fail no set and count the same.
    EXPECT_NE(read_file(in_results("s0.txt")).find("<failed_subsets></failed_subsets>\n"), std::string::npos);
    // The refusal of one answer for two units is tested by giving unit 0's file for unit 300. That
    // needs both to have an empty failing list, so that neither the list nor the counts give the
    // swap away.
    EXPECT_NE(read_file(in_results("s300.txt")).find("<failed_subsets></failed_subsets>\n"), std::string::npos);
    // Same answer in other bytes: this pair reaches the comparison of checksum and counts, where a
    // plain copy would already be caught as the same content.
    EXPECT_NE(read_file(in_results("s0.txt")), read_file(in_results("s0-resumed.txt")));
    EXPECT_EQ(last_report(read_file(in_results("s0.txt"))), last_report(read_file(in_results("s0-resumed.txt"))));
}

// Sum of the three units 0 to 29, 30 to 39 and 40 to 83: 30 + 10 + 44 = 84 sets, 21 + 7 + 1 = 29
// passed, 9 + 3 + 43 = 55 failed. Tests that merge one full run change only the units line.
const std::string merged_10_4 =
    "family: 10 4\n"
    "units: 3\n"
    "sets: 84\n"
    "passed: 29\n"
    "failed: 55\n"
    "failed_subsets: 17 20 21 22 23 24 25 26 27 31 35 37 40 41 42 43 44 45 46 47 48 49 50 51 53 54 55 56 57 58 59 "
    "60 61 62 63 64 65 66 67 68 69 70 71 72 73 74 75 76 77 78 79 80 81 82 83\n";

// The same merged text is expected from units named by start, from a plan, from a resumed unit and
// from a single full run. How the sets were divided may show only in the units line.
TEST(Tool, MergeCombinesUnevenUnitsIntoTheFullRun) {
    const std::string& d = real().directory;
    // The units are given as 40, 0, 30 on purpose: the output must list the failing indices in
    // ascending order whatever the order of the arguments.
    captured_run run = tool({"merge", "10", "4", "40=u40.txt", "0=u0.txt", "30=u30.txt"}, d);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, merged_10_4);
    // The same indices and counts as the uninterrupted full run.
    result_report full;
    std::string error;
    // An assertion that stops the test, because the list and count below would otherwise be taken
    // from a report that was not filled.
    ASSERT_TRUE(read_result_file(d + "/full.txt", full, error)) << error;
    std::string listed;
    for (uint64_t i : full.failed) listed += " " + std::to_string(i);
    // The label in front and the newline behind pin both ends of the list, so a missing or an
    // extra index at either end fails too.
    EXPECT_NE(merged_10_4.find("failed_subsets:" + listed + "\n"), std::string::npos);
    EXPECT_EQ(full.passed, 29u);

    // With a plan the files carry no start and are matched to its lines by position. Each line
    // begins where the one before ends: 0 + 30 = 30, 30 + 10 = 40, 40 + 44 = 84.
    write_file(d + "/plan.txt", "10 4 0 30\n10 4 30 10\n10 4 40 44\n");
    EXPECT_EQ(tool({"merge", "10", "4", "--plan", "plan.txt", "u0.txt", "u30.txt", "u40.txt"}, d).out, merged_10_4);
    // A unit cut by a kill inside its report, then finished.
    EXPECT_EQ(tool({"merge", "10", "4", "0=u0.txt", "30=partial.txt", "40=u40.txt"}, d).out, merged_10_4);
    // One full run is a unit of its own, also after a cut evaluation line.
    EXPECT_EQ(tool({"merge", "10", "4", "0=full.txt"}, d).out,
              replaced(merged_10_4, "units: 3", "units: 1"));
    EXPECT_EQ(tool({"merge", "10", "4", "0=torn.txt"}, d).out, replaced(merged_10_4, "units: 3", "units: 1"));
}

// A start stopped anywhere leaves a cut line, and the restart's evaluation
// line follows it: compare, merge and show take the answer after it.
TEST(Tool, ACutLineJoinedToTheNextStartIsTaken) {
    const std::string& d = real().directory;
    const std::string u30 = read_file(d + "/u30.txt");
    const std::string evaluation = "performing 10 set evaluations.<br>\n";
    // From the checksum tag to the end of u30.txt: the whole report that the restarted worker
    // writes after its evaluation line.
    const std::string report = u30.substr(u30.find("<checksum>"));
    // Each entry is the last text left before the cut, going from the header through the
    // evaluation line and the report to its closing tag. "max_set" leaves no whole header line,
    // and the last entry leaves a whole report that lacks only its newline.
    const std::vector<std::string> cut_after = {
        "max_set",       "perfo",         "<checksum>711",          "<uint32_max>42", "<failed_subsets>",
        "<failed_subsets> 31 3", "37</failed", "<extra_in",    "expected to comp", "7 sets pa",
        "0.7 success rate.",     "\n</extra_info>"};
    // 31, 35 and 37 are the failing indices of u30.txt, so show must print the same for them as
    // for the cut file read with --from.
    const std::string shown = tool({"show", "10", "4", "31", "35", "37"}).out;
    for (const std::string& marker : cut_after) {
        const size_t at = u30.find(marker);
        // Without this stop a marker that is not found would go unnoticed: npos plus the size of
        // "max_set", 7, wraps to 6, and the file would be cut at a wrong place.
        ASSERT_NE(at, std::string::npos) << marker;
        // No newline goes between the two parts, which is the point of the test: "perfo" yields
        // the line "perfoperforming 10 set evaluations.<br>".
        write_file(d + "/cut.txt", u30.substr(0, at + marker.size()) + evaluation + report);
        captured_run compared = tool({"compare", "u30.txt", "cut.txt"}, d);
        EXPECT_EQ(compared.status, 0) << marker << ": " << compared.err;
        EXPECT_EQ(compared.out,
                  "agree: checksum 71105312, 10 total, 7 passed, 3 failed (u30.txt: 1 start, cut.txt: 2 starts)\n")
            << marker;
        captured_run merged = tool({"merge", "10", "4", "0=u0.txt", "30=cut.txt", "40=u40.txt"}, d);
        EXPECT_EQ(merged.status, 0) << marker << ": " << merged.err;
        EXPECT_EQ(merged.out, merged_10_4) << marker;
        EXPECT_EQ(tool({"show", "10", "4", "--from", "cut.txt"}, d).out, shown) << marker;
    }
    // The worker's own file after the cut "perfo".
    EXPECT_EQ(tool({"compare", "full.txt", "torn.txt"}, d).out,
              "agree: checksum 1335514356, 84 total, 29 passed, 55 failed (full.txt: 1 start, torn.txt: 2 starts)\n");

    // What no cut can leave stays refused, with its line.
    struct row {
        std::string text, err;
    };
    const std::vector<row> rows = {
        {"max_set_value: 10, subset_size: 4\nperfXperforming 10 set evaluations.<br>\n" + report,
         "cut.txt: line 2: expected the header or an evaluation line, found 'perfXperforming 10 set evaluations.<br>'"},
        {u30.substr(0, u30.find("<uint32")) + "<uint32_max>42949672950" + evaluation + report,
         "cut.txt: line 4: expected '<uint32_max>4294967295</uint32_max>', found "
         "'<uint32_max>42949672950performing 10 set evaluations.<br>'"},
        {u30 + "garbage", "cut.txt: line 10: expected an evaluation line after the report, found 'garbage'"},
    };
    for (const row& r : rows) {
        write_file(d + "/cut.txt", r.text);
        captured_run compared = tool({"compare", "u30.txt", "cut.txt"}, d);
        EXPECT_EQ(compared.status, 2) << r.err;
        EXPECT_EQ(compared.err, "quorvex-tool compare: " + r.err + "\n");
        captured_run merged = tool({"merge", "10", "4", "0=u0.txt", "30=cut.txt", "40=u40.txt"}, d);
        EXPECT_EQ(merged.status, 1) << r.err;
        // Both commands give the same reason, but merge goes on: the refused unit covers nothing,
        // so its sets 30 to 39 are also reported missing, and the status is 1 where compare ends
        // with 2.
        EXPECT_EQ(merged.err, "quorvex-tool merge: " + r.err + "\nquorvex-tool merge: missing sets 30 to 39 (10 sets)\n");
    }
}

TEST(Tool, MergeNamesWhatIsMissingDoubledOrMalformed) {
    const std::string& d = real().directory;
    make_directory(d + "/a-directory");
    write_file(d + "/other-family.txt", replaced(read_file(d + "/u30.txt"), "subset_size: 4", "subset_size: 5"));
    // The second line claims 11 sets where the report has 10. The unit then reaches from 30 to 40
    // and meets the next one at 40, so two problems are expected from one wrong number.
    write_file(d + "/plan-wrong.txt", "10 4 0 30\n10 4 30 11\n10 4 40 44\n");
    write_file(d + "/plan-short.txt", "10 4 0 30\n10 4 30 10\n");
    write_file(d + "/plan-bad.txt", "10 4 0 30\n10 4 thirty 10\n");
    struct row {
        std::vector<std::string> arguments;
        int status;
        std::string err;
    };
    const std::string m = "quorvex-tool merge: ";
    // A refused file mostly costs two lines, its own problem and the gap it leaves. A unit that is
    // only misplaced still covers its sets: u40.txt started at 41 reaches 41 + 44 - 1 = 84, one
    // past the last set, and leaves only 40 missing. Status 2 is for a number of files that does
    // not fit the plan; the other rows end with 1.
    const std::vector<row> rows = {
        {{"0=u0.txt", "40=u40.txt"}, 1, m + "missing sets 30 to 39 (10 sets)\n"},
        {{"0=u0.txt", "30=u30.txt"}, 1, m + "missing sets 40 to 83 (44 sets)\n"},
        {{"0=full.txt", "30=u30.txt"}, 1,
         m + "sets 30 to 39 (10 sets) are in both full.txt (sets 0 to 83) and u30.txt (sets 30 to 39)\n"},
        {{"0=u0.txt", "30=u30.txt", "30=partial.txt", "40=u40.txt"}, 1,
         m + "sets 30 to 39 (10 sets) are in both u30.txt (sets 30 to 39) and partial.txt (sets 30 to 39)\n"},
        {{"0=u0.txt", "30=truncated.txt", "40=u40.txt"}, 1,
         m + "truncated.txt: no complete report: the file ends inside the report that begins at line 3\n" + m +
             "missing sets 30 to 39 (10 sets)\n"},
        {{"0=u0.txt", "30=other-family.txt", "40=u40.txt"}, 1,
         m + "other-family.txt: holds the family 10 5, not 10 4\n" + m + "missing sets 30 to 39 (10 sets)\n"},
        {{"0=u0.txt", "30=u30.txt", "41=u40.txt"}, 1,
         m + "u40.txt: failing index 40 lies outside its unit, sets 41 to 84\n" + m +
             "u40.txt (sets 41 to 84): sets 84 (1 set) lie beyond the family's last set 83\n" + m +
             "missing sets 40 (1 set)\n"},
        {{"0=u0.txt", "30=u30.txt", "40=no-such.txt"}, 1,
         m + "no-such.txt: cannot be read\n" + m + "missing sets 40 to 83 (44 sets)\n"},
        {{"30=full.txt"}, 1, m + "full.txt: a full run (sets 0 to 83), but its unit starts at 30\n" + m +
                                 "missing sets 0 to 83 (84 sets)\n"},
        // A unit's end past 2^64 is written exactly.
        {{"18446744073709551615=u30.txt"}, 1,
         m + "u30.txt: failing index 31 lies outside its unit, sets 18446744073709551615 to 18446744073709551624\n" +
             m + "u30.txt (sets 18446744073709551615 to 18446744073709551624): sets 18446744073709551615 to "
                 "18446744073709551624 (10 sets) lie beyond the family's last set 83\n" +
             m + "missing sets 0 to 83 (84 sets)\n"},
        {{"0=u0.txt", "30=a-directory", "40=u40.txt"}, 1,
         m + "a-directory: is a directory, not a result file\n" + m + "missing sets 30 to 39 (10 sets)\n"},
        {{"--plan", "plan-wrong.txt", "u0.txt", "u30.txt", "u40.txt"}, 1,
         m + "u30.txt: the report counts 10 sets, but its unit 30 11 has 11\n" + m +
             "sets 40 (1 set) are in both u30.txt (sets 30 to 40) and u40.txt (sets 40 to 83)\n"},
        {{"--plan", "plan-short.txt", "u0.txt", "u30.txt"}, 1, m + "missing sets 40 to 83 (44 sets)\n"},
        {{"--plan", "plan-short.txt", "u0.txt"}, 2,
         m + "the plan has 2 units, but 1 files were given (see quorvex-tool merge --help)\n"},
        {{"--plan", "plan-bad.txt", "u0.txt", "u30.txt"}, 1, m + "plan-bad.txt: line 2 is not 'M N START COUNT'\n"},
    };
    for (const row& r : rows) {
        std::vector<std::string> arguments = {"merge", "10", "4"};
        arguments.insert(arguments.end(), r.arguments.begin(), r.arguments.end());
        captured_run run = tool(arguments, d);
        EXPECT_EQ(run.status, r.status) << r.err;
        EXPECT_EQ(run.err, r.err);
        // No row here may print a partial family on stdout, so a caller that reads only stdout
        // cannot take an incomplete merge for an answer.
        EXPECT_EQ(run.out, "") << r.err;
    }
}

// A result file does not hold its start: what merge can still tell is one
// file, or one answer, given for two units. 12 7 in units of 100, where the
// units 0 and 300 fail no set.
TEST(Tool, MergeRefusesOneFileOrAnswerForTwoUnits) {
    const std::string& d = real().directory;
    write_file(d + "/s0-copy.txt", read_file(d + "/s0.txt"));
    // Four units of 100 and a last one of 62 make the 462 sets of the family.
    write_file(d + "/plan12.txt", "12 7 0 100\n12 7 100 100\n12 7 200 100\n12 7 300 100\n12 7 400 62\n");
    const std::string m = "quorvex-tool merge: ";
    const std::string given_for_another = ": one unit's file given for the other? (--allow-same-answers accepts it)\n";
    // The failing indices 125 and 251 lie in the units 100 and 200, so swapping the files of units
    // 0 and 300 would leave this text as it is. That is why such a swap has to be caught from the
    // files themselves.
    const std::string merged =
        "family: 12 7\nunits: 5\nsets: 462\npassed: 460\nfailed: 2\nfailed_subsets: 125 251\n";
    struct row {
        std::vector<std::string> arguments;
        int status;
        std::string out, err;
    };
    // Only the file for unit 300 varies between the rows; the other four units stay right, so
    // whatever is reported comes from that one file.
    auto units = [](const std::string& for_300) {
        return std::vector<std::string>{"0=s0.txt", "100=s100.txt", "200=s200.txt", "300=" + for_300, "400=s400.txt"};
    };
    // Takes its list by value, so the option is put in front of a copy. It ends up after the
    // family and before the units on the command line.
    auto with = [](std::vector<std::string> arguments, const std::string& option) {
        arguments.insert(arguments.begin(), option);
        return arguments;
    };
    // Three degrees of sameness, each with its own message: one file, also when spelled
    // "./s0.txt", then equal bytes, then equal checksum and counts. The option lifts the last two
    // but not the first. In the first row s0.txt and s300.txt count the same, so it is their
    // checksums that must keep them apart.
    const std::vector<row> rows = {
        {units("s300.txt"), 0, merged, ""},
        {units("s0.txt"), 1, "", m + "s0.txt (unit 300): the same file as s0.txt (unit 0)\n"},
        {units("./s0.txt"), 1, "", m + "./s0.txt (unit 300): the same file as s0.txt (unit 0)\n"},
        {units("s0-copy.txt"), 1, "", m + "s0-copy.txt (unit 300): the same content as s0.txt (unit 0)" + given_for_another},
        {units("s0-resumed.txt"), 1, "",
         m + "s0-resumed.txt (unit 300): the same checksum 615850 and counts as s0.txt (unit 0)" + given_for_another},
        {{"--plan", "plan12.txt", "s0.txt", "s100.txt", "s200.txt", "s0-resumed.txt", "s400.txt"}, 1, "",
         m + "s0-resumed.txt (unit 300): the same checksum 615850 and counts as s0.txt (unit 0)" + given_for_another},
        // Known to be right, two answers may agree; one file stays one unit's.
        {with(units("s0-resumed.txt"), "--allow-same-answers"), 0, merged, ""},
        {with(units("s0-copy.txt"), "--allow-same-answers"), 0, merged, ""},
        {with(units("s0.txt"), "--allow-same-answers"), 1, "",
         m + "s0.txt (unit 300): the same file as s0.txt (unit 0)\n"},
        // Two replicas of one unit overlap, which says it all.
        {{"0=s0.txt", "0=s0-resumed.txt", "100=s100.txt", "200=s200.txt", "300=s300.txt", "400=s400.txt"}, 1, "",
         m + "sets 0 to 99 (100 sets) are in both s0.txt (sets 0 to 99) and s0-resumed.txt (sets 0 to 99)\n"},
    };
    for (const row& r : rows) {
        std::vector<std::string> arguments = {"merge", "12", "7"};
        arguments.insert(arguments.end(), r.arguments.begin(), r.arguments.end());
        captured_run run = tool(arguments, d);
        EXPECT_EQ(run.status, r.status) << r.err;
        EXPECT_EQ(run.out, r.out) << r.err;
        EXPECT_EQ(run.err, r.err);
    }
}

// Each unit's problems are named once, and a screenful of them is shown.
TEST(Tool, MergeNamesEachProblemOncePerUnitAndCutsTheList) {
    const std::string& d = real().directory;
    const std::string m = "quorvex-tool merge: ";
    // Copies of the full run with one more start each: the same answer in
    // other bytes.
    std::string full = read_file(d + "/full.txt");
    // With the option given, equal answers are no problem in themselves, and the expected text
    // holds overlaps alone.
    std::vector<std::string> arguments = {"merge", "10", "4", "--allow-same-answers"};
    for (int i = 1; i <= 4; ++i) {
        const std::string name = "again" + std::to_string(i) + ".txt";
        // The text is carried from round to round, so the four files hold one to four added
        // evaluation lines and no two are equal in bytes.
        full = replaced(full, "<checksum>", "performing 84 set evaluations.<br>\n<checksum>");
        write_file(d + "/" + name, full);
        arguments.push_back("0=" + name);
    }
    const std::string sets = "sets 0 to 83 (84 sets)";
    auto unit = [](int i) { return "again" + std::to_string(i) + ".txt (sets 0 to 83)"; };
    captured_run run = tool(arguments, d);
    EXPECT_EQ(run.status, 1);
    // The second unit is reported as a pair; from the third on, one line names the unit and the
    // earlier ones it overlaps. Four units thus give 3 lines, not one for each of the 4 * 3 / 2 =
    // 6 pairs.
    EXPECT_EQ(run.err, m + sets + " are in both " + unit(1) + " and " + unit(2) + "\n" + m + sets + " of " + unit(3) +
                           " are in other units too: " + unit(1) + ", " + unit(2) + "\n" + m + sets + " of " +
                           unit(4) + " are in other units too: " + unit(1) + ", " + unit(2) + ", " + unit(3) + "\n");

    // 3000 times one file: each unit after the first is the same file and
    // overlaps, two lines per unit; 20 are shown.
    std::vector<std::string> many = {"merge", "10", "4"};
    for (int i = 0; i < 3000; ++i) many.push_back("0=full.txt");
    run = tool(many, d);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // The 20 problems shown and the closing line that counts the rest.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 21);
    // Searching backwards from position 0 can only match at the start, so this checks the first
    // line of the output.
    EXPECT_EQ(run.err.rfind(m + "full.txt (unit 0): the same file as full.txt (unit 0)\n", 0), 0u) << run.err;
    // Two problems for each of the 2999 units after the first make 5998; less the 20 shown, 5978
    // remain.
    const std::string last = m + "... and " + std::to_string(2 * 2999 - 20) + " more problems\n";
    // Stops here on a shorter output, where the unsigned subtraction below would wrap and substr
    // would throw.
    ASSERT_GE(run.err.size(), last.size());
    EXPECT_EQ(run.err.substr(run.err.size() - last.size()), last);
}

}  // namespace
