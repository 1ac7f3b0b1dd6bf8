// The result-file parser: the answer of a file is its last complete report,
// whatever kills and restarts left before it; anything else is refused with
// its line. The fixtures are the real files of the fuzz corpus.
#include "result_texts.h"
#include "worker_process.h"

#include "driver/success_rate.h"
#include "tool/result_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The worker's result file for the unit "10 4 30 10" (the tool's tests check
// it against the worker's own), and its header, evaluation line and report.
const std::string slice_file = corpus_file("slice");
// The + 1 keeps the line end in the header. These constants are built in the order they are
// written, so slice_file has to stay above the three cut from it, and the evaluation line below
// the header whose size it uses.
const std::string slice_header = slice_file.substr(0, slice_file.find('\n') + 1);
// Header, evaluation line and report joined in this order give slice_file back byte for byte; the
// tests below build their files from that.
const std::string slice_evaluation =
    slice_file.substr(slice_header.size(), slice_file.find("<checksum>") - slice_header.size());
const std::string slice_report = slice_file.substr(slice_file.find("<checksum>"));

bool parse(const std::string& text, result_report& report, std::string& error) {
    return parse_result_text(text, report, error);
}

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
    EXPECT_EQ(r.first_line, 3u);
}

TEST(ResultFile, RestartsAndPartialReportsLeaveTheSameAnswer) {
    result_report plain;
    std::string error;
    ASSERT_TRUE(parse(slice_file, plain, error));
    struct row {
        const char* what;
        std::string text;
        uint64_t starts, partial_reports;
    };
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
        // The answer itself has to equal that of the undisturbed file; only the two counts above
        // may differ from row to row.
        EXPECT_EQ(got.checksum, plain.checksum) << r.what;
        EXPECT_EQ(got.failed, plain.failed) << r.what;
        EXPECT_EQ(got.expected_line, plain.expected_line) << r.what;
        EXPECT_EQ(got.total, plain.total) << r.what;
    }
}

TEST(ResultFile, TheLastCompleteReportIsTheAnswer) {
    // Only the checksum differs, so the value read tells which of the two reports was taken.
    const std::string later_report = replaced(slice_report, "<checksum>71105312", "<checksum>5");
    result_report got;
    std::string error;
    ASSERT_TRUE(parse(slice_file + slice_evaluation + later_report, got, error)) << error;
    EXPECT_EQ(got.checksum, 5u);
    // The first file has 9 lines and the second evaluation line is the 10th, so the later report
    // begins at 11.
    EXPECT_EQ(got.first_line, 11u);
}

TEST(ResultFile, EveryCutInsideTheOnlyCompleteReportLeavesNoAnswer) {
    const std::vector<std::string> files = {slice_file,
                                            partial_then_complete(slice_header, slice_evaluation, slice_report),
                                            slice_header + "perfo" + slice_evaluation + slice_report};
    for (const std::string& file : files) {
        // Searching from the back finds the complete report even in the file that holds a partial
        // one before it.
        size_t report_begins = file.rfind("<checksum>");
        // The first cut removes the whole report, the last one only its final line end. Even that
        // one byte matters: a closing line without its end does not complete a report.
        for (size_t cut = report_begins; cut < file.size(); ++cut) {
            result_report got;
            std::string error;
            EXPECT_FALSE(parse(file.substr(0, cut), got, error)) << cut;
            // rfind from position 0 can match only at the start, so this checks the prefix and
            // leaves open which of the "no complete report" endings follows.
            EXPECT_EQ(error.rfind("no complete report: ", 0), 0u) << cut << ": " << error;
        }
        result_report got;
        std::string error;
        // The uncut file must parse, otherwise the refusals above could come from something other
        // than the cut.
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
        EXPECT_EQ(error, r.error);
    }
}

// The answer a parse must give for any file of the unit "10 4 30 10".
void expect_slice_answer(const result_report& got, const std::string& what) {
    // Starts, cut lines and partial reports depend on where the cut fell, so the callers check
    // those themselves.
    EXPECT_EQ(got.checksum, 71105312u) << what;
    EXPECT_EQ(got.failed, (std::vector<uint64_t>{31, 35, 37})) << what;
    EXPECT_EQ(got.expected_line, "expected to compute 10 sets") << what;
    EXPECT_EQ(got.total, 10u) << what;
    EXPECT_EQ(got.passed, 7u) << what;
}

