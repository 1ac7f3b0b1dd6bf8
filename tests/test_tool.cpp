// quorvex-tool: reading result files, checking coverage, and each subcommand
// end to end on result files of the real worker.
#include "terminal_process.h"
#include "worker_process.h"

#include "checkpoint/checkpoint.h"
#include "sets/engine.h"
#include "sets/enumeration.h"
#include "sets/sum_bitmap.h"
#include "tool/coverage.h"
#include "tool/result_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

// The worker's result file for the unit "10 4 30 10".
const std::string slice_header = "max_set_value: 10, subset_size: 4\n";
// The count in this line is a promise that the parser holds the report to: the number after
// "expected to compute" must be the same 10. A test that changes one of the two alone therefore
// gets a file that is refused.
const std::string slice_evaluation = "performing 10 set evaluations.<br>\n";
// The numbers hang together and must stay so when edited: 7 passed and 3 failed make 10, the list
// holds 3 indices, 7 of 10 is 0.7, and 31, 35 and 37 lie in the unit's sets 30 to 39. Tests below
// break one of these relations at a time and expect the message for it.
const std::string slice_report =
    "<checksum>71105312</checksum>\n"
    "<uint32_max>4294967295</uint32_max>\n"
    "<failed_subsets> 31 35 37</failed_subsets>\n"
    "<extra_info>\n"
    "expected to compute 10 sets\n"
    "10 total sets, 7 sets passed, 3 sets failed, 0.7 success rate.\n"
    "</extra_info>\n";
const std::string slice_file = slice_header + slice_evaluation + slice_report;

// A kill inside the report, after "<failed_subsets> 31 3", then a restart.
std::string partial_then_complete(const std::string& header, const std::string& evaluation,
                                  const std::string& report) {
    // The opening tag is 16 characters long, so 20 keeps four characters of the list behind it.
    // For the slice report that is " 31 ", which puts the cut well inside the failed-subsets line.
    size_t cut = report.find("<failed_subsets>") + 20;
    // No line end goes between the cut report and the second evaluation line. A restarted worker
    // appends at the very end of the file, so the two pieces share one line, and the parser has to
    // split them again.
    return header + evaluation + report.substr(0, cut) + evaluation + report;
}

// Changes the first occurrence and leaves later ones alone. Callers that need another place must
// pass enough surrounding text to single it out, as "7 sets passed" does.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    // Without the throw, a pattern that no longer matches would hand back the unchanged text, and
    // a test for a malformed file would run on a sound one.
    if (at == std::string::npos) throw std::runtime_error("no '" + from + "' in the text");
    return text.replace(at, from.size(), to);
}

bool parse(const std::string& text, result_report& report, std::string& error) {
    return parse_result_text(text, report, error);
}

// The baseline for the tests after it: one start, no cut, one whole report. Each field is checked
// against the literal text, so a failure here explains failures in the tests that compare a parse
// with this file's answer.
TEST(ResultFile, ReadsTheAnswerOfAResultFile) {
    result_report r;
    std::string error;
    ASSERT_TRUE(parse(slice_file, r, error)) << error;
    EXPECT_TRUE(r.has_header);
    EXPECT_EQ(r.m, 10u);
    EXPECT_EQ(r.n, 4u);
    EXPECT_EQ(r.starts, 1u);
    EXPECT_EQ(r.partial_reports, 0u);
    EXPECT_EQ(r.checksum, 71105312u);
    EXPECT_EQ(r.failed, (std::vector<uint64_t>{31, 35, 37}));
    EXPECT_TRUE(r.sliced);
    EXPECT_EQ(r.expected, 10u);
    EXPECT_EQ(r.expected_line, "expected to compute 10 sets");
    EXPECT_EQ(r.total, 10u);
    EXPECT_EQ(r.passed, 7u);
    EXPECT_EQ(r.failed_count, 3u);
    // Lines are counted from 1, and this is the line where the answer's report begins, not the
    // file's first line: the header and the evaluation line come before it.
    EXPECT_EQ(r.first_line, 3u);
}

TEST(ResultFile, RestartsAndPartialReportsLeaveTheSameAnswer) {
    // The uncut file is parsed first, and its answer is the yardstick for the rows. They are
    // compared with it field by field, since the starts and partial reports are expected to
    // differ.
    result_report plain;
    std::string error;
    ASSERT_TRUE(parse(slice_file, plain, error));
    struct row {
        const char* what;
        std::string text;
        // Evaluation lines are what count as starts. A partial report is a broken one before the
        // answer; one begun after the answer and cut short leaves this count at 0, as the row with
        // the later start shows.
        uint64_t starts, partial_reports;
    };
    // The lengths in the rows are chosen by line: the checksum line takes 30 characters and the
    // next one 36, so 66 cuts exactly between two report lines, with no torn line. 50 falls 20
    // characters into the second line.
    const std::vector<row> rows = {
        {"resumed twice", slice_header + slice_evaluation + slice_evaluation + slice_evaluation + slice_report, 3, 0},
        {"no header (resumed into a missing file)", slice_evaluation + slice_report, 1, 0},
        {"cut inside the failed-subsets line, evaluation line glued to it",
         partial_then_complete(slice_header, slice_evaluation, slice_report), 2, 1},
        {"cut between report lines", slice_header + slice_evaluation + slice_report.substr(0, 66) +
                                         slice_evaluation + slice_report,
         2, 1},
        {"cut inside the checksum line",
         slice_header + slice_evaluation + "<checks" + slice_evaluation + slice_report, 2, 1},
        {"a later start after the answer, cut in its report",
         slice_file + slice_evaluation + slice_report.substr(0, 50), 2, 0},
        {"two complete reports", slice_file + slice_evaluation + slice_report, 2, 0},
    };
    for (const row& r : rows) {
        result_report got;
        ASSERT_TRUE(parse(r.text, got, error)) << r.what << ": " << error;
        EXPECT_EQ(got.starts, r.starts) << r.what;
        EXPECT_EQ(got.partial_reports, r.partial_reports) << r.what;
        EXPECT_EQ(got.checksum, plain.checksum) << r.what;
        EXPECT_EQ(got.failed, plain.failed) << r.what;
        EXPECT_EQ(got.expected_line, plain.expected_line) << r.what;
        EXPECT_EQ(got.total, plain.total) << r.what;
    }
}

// A changed checksum in the second report shows which of the two was taken, as 5 can come from the
// later one alone. Two equal reports could not tell the first from the last.
TEST(ResultFile, TheLastCompleteReportIsTheAnswer) {
    const std::string later_report = replaced(slice_report, "<checksum>71105312", "<checksum>5");
    result_report got;
    std::string error;
    ASSERT_TRUE(parse(slice_file + slice_evaluation + later_report, got, error)) << error;
    EXPECT_EQ(got.checksum, 5u);
    EXPECT_EQ(got.first_line, 11u);
}

TEST(ResultFile, EveryCutInsideTheOnlyCompleteReportLeavesNoAnswer) {
    const std::vector<std::string> files = {slice_file,
                                            partial_then_complete(slice_header, slice_evaluation, slice_report),
                                            slice_header + "perfo" + slice_evaluation + slice_report};
    for (const std::string& file : files) {
        // Searching from the back finds the report that is whole. In the file with a partial
        // report, a search from the front would stop at the broken one, and the cuts would not all
        // fall where the test means them to.
        size_t report_begins = file.rfind("<checksum>");
        // The first cut drops the whole report and the last one drops just the final line end.
        // Even that last one must leave no answer: a report counts as complete once its closing
        // line is ended, as the worker could have been stopped before it.
        for (size_t cut = report_begins; cut < file.size(); ++cut) {
            result_report got;
            std::string error;
            EXPECT_FALSE(parse(file.substr(0, cut), got, error)) << cut;
            // Searching backwards from position 0 can match at the start alone, so this is a test
            // for a prefix. The rest of the message depends on where the cut fell and is not fixed
            // here.
            EXPECT_EQ(error.rfind("no complete report: ", 0), 0u) << cut << ": " << error;
        }
        result_report got;
        std::string error;
        // The same file uncut must parse, or the failures above would prove nothing about the
        // cuts.
        EXPECT_TRUE(parse(file, got, error)) << error;
    }
}

