// quorvex-tool compare, on result files of the real worker: honest replicas
// agree, and what differs is said.
#include "result_texts.h"
#include "tool_runs.h"
#include "worker_process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Tool, CompareAgreesOnHonestReplicasAndSaysWhatDiffers) {
    const std::string& d = real().directory;
    make_directory(d + "/a-directory");
    std::string full = read_file(d + "/full.txt");
    // The last digit of the checksum alone changes, so the expected text names the checksum and
    // nothing else.
    write_file(d + "/checksum.txt", replaced(full, "<checksum>1335514356", "<checksum>1335514357"));
    // Index 83 moves from failed to passed, and the counts and rate follow so that the report
    // still adds up: 30 + 54 = 84 and 30 / 84 = 0.357143. The checksum stays, so no checksum line
    // is expected.
    write_file(d + "/indices.txt",
               replaced(replaced(full, " 82 83</failed", " 82</failed"),
                        "29 sets passed, 55 sets failed, 0.345238", "30 sets passed, 54 sets failed, 0.357143"));
    struct row {
        std::string a, b;
        int status;
        std::string out, err;
    };
    // The truncated file stands once second and once first, since either position must be refused
    // with status 2 and an empty stdout.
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
    // Guards the first row: its agreement has to come from the parsed answers, as the two files
    // are not equal byte for byte.
    EXPECT_NE(read_file(d + "/full.txt"), read_file(d + "/resumed.txt"));
}

}  // namespace