// A start stopped anywhere (a kill, a full disk) leaves a prefix of what it
// meant to write; the restart appends its evaluation line right behind it.
TEST(ResultFile, ACutAnywhereJoinedToTheNextStartLeavesTheAnswer) {
    const size_t header = slice_header.size(), evaluation = slice_evaluation.size();
    // The cut runs from one byte of the header to the whole file without its last line end. In the
    // last case the evaluation line is glued to "</extra_info>", and the first report still counts
    // as partial.
    for (size_t cut = 1; cut < slice_file.size(); ++cut) {
        const std::string what = "cut after '" + slice_file.substr(0, cut) + "'";
        // A cut right behind a line end leaves whole lines only, so nothing is glued together and
        // no cut line is counted.
        const bool at_line_end = slice_file[cut - 1] == '\n';
        result_report got;
        std::string error;
        ASSERT_TRUE(parse(slice_file.substr(0, cut) + slice_evaluation + slice_report, got, error)) << what << ": " << error;
        expect_slice_answer(got, what);
        // Example: "perfo" followed by the evaluation line makes one physical line with one cut
        // piece in it, so cut_lines is 1 and starts is 2.
        EXPECT_EQ(got.cut_lines, at_line_end ? 0u : 1u) << what;
        // A cut right after the header cannot be told from one start.
        EXPECT_EQ(got.starts, cut == header ? 1u : 2u) << what;
        // At exactly header + evaluation no byte of the report was written, so there is no partial
        // report yet; one byte more makes one.
        EXPECT_EQ(got.partial_reports, cut > header + evaluation ? 1u : 0u) << what;
        // The header counts only with its line end. A piece of it still counts as a start, which
        // is why starts is 2 for cuts inside the header.
        EXPECT_EQ(got.has_header, cut >= header) << what;

        // The restart cut inside its own evaluation line too, then another.
        for (size_t second = 1; second < evaluation; ++second) {
            const std::string twice = what + " and after '" + slice_evaluation.substr(0, second) + "'";
            // The same report object is parsed into again, so the exact counts below also require
            // that a parse drops what the previous one left.
            ASSERT_TRUE(parse(slice_file.substr(0, cut) + slice_evaluation.substr(0, second) + slice_evaluation +
                                  slice_report,
                              got, error))
                << twice << ": " << error;
            // The answer has to hold even for the short pieces whose counts are ambiguous, so it
            // is checked before they are skipped.
            expect_slice_answer(got, twice);
            // "ex" then "pe" also reads as one cut inside "expected".
            if (second < 3) continue;
            // The second piece always lacks its line end, since second stays below the evaluation
            // line's size; it therefore adds exactly one cut line and one start.
            EXPECT_EQ(got.cut_lines, (at_line_end ? 0u : 1u) + 1u) << twice;
            EXPECT_EQ(got.starts, (cut == header ? 1u : 2u) + 1u) << twice;
        }
    }
    result_report got;
    std::string error;
    // Three starts cut inside their evaluation lines and a fourth that finishes, all on one line
    // behind the header: the pieces are "perfo", "p" and "performing 10 set". That gives 4 starts
    // and 3 cut lines.
    ASSERT_TRUE(parse(slice_header + "perfo" + "p" + "performing 10 set" + slice_evaluation + slice_report, got, error))
        << error;
    EXPECT_EQ(got.starts, 4u);
    EXPECT_EQ(got.cut_lines, 3u);
    // A later start cut inside its evaluation line at the file's end.
    ASSERT_TRUE(parse(slice_file + "perfo", got, error)) << error;
    EXPECT_EQ(got.starts, 2u);
    EXPECT_EQ(got.cut_lines, 1u);
}

// Only what a cut can leave is taken; anything else before an evaluation
// line, or at the file's unterminated end, is refused with its line.
TEST(ResultFile, WhatNoCutCanLeaveIsRefused) {
    // The line end is left off so that each row can decide what follows the evaluation line, such
    // as the stray space in one of them.
    const std::string e = "performing 10 set evaluations.<br>";
    const std::string r1 = "<checksum>71105312</checksum>\n", r2 = "<uint32_max>4294967295</uint32_max>\n";
    const std::string open = slice_header + slice_evaluation;
    const std::string list = "line 5: expected '<failed_subsets> I ...</failed_subsets>', found ";
    struct row {
        std::string text;
        std::string error;
    };
    // A piece is accepted only if it could be the front of the line due at that place.
    // 18446744073709551616 is 2^64, one past the largest index, so no cut of a valid list leaves
    // it. Messages quote at most 60 characters of the line and then "...", which keeps the last
    // row's 100000 characters out of the error.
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
        EXPECT_EQ(error, r.error);
    }
}