TEST(ResultFile, MalformedFilesAreRefusedWithTheLine) {
    struct row {
        std::string text;
        std::string error;
    };
    const std::vector<row> rows = {
        {"", "no complete report: the file is empty"},
        {slice_header, "no complete report: the file holds no evaluation line"},
        {slice_header + slice_evaluation,
         "no complete report: the file ends before one (the run has not finished, or was refused)"},
        {slice_header + slice_evaluation + slice_report.substr(0, 40),
         "no complete report: the file ends inside the report that begins at line 3"},
        {"hello\n" + slice_evaluation + slice_report,
         "line 1: expected the header or an evaluation line, found 'hello'"},
        {slice_file + "trailing words\n", "line 10: expected an evaluation line after the report, found 'trailing words'"},
        {replaced(slice_file, "4294967295", "-1"),
         "line 4: expected '<uint32_max>4294967295</uint32_max>', found '<uint32_max>-1</uint32_max>'"},
        {replaced(slice_file, "<checksum>71105312", "<checksum>4294967296"),
         "line 3: expected '<checksum>C</checksum>', found '<checksum>4294967296</checksum>'"},
        {replaced(slice_file, " 31 35", " 31  35"),
         "line 5: expected '<failed_subsets> I ...</failed_subsets>', found '<failed_subsets> 31  35 37</failed_subsets>'"},
        {replaced(slice_file, "7 sets passed", "8 sets passed"),
         "line 8: 8 passed and 3 failed do not make 10 total sets"},
        {replaced(slice_file, " 31 35 37", " 31 35"), "line 8: 3 sets failed, but line 5 lists 2 indices"},
        {replaced(slice_file, "0.7 success", "0.70 success"),
         "line 8: the success rate 0.70 does not follow from the counts (0.7)"},
        {replaced(slice_file, "expected to compute 10 sets", "expected to compute 11 sets"),
         "line 8: 10 total sets, but line 7 expects 11"},
        {replaced(slice_file, "performing 10", "performing 12"),
         "line 7: the report expects 10 sets, but the evaluation line before it says 12"},
        {replaced(slice_file, "</extra_info>\n", "</extra_info> \n"),
         "line 9: expected '</extra_info>', found '</extra_info> '"},
        {replaced(slice_file, "\n<extra_info>", "\r\n<extra_info>"),
         "line 5: expected '<failed_subsets> I ...</failed_subsets>', found '<failed_subsets> 31 35 37</failed_subsets>\r'"},
    };
    for (const row& r : rows) {
        result_report got;
        std::string error;
        EXPECT_FALSE(parse(r.text, got, error)) << r.error;
        // The whole message is compared, line number included, as the tool prints it to users
        // behind the file's name. A reworded message in the parser has to be changed here and in
        // the tool's own tests too.
        EXPECT_EQ(error, r.error);
    }
}

// The answer a parse must give for any file of the unit "10 4 30 10".
void expect_slice_answer(const result_report& got, const std::string& what) {
    // Checks just what must be the same however the run was interrupted. Starts, cut lines,
    // partial reports and the presence of a header depend on the cut, so the callers check those.
    EXPECT_EQ(got.checksum, 71105312u) << what;
    EXPECT_EQ(got.failed, (std::vector<uint64_t>{31, 35, 37})) << what;
    EXPECT_EQ(got.expected_line, "expected to compute 10 sets") << what;
    EXPECT_EQ(got.total, 10u) << what;
    EXPECT_EQ(got.passed, 7u) << what;
}

// A start stopped anywhere (a kill, a full disk) leaves a prefix of what it
// meant to write; the restart appends its evaluation line right behind it.
TEST(ResultFile, ACutAnywhereJoinedToTheNextStartLeavesTheAnswer) {
    // The two lengths mark where the expectations change: up to the first the cut lies in the
    // header, up to their sum in the evaluation line, and beyond it in the report. Both include
    // the line end.
    const size_t header = slice_header.size(), evaluation = slice_evaluation.size();
    // Runs from one character kept to one character missing, so every place inside the file is cut
    // once. Cutting at 36 keeps the header and "pe": one cut line, two starts, no partial report.
    // Cutting at 75 keeps six characters of the checksum line, and the partial report count
    // becomes 1.
    for (size_t cut = 1; cut < slice_file.size(); ++cut) {
        const std::string what = "cut after '" + slice_file.substr(0, cut) + "'";
        const bool at_line_end = slice_file[cut - 1] == '\n';
        result_report got;
        std::string error;
        ASSERT_TRUE(parse(slice_file.substr(0, cut) + slice_evaluation + slice_report, got, error)) << what << ": " << error;
        expect_slice_answer(got, what);
        // A cut right behind a line end leaves whole lines, and the next start begins on a line of
        // its own. Anywhere else the two pieces are joined on one line, which the parser must
        // recognise as one cut.
        EXPECT_EQ(got.cut_lines, at_line_end ? 0u : 1u) << what;
        // A cut right after the header cannot be told from one start.
        EXPECT_EQ(got.starts, cut == header ? 1u : 2u) << what;
        // Strictly greater, because a file cut exactly after the evaluation line holds nothing of
        // a report yet, and so has none to call partial.
        EXPECT_EQ(got.partial_reports, cut > header + evaluation ? 1u : 0u) << what;
        // The header counts once its line end is there too. A file cut one character earlier shows
        // the complete words but is read as a cut header, and has_header stays false.
        EXPECT_EQ(got.has_header, cut >= header) << what;

        // The restart cut inside its own evaluation line too, then another.
        for (size_t second = 1; second < evaluation; ++second) {
            // The piece runs from one character of the evaluation line to the line without its
            // end. Up to three starts can then share a single line: the first cut, the second cut
            // and the evaluation line that was written whole.
            const std::string twice = what + " and after '" + slice_evaluation.substr(0, second) + "'";
            ASSERT_TRUE(parse(slice_file.substr(0, cut) + slice_evaluation.substr(0, second) + slice_evaluation +
                                  slice_report,
                              got, error))
                << twice << ": " << error;
            expect_slice_answer(got, twice);
            // "ex" then "pe" also reads as one cut inside "expected".
            if (second < 3) continue;
            // The second piece adds exactly one cut line and one start to what the first cut gave.
            // After a cut at the header's end that makes 1 cut line and 2 starts; after a cut
            // inside the header, 2 and 3.
            EXPECT_EQ(got.cut_lines, (at_line_end ? 0u : 1u) + 1u) << twice;
            EXPECT_EQ(got.starts, (cut == header ? 1u : 2u) + 1u) << twice;
        }
    }
    result_report got;
    std::string error;
    // Three torn evaluation lines and a whole one stand on one line, so a parser that splits off a
    // single piece per line would fail here. Each piece counts as a start and each torn one as a
    // cut: 4 and 3.
    ASSERT_TRUE(parse(slice_header + "perfo" + "p" + "performing 10 set" + slice_evaluation + slice_report, got, error))
        << error;
    EXPECT_EQ(got.starts, 4u);
    EXPECT_EQ(got.cut_lines, 3u);
    // A later start cut inside its evaluation line at the file's end.
    ASSERT_TRUE(parse(slice_file + "perfo", got, error)) << error;
    // The answer of the first run stands although the file ends in a torn line. Behind a complete
    // report such an ending means that a later start was stopped, and it is counted as a start and
    // as a cut.
    EXPECT_EQ(got.starts, 2u);
    EXPECT_EQ(got.cut_lines, 1u);
}

// Only what a cut can leave is taken; anything else before an evaluation
// line, or at the file's unterminated end, is refused with its line.
TEST(ResultFile, WhatNoCutCanLeaveIsRefused) {
    // The evaluation line without its line end, so that a row can glue it behind any piece and
    // choose what follows. The row with a space before the line end uses this.
    const std::string e = "performing 10 set evaluations.<br>";
    const std::string r1 = "<checksum>71105312</checksum>\n", r2 = "<uint32_max>4294967295</uint32_max>\n";
    const std::string open = slice_header + slice_evaluation;
    const std::string list = "line 5: expected '<failed_subsets> I ...</failed_subsets>', found ";
    struct row {
        std::string text;
        std::string error;
    };
    // A torn piece must be the front of the line that is due at that place, or the joined line is
    // refused as a whole. So "7x" is refused in a checksum because no number begins that way, two
    // spaces are refused in the list, and 18446744073709551616 because it is 2^64, one past the
    // largest index that 64 bits hold. Messages quote at most 60 characters of the line and then
    // three dots, which keeps a line of 100000 characters readable.
    const std::vector<row> rows = {
        {"hello" + e + "\n" + slice_report,
         "line 1: expected the header or an evaluation line, found 'helloperforming 10 set evaluations.<br>'"},
        {slice_header + "max_set_value: 1" + e + "\n" + slice_report,
         "line 2: expected the header or an evaluation line, found 'max_set_value: 1performing 10 set evaluations.<br>'"},
        {open + "<checksum>7x" + e + "\n" + slice_report,
         "line 3: expected '<checksum>C</checksum>', found '<checksum>7xperforming 10 set evaluations.<br>'"},
        // The front of a line other than the one due.
        {open + "<extra_" + e + "\n" + slice_report,
         "line 3: expected '<checksum>C</checksum>', found '<extra_performing 10 set evaluations.<br>'"},
        {open + r1 + "<checksum>7" + e + "\n" + slice_report,
         "line 4: expected '<uint32_max>4294967295</uint32_max>', found '<checksum>7performing 10 set evaluations.<br>'"},
        {open + r1 + r2 + "<failed_subsets> 31 35x" + e + "\n" + slice_report,
         list + "'<failed_subsets> 31 35xperforming 10 set evaluations.<br>'"},
        {open + r1 + r2 + "<failed_subsets>  31" + e + "\n" + slice_report,
         list + "'<failed_subsets>  31performing 10 set evaluations.<br>'"},
        {open + r1 + r2 + "<failed_subsets> 31</failed_subsets> " + e + "\n" + slice_report,
         list + "'<failed_subsets> 31</failed_subsets> performing 10 set evalu...'"},
        {open + r1 + r2 + "<failed_subsets> 31 perfXperforming" + e + "\n" + slice_report,
         list + "'<failed_subsets> 31 perfXperformingperforming 10 set evaluat...'"},
        {open + r1 + r2 + "<failed_subsets> 18446744073709551616" + e + "\n" + slice_report,
         list + "'<failed_subsets> 18446744073709551616performing 10 set evalu...'"},
        {open + slice_report.substr(0, slice_report.find("10 total")) + "10 total sets, 7 sets passed, 3 sets failed, 0,7" + e + "\n" +
             slice_report,
         "line 8: expected 'T total sets, P sets passed, F sets failed, R success rate.', found '10 total sets, 7 "
         "sets passed, 3 sets failed, 0,7performing 1...'"},
        // After a complete report only an evaluation line, or its front, comes.
        {slice_file + "<checks" + e + "\n" + slice_report,
         "line 10: expected an evaluation line after the report, found '<checksperforming 10 set evaluations.<br>'"},
        {slice_file + "perfX" + e + "\n" + slice_report,
         "line 10: expected an evaluation line after the report, found 'perfXperforming 10 set evaluations.<br>'"},
        {slice_file + "garbage", "line 10: expected an evaluation line after the report, found 'garbage'"},
        {slice_file + slice_evaluation + "<checksum>7x",
         "line 11: expected '<checksum>C</checksum>', found '<checksum>7x'"},
        // A cut piece is followed by the next start's line, never by a line end.
        {open + "<checks\n" + slice_evaluation + slice_report,
         "line 3: expected '<checksum>C</checksum>', found '<checks'"},
        {open + "<checks" + e + " \n" + slice_report,
         "line 3: expected '<checksum>C</checksum>', found '<checksperforming 10 set evaluations.<br> '"},
        // The joined line is the answer's evaluation line: the report after
        // it must be whole, from its first line.
        {open + r1 + "<uint32" + e + "\n" + slice_report.substr(r1.size()),
         "line 5: expected '<checksum>C</checksum>', found '<uint32_max>4294967295</uint32_max>'"},
        {std::string(100000, 'x'), "line 1: expected the header or an evaluation line, found '" +
                                       std::string(60, 'x') + "...'"},
    };
    for (const row& r : rows) {
        result_report got;
        std::string error;
        EXPECT_FALSE(parse(r.text, got, error)) << r.error;
        // Here the text found is part of the check: it shows the joined line as it stands in the
        // file, not the piece before the split, so a user can search for it.
        EXPECT_EQ(error, r.error);
    }
}

// A report of `failures` failing sets from `first` on, one every other set.
std::string long_report(uint64_t first, uint64_t failures) {
    // The list stays on one line, as the worker writes it, and each index takes a leading space.
    // With first 1000000000 an entry is 11 characters long, so the number of failures sets the
    // length of the line directly.
    std::string list = "<failed_subsets>";
    for (uint64_t i = 0; i < failures; ++i) list += " " + std::to_string(first + 2 * i);
    // Failing every other set gives as many passes as failures, so the rate is 0.5 for each size
    // and the report's counts agree without working out a rate here. No failures at all would not
    // fit this text, as the rate would then not be 0.5.
    const uint64_t sets = 2 * failures;
    return "<checksum>12345</checksum>\n<uint32_max>4294967295</uint32_max>\n" + list +
           "</failed_subsets>\n<extra_info>\nexpected to compute " + std::to_string(sets) + " sets\n" +
           std::to_string(sets) + " total sets, " + std::to_string(failures) + " sets passed, " +
           std::to_string(failures) + " sets failed, 0.5 success rate.\n</extra_info>\n";
}

// A file is read in blocks: a list across many of them, cut anywhere near a
// block's end, reads as the same text does.
TEST(ResultFile, AFileReadsAsItsText) {
    const uint64_t failures = 20000;  // a list line of about 220 kB
    const std::string evaluation = "performing " + std::to_string(2 * failures) + " set evaluations.<br>\n";
    // The indices lie far beyond the family that the header names, and the file is still read.
    // Parsing checks a report against itself; whether indices belong to a unit is for the commands
    // that know the unit.
    const std::string report = long_report(1000000000, failures);
    const std::string file = slice_header + evaluation + report;
    const std::string directory = make_scratch_directory("tool-blocks");
    std::vector<std::string> texts = {file};
    const size_t list_begins = file.find("<failed_subsets>");
    // 65536 is 2^16 and 131072 twice that, likely ends for a block read, so the cuts fall one
    // before, on and one after the first, and on the second. The last cut leaves the tag and one
    // space. The list begins 135 characters into the file, so each of these five cuts lies inside
    // its line.
    for (size_t cut : {size_t(65535), size_t(65536), size_t(65537), size_t(131072), list_begins + 17})
        texts.push_back(file.substr(0, cut) + evaluation + report);
    for (size_t i = 0; i < texts.size(); ++i) {
        const std::string path = directory + "/" + std::to_string(i) + ".txt";
        write_file(path, texts[i]);
        result_report from_text, from_file;
        std::string error;
        ASSERT_TRUE(parse(texts[i], from_text, error)) << i << ": " << error;
        // The same bytes go through both ways in, the text in memory and the file on disk.
        // Comparing the two results catches an index that is lost or split where one block ends
        // and the next begins.
        ASSERT_TRUE(read_result_file(path, from_file, error)) << i << ": " << error;
        EXPECT_EQ(from_file.failed.size(), failures) << i;
        EXPECT_EQ(from_file.failed, from_text.failed) << i;
        // The last index is checked by its value, 1000000000 + 2 * 19999 = 1000039998, since an
        // error in reading the end of the long line would show here even if both ways made it
        // alike.
        EXPECT_EQ(from_file.failed.back(), 1000000000u + 2 * (failures - 1)) << i;
        EXPECT_EQ(from_file.partial_reports, i == 0 ? 0u : 1u) << i;
        EXPECT_EQ(from_file.first_line, i == 0 ? 3u : 6u) << i;  // the cut line holds the evaluation line
    }
    result_report got;
    std::string error;
    // Opening a directory can succeed on Linux and fail at the first read, so it needs a message
    // of its own instead of looking like an empty or unreadable file.
    EXPECT_FALSE(read_result_file(directory, got, error));
    EXPECT_EQ(error, "is a directory, not a result file");
}