// A report of `failures` failing sets from `first` on, one every other set.
std::string long_report(uint64_t first, uint64_t failures) {
    std::string list = "<failed_subsets>";
    // Steps of two leave a passing set between failures: from 1000000000, three failures give
    // 1000000000, 1000000002 and 1000000004.
    for (uint64_t i = 0; i < failures; ++i) list += " " + std::to_string(first + 2 * i);
    // Twice as many sets as failures makes passed equal failed, so the fixed rate of 0.5 below
    // fits the counts and the parser's checks accept the report. Three failures give 6 total sets.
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
    // The count has to be the one long_report puts in its "expected to compute" line, here 40000,
    // or the parse refuses the file.
    const std::string evaluation = "performing " + std::to_string(2 * failures) + " set evaluations.<br>\n";
    const std::string report = long_report(1000000000, failures);
    // The header is still the small unit's, whose family has only 210 sets; the parse accepts
    // these much larger indices all the same.
    const std::string file = slice_header + evaluation + report;
    const std::string directory = make_scratch_directory("tool-blocks");
    std::vector<std::string> texts = {file};
    const size_t list_begins = file.find("<failed_subsets>");
    // The first four cuts lie at or next to multiples of 65536 bytes, all inside the list. The
    // last keeps the 16 bytes of "<failed_subsets>" and one space, so the list breaks off before
    // the first digit.
    for (size_t cut : {size_t(65535), size_t(65536), size_t(65537), size_t(131072), list_begins + 17})
        texts.push_back(file.substr(0, cut) + evaluation + report);
    for (size_t i = 0; i < texts.size(); ++i) {
        const std::string path = directory + "/" + std::to_string(i) + ".txt";
        write_file(path, texts[i]);
        result_report from_text, from_file;
        std::string error;
        // The text parse is the reference for the file read, so it has to succeed first.
        ASSERT_TRUE(parse(texts[i], from_text, error)) << i << ": " << error;
        ASSERT_TRUE(read_result_file(path, from_file, error)) << i << ": " << error;
        EXPECT_EQ(from_file.failed.size(), failures) << i;
        EXPECT_EQ(from_file.failed, from_text.failed) << i;
        // The last index is 1000000000 + 2 * 19999 = 1000039998. Comparing it with a computed
        // value catches a mistake that both ways of reading would share.
        EXPECT_EQ(from_file.failed.back(), 1000000000u + 2 * (failures - 1)) << i;
        EXPECT_EQ(from_file.partial_reports, i == 0 ? 0u : 1u) << i;
        EXPECT_EQ(from_file.first_line, i == 0 ? 3u : 6u) << i;  // the cut line holds the evaluation line
    }
    result_report got;
    std::string error;
    // A directory has no line to blame, so this error carries no line number.
    EXPECT_FALSE(read_result_file(directory, got, error));
    EXPECT_EQ(error, "is a directory, not a result file");
}

TEST(ResultFile, ACountZeroSliceEvaluatesOneSet) {
    // The total of 1 differs from the 0 expected, which other counts may not do: 10 sets against
    // an expected 11 are refused above. A count of zero is the exception, since one set is
    // evaluated anyway.
    std::string text = "performing 0 set evaluations.<br>\n<checksum>7</checksum>\n<uint32_max>4294967295</uint32_max>\n"
                       "<failed_subsets></failed_subsets>\n<extra_info>\nexpected to compute 0 sets\n"
                       "1 total sets, 1 sets passed, 0 sets failed, 1 success rate.\n</extra_info>\n";
    result_report got;
    std::string error;
    ASSERT_TRUE(parse(text, got, error)) << error;
    EXPECT_EQ(covered_sets(got), 1u);
    // The arguments are the passed and the failed sets, not passed and total: 1 / (1 + 99999) is
    // 1e-05. With no sets at all the rate is 0 rather than a division by zero.
    EXPECT_EQ(success_rate_text(1, 99999), "1e-05");
    EXPECT_EQ(success_rate_text(0, 0), "0");
}

// The corpus's other files: a full run resumed into a missing file (no
// header), and the slice after a cut evaluation line, a kill inside its
// report and a later start cut at the file's end.
TEST(ResultFile, TheCorpusFilesGiveTheAnswersOfTheirCases) {
    struct row {
        std::string name;
        bool has_header;
        uint64_t starts, partial_reports, cut_lines;
        uint32_t checksum;
        std::vector<uint64_t> failed;
        bool sliced;
        std::string expected_line;
        uint64_t total, passed;
    };
    // In "cut_lines" the four starts are the one cut in its evaluation line, the one killed in its
    // report, the one that finished and the one cut at the end. Three of them left a cut line, but
    // only the second left a partial report. The full run has the other wording of the expected
    // line, and sliced is false for it.
    const std::vector<row> rows = {
        {"slice", true, 1, 0, 0, 71105312, {31, 35, 37}, true, "expected to compute 10 sets", 10, 7},
        {"cut_lines", true, 4, 1, 3, 71105312, {31, 35, 37}, true, "expected to compute 10 sets", 10, 7},
        {"full_run", false, 1, 0, 0, 1, {}, false, "the expected total number of sets is: 84", 84, 84},
    };
    for (const row& r : rows) {
        result_report got;
        std::string error;
        ASSERT_TRUE(parse(corpus_file(r.name), got, error)) << r.name << ": " << error;
        EXPECT_EQ(got.has_header, r.has_header) << r.name;
        EXPECT_EQ(got.starts, r.starts) << r.name;
        EXPECT_EQ(got.partial_reports, r.partial_reports) << r.name;
        EXPECT_EQ(got.cut_lines, r.cut_lines) << r.name;
        EXPECT_EQ(got.checksum, r.checksum) << r.name;
        // An empty list is a valid answer: the full run passes all 84 sets and must give no
        // indices.
        EXPECT_EQ(got.failed, r.failed) << r.name;
        EXPECT_EQ(got.sliced, r.sliced) << r.name;
        EXPECT_EQ(got.expected_line, r.expected_line) << r.name;
        EXPECT_EQ(got.total, r.total) << r.name;
        EXPECT_EQ(got.passed, r.passed) << r.name;
    }
}

}  // namespace