TEST(ResultFile, ACountZeroSliceEvaluatesOneSet) {
    // The worker evaluates one set even when asked for none, so its report says "expected to
    // compute 0" next to "1 total sets". That is the one mismatch of these two numbers which the
    // parser must let pass.
    std::string text = "performing 0 set evaluations.<br>\n<checksum>7</checksum>\n<uint32_max>4294967295</uint32_max>\n"
                       "<failed_subsets></failed_subsets>\n<extra_info>\nexpected to compute 0 sets\n"
                       "1 total sets, 1 sets passed, 0 sets failed, 1 success rate.\n</extra_info>\n";
    result_report got;
    std::string error;
    ASSERT_TRUE(parse(text, got, error)) << error;
    // The sets that were really evaluated count here, 1, and not the 0 that was asked for.
    // Coverage built on the asked number would leave out a set that the file does answer for.
    EXPECT_EQ(covered_sets(got), 1u);
    // One pass and 99999 failures make 1 in 100000, which has to be written in the short form with
    // an exponent, as the reports do. No sets at all give 0, where a plain division would have no
    // value.
    EXPECT_EQ(success_rate_text(1, 99999), "1e-05");
    EXPECT_EQ(success_rate_text(0, 0), "0");
}

TEST(Coverage, NamesEveryGapOverlapAndOverrun) {
    struct row {
        std::vector<work_unit> units;
        uint64_t total;
        std::vector<std::string> problems;
    };
    // A unit is its start, its count and the name used in messages, and its last set is start +
    // count - 1. The family has 84 sets, 0 to 83. Units 0 30 and 25 15 share 25 to 29, which is 5
    // sets. A unit 30 60 ends at 89 and runs 6 sets past the family. Units may come in any order,
    // as the second row shows.
    const std::vector<row> rows = {
        {{{0, 30, "a"}, {30, 10, "b"}, {40, 44, "c"}}, 84, {}},
        {{{40, 44, "c"}, {0, 30, "a"}, {30, 10, "b"}}, 84, {}},
        {{{0, 84, "all"}}, 84, {}},
        {{{0, 30, "a"}, {40, 44, "c"}}, 84, {"missing sets 30 to 39 (10 sets)"}},
        {{{30, 10, "b"}, {40, 44, "c"}}, 84, {"missing sets 0 to 29 (30 sets)"}},
        {{{0, 30, "a"}, {30, 10, "b"}}, 84, {"missing sets 40 to 83 (44 sets)"}},
        {{{0, 30, "a"}, {30, 10, "b"}, {40, 43, "c"}}, 84, {"missing sets 83 (1 set)"}},
        {{}, 84, {"missing sets 0 to 83 (84 sets)"}},
        {{{0, 30, "a"}, {25, 15, "b"}, {40, 44, "c"}}, 84, {"sets 25 to 29 (5 sets) are in both a and b"}},
        {{{0, 84, "all"}, {30, 10, "b"}}, 84, {"sets 30 to 39 (10 sets) are in both all and b"}},
        {{{0, 30, "a"}, {0, 30, "again"}, {30, 54, "b"}}, 84, {"sets 0 to 29 (30 sets) are in both a and again"}},
        // An overlap is named once, by the later unit, with the earlier ones.
        {{{0, 50, "a"}, {10, 10, "b"}, {15, 69, "c"}}, 84,
         {"sets 10 to 19 (10 sets) are in both a and b", "sets 15 to 49 (35 sets) of c are in other units too: a, b"}},
        {{{0, 20, "a"}, {10, 20, "b"}, {25, 59, "c"}}, 84,
         {"sets 10 to 19 (10 sets) are in both a and b", "sets 25 to 29 (5 sets) are in both b and c"}},
        {{{0, 84, "a"}, {0, 84, "b"}, {0, 84, "c"}, {0, 84, "d"}, {0, 84, "e"}, {0, 84, "f"}}, 84,
         {"sets 0 to 83 (84 sets) are in both a and b", "sets 0 to 83 (84 sets) of c are in other units too: a, b",
          "sets 0 to 83 (84 sets) of d are in other units too: a, b, c",
          "sets 0 to 83 (84 sets) of e are in other units too: a, b, c and 1 more",
          "sets 0 to 83 (84 sets) of f are in other units too: a, b, c and 2 more"}},
        {{{0, 30, "a"}, {30, 60, "b"}}, 84, {"b: sets 84 to 89 (6 sets) lie beyond the family's last set 83"}},
        {{{0, 84, "a"}, {100, 5, "far"}}, 84, {"far: sets 100 to 104 (5 sets) lie beyond the family's last set 83"}},
        {{{0, 10, "a"}, {100, 5, "far"}}, 84,
         {"missing sets 10 to 83 (74 sets)", "far: sets 100 to 104 (5 sets) lie beyond the family's last set 83"}},
        {{{0, 84, "a"}, {5, 0, "empty"}}, 84, {"empty: a unit of 0 sets (the worker would evaluate one set for it)"}},
        // Ends past 2^64 are written exactly.
        {{{UINT64_MAX, 2, "huge"}}, 1,
         {"huge: sets 18446744073709551615 to 18446744073709551616 (2 sets) lie beyond the family's last set 0",
          "missing sets 0 (1 set)"}},
        {{{0, 1, "a"}, {UINT64_MAX, UINT64_MAX, "huge"}}, 1,
         {"huge: sets 18446744073709551615 to 36893488147419103229 (18446744073709551615 sets) lie beyond the "
          "family's last set 0"}},
    };
    for (const row& r : rows) {
        std::vector<std::string> got = coverage_problems(r.units, r.total);
        // Both lists are sorted, so the rows fix which problems are found and how they are worded
        // but not their order. The order that users see is fixed by the merge tests further down.
        std::sort(got.begin(), got.end());
        std::vector<std::string> expected = r.problems;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(got, expected) << (r.units.empty() ? "none" : r.units.front().name);
    }
}

// A directory where a result file is expected; it may exist already.
void make_directory(const std::string& path) { mkdir(path.c_str(), 0755); }

// The built tool, run in `directory`.
captured_run tool(const std::vector<std::string>& arguments, const std::string& directory = ".") {
    // The binary's path comes from the build, so the tests run the program that was just built and
    // not one found on the path. The directory matters to callers that pass bare file names: the
    // tool prints names as given, which keeps scratch paths out of the expected messages.
    std::vector<std::string> command = {QUORVEX_TOOL_BINARY};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return run_captured(command, directory);
}

TEST(Tool, EveryCommandHasHelp) {
    // Help must win over arguments that would be refused by themselves: "compare a" lacks its
    // second file and "show 10 4" its index, yet with a help option behind them the answer is the
    // usage text and status 0.
    const std::vector<std::vector<std::string>> calls = {
        {"--help"}, {"-h"}, {"help"}, {"show", "--help"}, {"show", "10", "4", "-h"}, {"plan", "--help"},
        {"merge", "--help"}, {"compare", "--help"}, {"compare", "a", "--help"},
    };
    for (const auto& call : calls) {
        captured_run run = tool(call);
        EXPECT_EQ(run.status, 0) << call[0];
        EXPECT_EQ(run.out.rfind("usage: quorvex-tool ", 0), 0u) << call[0];
        EXPECT_EQ(run.err, "") << call[0];
    }
    EXPECT_NE(tool({"show", "--help"}).out.find("--color[=WHEN]"), std::string::npos);
    EXPECT_NE(tool({"merge", "--help"}).out.find("--plan PLAN"), std::string::npos);
}

TEST(Tool, BadArgumentsGiveOneLineAndStatusTwo) {
    struct row {
        std::vector<std::string> arguments;
        std::string error;
    };
    // Errors in how the command was called end with this hint. The row for a file that cannot be
    // read has none, because the call itself was well formed.
    const std::string see_show = " (see quorvex-tool show --help)\n";
    // The numbers sit on the limits: 84 is one past the last index of 10 4, 18446744073709551616
    // is 2^64 and 4294967296 is 2^32. The family 69 34 has too many sets, while 100000 99999 has
    // just 99999 sets but a largest total of 5000049999, above 2^32. "-1" is taken as an option
    // since it begins with a dash.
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
        captured_run run = tool(r.arguments);
        EXPECT_EQ(run.status, 2) << r.error;
        EXPECT_EQ(run.err, r.error);
        // Nothing goes to standard output on a refused call, so a script that captures the output
        // cannot mistake a message for a result.
        EXPECT_EQ(run.out, "") << r.error;
    }
}

TEST(Tool, PlanCoversTheFamilyExactly) {
    // 84 sets in units of 30 leave 24 for the last unit, which is shortened to end with the
    // family. A size of 84 or of 1000 gives a single unit with the true count, never one that runs
    // past the end.
    EXPECT_EQ(tool({"plan", "10", "4", "--sets-per-unit", "30"}).out, "10 4 0 30\n10 4 30 30\n10 4 60 24\n");
    EXPECT_EQ(tool({"plan", "10", "4", "--sets-per-unit=84"}).out, "10 4 0 84\n");
    EXPECT_EQ(tool({"plan", "10", "4", "--sets-per-unit", "1000"}).out, "10 4 0 84\n");
    std::string ones = tool({"plan", "10", "4", "--sets-per-unit", "1"}).out;
    EXPECT_EQ(std::count(ones.begin(), ones.end(), '\n'), 84);
    // The last ten characters are the whole last line with its line end, so this also shows that
    // the plan stops at set 83.
    EXPECT_EQ(ones.substr(ones.size() - 10), "10 4 83 1\n");
    // The largest families that fit: their counts add up without wrapping.
    captured_run big = tool({"plan", "68", "34", "--sets-per-unit", "2000000000000000000"});
    // The family has 14226520737620288370 sets, more than a signed 64-bit number holds but below
    // 2^64. Seven units of 2000000000000000000 and one of 226520737620288370 add up to it.
    // Arithmetic in a signed or narrower type would go wrong here first.
    ASSERT_EQ(big.status, 0) << big.err;
    EXPECT_EQ(big.out,
              "68 34 0 2000000000000000000\n68 34 2000000000000000000 2000000000000000000\n"
              "68 34 4000000000000000000 2000000000000000000\n68 34 6000000000000000000 2000000000000000000\n"
              "68 34 8000000000000000000 2000000000000000000\n68 34 10000000000000000000 2000000000000000000\n"
              "68 34 12000000000000000000 2000000000000000000\n68 34 14000000000000000000 226520737620288370\n");
}

// The sums are written with the highest on the left, and the last of the 64 characters stands for
// the sum 1. The range runs from M, 10, to the total less M, 24 - 10 = 14. Sum 14 is the 14th
// character from the right, hence 64 - 14 = 50 spaces before the marks. They cover 10 to 14 and
// the caret stands under 12, which no subset of 1, 4, 9 and 10 adds up to.
const std::string index_17_plain =
    "index:   17\n"
    "set:     [   1   4   9  10]\n"
    "total:   24\n"
    "range:   10 to 14\n"
    "verdict: fails\n"
    "missing: 12\n"
    "sums:    0000000000000000000000000000000000000000110011000111011100011001\n"
    "marked:  " + std::string(50, ' ') + "--^--\n";

// The colours replace the marked line: sums present in the range are green and the missing one is
// red, with the reset right after the range. The nine characters behind it are the sums 9 to 1.
// Stripping the codes must leave the digits of the plain form.
const std::string index_17_color =
    "index:   17\n"
    "set:     [   1   4   9  10]\n"
    "total:   24\n"
    "range:   10 to 14\n"
    "verdict: \033[31mfails\033[0m\n"
    "missing: 12\n"
    "sums:    00000000000000000000000000000000000000001100110001\033[32m11\033[31m0\033[32m11\033[0m100011001\n";

// The total 16 less 10 is 6, below the range's start of 10, so there is nothing to check and the
// set passes. Neither a missing line nor a marked line is printed then.
const std::string index_0_plain =
    "index:   0\n"
    "set:     [   1   2   3  10]\n"
    "total:   16\n"
    "range:   10 to 6 (empty)\n"
    "verdict: passes\n"
    "sums:    0000000000000000000000000000000000000000000000001111111000111111\n";

TEST(Tool, ShowGivesTheSetItsSumsAndItsVerdict) {
    // The indices are given as 17 and then 0 to show that output follows the arguments and is not
    // sorted. One empty line separates the two sets, and none follows the last.
    captured_run run = tool({"show", "10", "4", "17", "0", "--color=never"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, index_17_plain + "\n" + index_0_plain);
    // A pass inside a non-empty range, and several missing runs.
    std::string passing = tool({"show", "10", "4", "5"}).out;
    // With the range 10 to 11 the marks are two characters long and begin after 64 - 11 = 53
    // spaces. The set passes, so there is a marked line but no missing line.
    EXPECT_NE(passing.find("range:   10 to 11\nverdict: passes\nsums:"), std::string::npos) << passing;
    EXPECT_NE(passing.find("marked:  " + std::string(53, ' ') + "--\n"), std::string::npos) << passing;
    EXPECT_NE(tool({"show", "10", "4", "81"}).out.find("missing: 11 to 12, 14, 18, 20 to 21\n"), std::string::npos);
    // 9, 10, 30, 32 of the family 32 4: missing sums across a word boundary.
    captured_run wide = tool({"show", "32", "4", "2743"});
    // The total is 81 and the range 32 to 49. In it the subsets reach 32, then 39 to 42 (9 or 10
    // added to 30 or 32), then 49 (9 + 10 + 30). That leaves the two runs 33 to 38 and 43 to 48,
    // each of which must be written as one run.
    EXPECT_NE(wide.out.find("set:     [   9  10  30  32]\n"), std::string::npos) << wide.out;
    EXPECT_NE(wide.out.find("missing: 33 to 38, 43 to 48\n"), std::string::npos) << wide.out;
}

TEST(Tool, ColorInItsThreeSettings) {
    // The captured output is not a terminal, so the default and the automatic setting must both
    // give plain text. The terminal half of that choice is tested at the end.
    EXPECT_EQ(tool({"show", "10", "4", "17"}).out, index_17_plain);
    EXPECT_EQ(tool({"show", "10", "4", "17", "--color=auto"}).out, index_17_plain);
    EXPECT_EQ(tool({"show", "10", "4", "17", "--color=never"}).out, index_17_plain);
    EXPECT_EQ(tool({"show", "10", "4", "17", "--color=always"}).out, index_17_color);
    // A bare colour option means always and does not take the next word as its value. If it did,
    // 17 would be read as a setting and the index would be lost.
    EXPECT_EQ(tool({"show", "10", "4", "--color", "17"}).out, index_17_color);
    // An empty range is not marked, so nothing is left green.
    std::string empty = tool({"show", "10", "4", "0", "--color=always"}).out;
    // The verdict is still coloured although the sums are not. Building the expected text from the
    // plain form shows that this one word is the whole difference.
    EXPECT_EQ(empty, replaced(index_0_plain, "passes", "\033[32mpasses\033[0m"));

    // Skipped at this point and not at the top, so that the checks on captured output above have
    // already run on systems without pseudo-terminals.
    if (!terminals_available()) GTEST_SKIP() << "no pseudo-terminal can be opened here";
    const std::string directory = make_scratch_directory("tool-color");
    const std::vector<std::string> show = {QUORVEX_TOOL_BINARY, "show", "10", "4", "17"};
    auto with = [&](const std::string& option) {
        std::vector<std::string> command = show;
        if (!option.empty()) command.push_back(option);
        return command;
    };
    // The commands go in together, each with its own entry in the list of directories, and the
    // results come back by position. The first two must be coloured without being told to, and the
    // third must obey "never" on a terminal as well.
    std::vector<captured_run> terminal =
        run_in_terminals({with(""), with("--color=auto"), with("--color=never"), with("--color=always")},
                         {directory, directory, directory, directory});
    EXPECT_EQ(terminal[0].out, index_17_color);
    EXPECT_EQ(terminal[1].out, index_17_color);
    EXPECT_EQ(terminal[2].out, index_17_plain);
    EXPECT_EQ(terminal[3].out, index_17_color);
}

// Result files of the real worker, made once per test program, in parallel:
// the full run of 10 4, the family in uneven units, a run resumed from a
// checkpoint written after set 40, and one resumed so after its first start
// left its evaluation line cut ("perfo"); the family 12 7 in units of 100,
// and its unit 0 resumed.
struct real_results {
    std::string directory;  // copies under short names, where the tool runs
};

// The state after the first `count` sets of the family, as a checkpoint holds it.
std::string checkpoint_after(uint64_t count, uint32_t m = 10, uint32_t n = 4) {
    std::vector<uint32_t> storage;
    // The engine works on globals, the length and the buffer for the sums, and both must be set
    // for this family before any set is evaluated. The length is worked out from the family's
    // largest total, so it has to be done again when M or N changes.
    max_sums_length = sums_length_for_total(largest_total(m, n));
    storage.assign(max_sums_length + 4, 0);
    // Points the engine at a local vector. The vector must not be resized while the pointer is in
    // use, and as the buffer is shared, two of these computations must not run at once.
    sums = storage.data();
    std::vector<uint32_t> set(n + 4, 0);
    // Puts the family's first set, index 0, into the array. Each batch then continues from the set
    // that the one before left there, so the loop never works out a set from its index.
    generate_ith_subset(0, set.data(), n, m);
    uint32_t fold = 0;
    uint64_t done = 0, pass = 0, fail = 0;
    std::vector<uint64_t> failed;
    // A batch stops at the latest when the asked count is reached, and just its last set can be a
    // failing one. For 10 4, a batch from set 0 that ends on the first failing set, 17, has
    // evaluated 18 sets: 17 passes, one failure, and done - 1 = 17 as its index. Passes and
    // failures add up to done after each round, and the fold is carried from batch to batch.
    while (done < count) {
        batch_result b = evaluate_batch_reference(set.data(), n, m, count - done, &fold);
        done += b.evaluated;
        pass += b.evaluated - (b.last_failed ? 1 : 0);
        if (b.last_failed) {
            ++fail;
            failed.push_back(done - 1);
        }
    }
    // The vector dies with this function, so the global is cleared; left alone, it would point at
    // freed memory for whatever uses the engine next in this program.
    sums = nullptr;
    return checkpoint_text(done, pass, fail, failed, fold);
}

const real_results& real() {
    // The files are made on the first call and shared by the later ones, so tests must add files
    // under new names and leave the worker's own unchanged. If the setup throws, the variable
    // stays uninitialised and the next call tries again.
    static real_results results = [] {
        real_results r;
        r.directory = make_scratch_directory("tool-results");
        // The arguments, the names below and the directories belong together by index, and the
        // prepared restarts refer to the indices 4, 5 and 11 directly. A run added in the middle
        // would move them, so new runs belong at the end.
        const std::vector<std::vector<std::string>> runs = {
            {"10", "4"}, {"10", "4", "0", "30"}, {"10", "4", "30", "10"}, {"10", "4", "40", "44"}, {"10", "4"},
            {"10", "4"}, {"12", "7", "0", "100"}, {"12", "7", "100", "100"}, {"12", "7", "200", "100"},
            {"12", "7", "300", "100"}, {"12", "7", "400", "62"}, {"12", "7", "0", "100"}};
        const std::vector<std::string> names = {"full.txt", "u0.txt",     "u30.txt",    "u40.txt",
                                                "resumed.txt", "torn.txt", "s0.txt",     "s100.txt",
                                                "s200.txt",  "s300.txt",   "s400.txt",   "s0-resumed.txt"};
        std::vector<std::string> directories;
        std::vector<pid_t> pids;
        for (size_t i = 0; i < runs.size(); ++i) directories.push_back(make_scratch_directory("tool-unit"));
        // The checkpoint and the begun result file must be in place before the worker starts, as
        // it looks for them to decide whether to resume. 41 sets done means that set 40 was the
        // last; by the full run's list, 13 of these fail and 28 pass.
        write_file(directories[4] + "/kvt_checkpoint.txt", checkpoint_after(41));
        write_file(directories[4] + "/failed_sets.txt",
                   "max_set_value: 10, subset_size: 4\nperforming 84 set evaluations.<br>\n");
        write_file(directories[5] + "/kvt_checkpoint.txt", checkpoint_after(41));
        // The same checkpoint as the run before, but the evaluation line breaks off after "perfo"
        // with no line end. The worker's next line lands right behind it, which gives a torn file
        // from the real program and not one put together by hand.
        write_file(directories[5] + "/failed_sets.txt", "max_set_value: 10, subset_size: 4\nperfo");
        write_file(directories[11] + "/kvt_checkpoint.txt", checkpoint_after(50, 12, 7));
        write_file(directories[11] + "/failed_sets.txt",
                   "max_set_value: 12, subset_size: 7\nperforming 100 set evaluations.<br>\n");
        // Every worker is started before any is waited for, so the runs overlap in time. They do
        // not disturb each other because each has a scratch directory of its own.
        for (size_t i = 0; i < runs.size(); ++i) pids.push_back(start_worker(directories[i], runs[i]));
        for (size_t i = 0; i < runs.size(); ++i) {
            worker_run run;
            wait_worker(pids[i], run);
            // A worker that fails stops the setup at once, with the name of its file. Going on
            // would leave a missing or partial file to turn up later as a confusing difference in
            // some other test.
            if (run.status != 0) throw std::runtime_error("the worker failed for " + names[i]);
            write_file(r.directory + "/" + names[i], read_file(directories[i] + "/failed_sets.txt"));
        }
        // A kill inside the report of u30, then a restart.
        std::string u30 = read_file(r.directory + "/u30.txt");
        // Splits the worker's own text into header, evaluation line and report, so the interrupted
        // file is made of its exact bytes. The first checksum tag is the right one, as this run
        // was never interrupted and has a single report.
        size_t report = u30.find("<checksum>");
        write_file(r.directory + "/partial.txt",
                   partial_then_complete(u30.substr(0, u30.find("performing")),
                                         u30.substr(u30.find("performing"), report - u30.find("performing")),
                                         u30.substr(report)));
        // Ends after the index 31, inside the list, so the file has a start but no complete
        // report. Several tests use it as the file of a run that never finished.
        write_file(r.directory + "/truncated.txt", u30.substr(0, u30.find(" 35")));
        std::string full = read_file(r.directory + "/full.txt");
        size_t full_report = full.find("<checksum>");
        write_file(r.directory + "/full-partial.txt",
                   partial_then_complete(full.substr(0, full.find("performing")),
                                         full.substr(full.find("performing"), full_report - full.find("performing")),
                                         full.substr(full_report)));
        return r;
    }();
    return results;
}

std::string in_results(const std::string& name) { return real().directory + "/" + name; }

TEST(Tool, TheRealFilesAreWhatTheTestsAssume) {
    // Ties the text written by hand at the top to the real worker, byte for byte. If the worker's
    // format changes, this fails first and says that the parser tests above are checking an
    // outdated format.
    EXPECT_EQ(read_file(in_results("u30.txt")), slice_file);
    std::string resumed = read_file(in_results("resumed.txt"));
    EXPECT_NE(resumed, read_file(in_results("full.txt")));
    // The whole files differ, as the resumed one has a second evaluation line, but the final
    // reports must match. That is the property that lets compare and merge accept resumed runs.
    EXPECT_EQ(last_report(resumed), last_report(read_file(in_results("full.txt"))));
    // The worker appended its evaluation line to the cut one.
    std::string torn = read_file(in_results("torn.txt"));
    EXPECT_EQ(torn.find("max_set_value: 10, subset_size: 4\nperfoperforming 84 set evaluations.<br>\n<checksum>"), 0u)
        << torn;
    EXPECT_EQ(last_report(torn), last_report(read_file(in_results("full.txt"))));
    // Units 0 and 300 of 12 7 fail no set and count the same.
    EXPECT_NE(read_file(in_results("s0.txt")).find("<failed_subsets></failed_subsets>\n"), std::string::npos);
    EXPECT_NE(read_file(in_results("s300.txt")).find("<failed_subsets></failed_subsets>\n"), std::string::npos);
    // The two files must differ in their bytes and agree in their reports. The merge test needs
    // such a pair to reach the check on checksum and counts, which would not be reached if the
    // contents were equal.
    EXPECT_NE(read_file(in_results("s0.txt")), read_file(in_results("s0-resumed.txt")));
    EXPECT_EQ(last_report(read_file(in_results("s0.txt"))), last_report(read_file(in_results("s0-resumed.txt"))));
}

const std::string merged_10_4 =
    "family: 10 4\n"
    "units: 3\n"
    "sets: 84\n"
    "passed: 29\n"
    "failed: 55\n"
    "failed_subsets: 17 20 21 22 23 24 25 26 27 31 35 37 40 41 42 43 44 45 46 47 48 49 50 51 53 54 55 56 57 58 59 "
    "60 61 62 63 64 65 66 67 68 69 70 71 72 73 74 75 76 77 78 79 80 81 82 83\n";

TEST(Tool, MergeCombinesUnevenUnitsIntoTheFullRun) {
    const std::string& d = real().directory;
    // The units are given out of order, 40 first, and the merged indices must still come out
    // ascending. Their sizes, 30, 10 and 44, differ so that nothing can rely on units of one
    // length.
    captured_run run = tool({"merge", "10", "4", "40=u40.txt", "0=u0.txt", "30=u30.txt"}, d);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, merged_10_4);
    // The same indices and counts as the uninterrupted full run.
    result_report full;
    std::string error;
    ASSERT_TRUE(read_result_file(d + "/full.txt", full, error)) << error;
    std::string listed;
    // Builds the list from the uninterrupted run and looks for it in the expected text, so the
    // constant itself is checked against the worker and not just against merge.
    for (uint64_t i : full.failed) listed += " " + std::to_string(i);
    EXPECT_NE(merged_10_4.find("failed_subsets:" + listed + "\n"), std::string::npos);
    EXPECT_EQ(full.passed, 29u);

    // With a plan the files need no start in front of them: the first file belongs to the plan's
    // first line, the second to the next, and so on. Their order therefore matters here, unlike
    // with START=FILE.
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
    const std::string report = u30.substr(u30.find("<checksum>"));
    // One marker for each kind of line in the file, and the cut falls right after it. The last one
    // keeps the closing tag but not its line end, so even that report does not count, and the
    // complete one behind it is the answer.
    const std::vector<std::string> cut_after = {
        "max_set",       "perfo",         "<checksum>711",          "<uint32_max>42", "<failed_subsets>",
        "<failed_subsets> 31 3", "37</failed", "<extra_in",    "expected to comp", "7 sets pa",
        "0.7 success rate.",     "\n</extra_info>"};
    // The three failing sets shown by index, as the reference for showing them from the cut file.
    // It needs no result file and is the same for each marker, so it is made once.
    const std::string shown = tool({"show", "10", "4", "31", "35", "37"}).out;
    for (const std::string& marker : cut_after) {
        const size_t at = u30.find(marker);
        ASSERT_NE(at, std::string::npos) << marker;
        // Both pieces come from the unit's real file, so the answer after the cut is the right one
        // for sets 30 to 39. The file is written anew under the same name for each marker.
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
    // Each text has a piece that is not the front of the line due there: a wrong letter in
    // "perfX", an eleventh digit behind the fixed number, and words after a finished report.
    // Taking them as cuts would hide a damaged file.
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
        // The same bad file gives status 2 from compare and 1 from merge. Compare has no answer
        // without both files, while merge drops the file, goes on to check coverage, and so names
        // the unit's sets as missing too.
        EXPECT_EQ(compared.status, 2) << r.err;
        EXPECT_EQ(compared.err, "quorvex-tool compare: " + r.err + "\n");
        captured_run merged = tool({"merge", "10", "4", "0=u0.txt", "30=cut.txt", "40=u40.txt"}, d);
        EXPECT_EQ(merged.status, 1) << r.err;
        EXPECT_EQ(merged.err, "quorvex-tool merge: " + r.err + "\nquorvex-tool merge: missing sets 30 to 39 (10 sets)\n");
    }
}

TEST(Tool, MergeNamesWhatIsMissingDoubledOrMalformed) {
    const std::string& d = real().directory;
    make_directory(d + "/a-directory");
    // Just the header is changed, so the report is still sound. The file must be refused for the
    // family it names and not because it cannot be parsed.
    write_file(d + "/other-family.txt", replaced(read_file(d + "/u30.txt"), "subset_size: 4", "subset_size: 5"));
    // The middle unit claims 11 sets where its file has 10. That breaks two things: the count in
    // the report, and the border with the next unit, which starts at 40.
    write_file(d + "/plan-wrong.txt", "10 4 0 30\n10 4 30 11\n10 4 40 44\n");
    write_file(d + "/plan-short.txt", "10 4 0 30\n10 4 30 10\n");
    write_file(d + "/plan-bad.txt", "10 4 0 30\n10 4 thirty 10\n");
    struct row {
        std::vector<std::string> arguments;
        int status;
        std::string err;
    };
    const std::string m = "quorvex-tool merge: ";
    // A file that cannot be used counts as absent, so its sets are named as missing as well. One
    // that is used with a wrong start keeps its place: at 41 the unit of 44 sets runs to 84, so
    // index 40 lies outside it, set 84 lies beyond the family, and set 40 is missing. A number of
    // files that does not match the plan is an error of the call and gives 2; the other rows give
    // 1.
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
        // A merge with any problem prints no partial result, so its output cannot be taken for the
        // family's answer.
        EXPECT_EQ(run.out, "") << r.err;
    }
}

// A result file does not hold its start: what merge can still tell is one
// file, or one answer, given for two units. 12 7 in units of 100, where the
// units 0 and 300 fail no set.
TEST(Tool, MergeRefusesOneFileOrAnswerForTwoUnits) {
    const std::string& d = real().directory;
    write_file(d + "/s0-copy.txt", read_file(d + "/s0.txt"));
    write_file(d + "/plan12.txt", "12 7 0 100\n12 7 100 100\n12 7 200 100\n12 7 300 100\n12 7 400 62\n");
    const std::string m = "quorvex-tool merge: ";
    // The end of the message for two units whose answers agree, which can be right. The message
    // for one file given twice does not have it, because no option lifts that refusal.
    const std::string given_for_another = ": one unit's file given for the other? (--allow-same-answers accepts it)\n";
    const std::string merged =
        "family: 12 7\nunits: 5\nsets: 462\npassed: 460\nfailed: 2\nfailed_subsets: 125 251\n";
    struct row {
        std::vector<std::string> arguments;
        int status;
        std::string out, err;
    };
    // Puts a given file in the place of unit 300 and leaves the other four right. Coverage is then
    // complete in each of these rows, and what remains to be noticed is whether the file belongs
    // to that unit.
    auto units = [](const std::string& for_300) {
        return std::vector<std::string>{"0=s0.txt", "100=s100.txt", "200=s200.txt", "300=" + for_300, "400=s400.txt"};
    };
    auto with = [](std::vector<std::string> arguments, const std::string& option) {
        arguments.insert(arguments.begin(), option);
        return arguments;
    };
    // Sameness is checked in three steps, and the strongest that holds is named: one file, also
    // under another spelling of its path, then equal content, then equal checksum and counts. The
    // option lifts the last two. The first row passes without it, so the real answers of units 0
    // and 300 can be told apart.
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
    std::vector<std::string> arguments = {"merge", "10", "4", "--allow-same-answers"};
    for (int i = 1; i <= 4; ++i) {
        const std::string name = "again" + std::to_string(i) + ".txt";
        // The text grows with each round: the first copy has two evaluation lines and the fourth
        // has five. So no two files are equal in content, while the answer stays that of the full
        // run. The line is inserted before the report, where a restart would have put it.
        full = replaced(full, "<checksum>", "performing 84 set evaluations.<br>\n<checksum>");
        write_file(d + "/" + name, full);
        arguments.push_back("0=" + name);
    }
    const std::string sets = "sets 0 to 83 (84 sets)";
    auto unit = [](int i) { return "again" + std::to_string(i) + ".txt (sets 0 to 83)"; };
    captured_run run = tool(arguments, d);
    EXPECT_EQ(run.status, 1);
    // Three lines for four units: each later unit is named once, together with the earlier ones it
    // overlaps, and not once per pair, which would take six lines. Up to three earlier units are
    // written out by name.
    EXPECT_EQ(run.err, m + sets + " are in both " + unit(1) + " and " + unit(2) + "\n" + m + sets + " of " + unit(3) +
                           " are in other units too: " + unit(1) + ", " + unit(2) + "\n" + m + sets + " of " +
                           unit(4) + " are in other units too: " + unit(1) + ", " + unit(2) + ", " + unit(3) + "\n");

    // 3000 times one file: each unit after the first is the same file and
    // overlaps, two lines per unit; 20 are shown.
    std::vector<std::string> many = {"merge", "10", "4"};
    // The time matters as well as the text: with 3000 units on the same sets, reporting each pair
    // would mean about 4.5 million overlaps.
    for (int i = 0; i < 3000; ++i) many.push_back("0=full.txt");
    run = tool(many, d);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 21);
    EXPECT_EQ(run.err.rfind(m + "full.txt (unit 0): the same file as full.txt (unit 0)\n", 0), 0u) << run.err;
    // 2999 repeated files and 2999 overlaps make 5998 problems. 20 are shown, so the last line
    // must speak of 5978 more, and the output has 21 lines.
    const std::string last = m + "... and " + std::to_string(2 * 2999 - 20) + " more problems\n";
    // Stops the test if the output is shorter than the expected ending. The subtraction below
    // would otherwise wrap around, and substr would throw instead of giving a readable failure.
    ASSERT_GE(run.err.size(), last.size());
    EXPECT_EQ(run.err.substr(run.err.size() - last.size()), last);
}

TEST(Tool, CompareAgreesOnHonestReplicasAndSaysWhatDiffers) {
    const std::string& d = real().directory;
    make_directory(d + "/a-directory");
    std::string full = read_file(d + "/full.txt");
    // One digit of the checksum changes and the file still parses, since a report is not checked
    // against its own checksum. Compare must then name that one difference and nothing else.
    write_file(d + "/checksum.txt", replaced(full, "<checksum>1335514356", "<checksum>1335514357"));
    // Set 83 is turned into a pass, and the counts and the rate are changed with it: 30 of 84 is
    // 0.357143. Without this the parser would refuse the file for counts that do not match its
    // list, and compare would never get to the indices.
    write_file(d + "/indices.txt",
               replaced(replaced(full, " 82 83</failed", " 82</failed"),
                        "29 sets passed, 55 sets failed, 0.345238", "30 sets passed, 54 sets failed, 0.357143"));
    struct row {
        std::string a, b;
        int status;
        std::string out, err;
    };
    // Status 0 means agreement, 1 a difference and 2 that a file could not be used, whichever of
    // the two it is. Agreement looks at the answers and not at the bytes, so the number of starts
    // may differ and is merely mentioned. Where both files are sound, each part that differs gets
    // its line.
    const std::vector<row> rows = {
        {"full.txt", "resumed.txt", 0,
         "agree: checksum 1335514356, 84 total, 29 passed, 55 failed (full.txt: 1 start, resumed.txt: 2 starts)\n", ""},
        {"full.txt", "full-partial.txt", 0,
         "agree: checksum 1335514356, 84 total, 29 passed, 55 failed (full.txt: 1 start, full-partial.txt: 2 "
         "starts)\n",
         ""},
        {"u30.txt", "partial.txt", 0,
         "agree: checksum 71105312, 10 total, 7 passed, 3 failed (u30.txt: 1 start, partial.txt: 2 starts)\n", ""},
        {"full.txt", "checksum.txt", 1, "differ:\n  checksum: 1335514356 in full.txt, 1335514357 in checksum.txt\n",
         ""},
        {"indices.txt", "full.txt", 1,
         "differ:\n"
         "  failing indices: 54 in indices.txt, 55 in full.txt; 83 only in full.txt\n"
         "  counts: 84 total, 30 passed, 54 failed in indices.txt, 84 total, 29 passed, 55 failed in full.txt\n",
         ""},
        {"u0.txt", "u30.txt", 1,
         "differ:\n"
         "  checksum: 542476438 in u0.txt, 71105312 in u30.txt\n"
         "  failing indices: 9 in u0.txt, 3 in u30.txt; 17 20 21 22 23 24 25 26 27 only in u0.txt; 31 35 37 only in "
         "u30.txt\n"
         "  counts: 30 total, 21 passed, 9 failed in u0.txt, 10 total, 7 passed, 3 failed in u30.txt\n"
         "  expected-count line: 'expected to compute 30 sets' in u0.txt, 'expected to compute 10 sets' in u30.txt\n",
         ""},
        {"full.txt", "truncated.txt", 2, "",
         "quorvex-tool compare: truncated.txt: no complete report: the file ends inside the report that begins at "
         "line 3\n"},
        {"full.txt", "a-directory", 2, "", "quorvex-tool compare: a-directory: is a directory, not a result file\n"},
        {"truncated.txt", "full.txt", 2, "",
         "quorvex-tool compare: truncated.txt: no complete report: the file ends inside the report that begins at "
         "line 3\n"},
    };
    for (const row& r : rows) {
        captured_run run = tool({"compare", r.a, r.b}, d);
        EXPECT_EQ(run.status, r.status) << r.a << " " << r.b;
        EXPECT_EQ(run.out, r.out);
        EXPECT_EQ(run.err, r.err);
    }
    // Guards the first row: if the two files were equal in their bytes, their agreement would say
    // nothing about resumed runs.
    EXPECT_NE(read_file(d + "/full.txt"), read_file(d + "/resumed.txt"));
}

TEST(Tool, ShowFromAResultFile) {
    const std::string& d = real().directory;
    captured_run from = tool({"show", "10", "4", "--from", "u30.txt"}, d);
    EXPECT_EQ(from.status, 0) << from.err;
    // Showing from a file must equal showing its failing indices by hand, so the file is just
    // another source of indices. The right side needs no file and can run in any directory.
    EXPECT_EQ(from.out, tool({"show", "10", "4", "31", "35", "37"}).out);
    EXPECT_EQ(tool({"show", "10", "4", "--from=partial.txt"}, d).out, from.out);
    // Checks the beginning alone: the full run's first failing set is 17, and 54 more follow it.
    EXPECT_EQ(tool({"show", "10", "4", "--from", "full.txt"}, d).out.find(index_17_plain), 0u);

    // The list, the counts and the rate are changed together, as a report with an empty list but 3
    // failures would be refused. A rate of 10 in 10 is written as 1, without decimals.
    write_file(d + "/none-failed.txt", replaced(replaced(slice_file, " 31 35 37", ""),
                                                "7 sets passed, 3 sets failed, 0.7", "10 sets passed, 0 sets failed, 1"));
    captured_run none = tool({"show", "10", "4", "--from", "none-failed.txt"}, d);
    EXPECT_EQ(none.status, 0) << none.err;
    // The file is named and the status is 0. Empty output could be mistaken for a command that did
    // nothing.
    EXPECT_EQ(none.out, "none-failed.txt: no failing sets\n");

    struct row {
        std::string file, family, err;
    };
    // The second row asks for the family 10 5 with a file of 10 4. The same index stands for
    // another set in another family, so showing it would give a plausible but wrong answer.
    const std::vector<row> rows = {
        {"truncated.txt", "4",
         "quorvex-tool show: truncated.txt: no complete report: the file ends inside the report that begins at line 3\n"},
        {"u30.txt", "5", "quorvex-tool show: u30.txt: holds the family 10 4, not 10 5\n"},
        {"no-such.txt", "4", "quorvex-tool show: no-such.txt: cannot be read\n"},
        {".", "4", "quorvex-tool show: .: is a directory, not a result file\n"},
    };
    for (const row& r : rows) {
        captured_run run = tool({"show", "10", r.family, "--from", r.file}, d);
        // Status 1, while a wrongly written call gives 2: here the arguments were in order and the
        // file was not.
        EXPECT_EQ(run.status, 1) << r.err;
        EXPECT_EQ(run.err, r.err);
        EXPECT_EQ(run.out, "");
    }
}

}  // namespace
