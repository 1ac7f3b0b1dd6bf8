/*
 * Checks the checkpoint's text form, its parser and the functions that write and read it on disk.
 * The text tests work on strings alone and fix the exact bytes, the messages for malformed input
 * and the loose forms that are still accepted. The file tests share a fixture with a scratch
 * directory and compare the file with `checkpoint_text`. They also make writes fail in several
 * ways, checking that the content already at the path survives and which message goes to standard
 * error.
 */
#include "checkpoint/checkpoint.h"

#include "worker_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(CheckpointText, SixLinesExactly) {
    EXPECT_EQ(checkpoint_text(120, 117, 3, {17, 64, 119}, 987),
              "iteration: 120\npass: 117\nfail: 3\nchecksum: 987\nfailed_sets: 3\n 17 64 119\n");
    // With no failed sets the sixth line is still there but empty, hence the two newlines at the
    // end.
    EXPECT_EQ(checkpoint_text(5, 5, 0, {}, 4294967295u),
              "iteration: 5\npass: 5\nfail: 0\nchecksum: 4294967295\nfailed_sets: 0\n\n");
}

// What the tool's estimate counts as a checkpoint's fixed bytes.
TEST(CheckpointText, LabelBytesAreAllButTheNumbers) {
    // Five numbers of one digit each: iteration, pass, fail, checksum and the count of failed
    // sets.
    EXPECT_EQ(checkpoint_text(0, 0, 0, {}, 0).size(), checkpoint_label_bytes() + 5);
    // The digits of 120, 117, 3, 987 and the count 3, then the list with the space before each
    // index. The newline that ends the list belongs to the label bytes.
    EXPECT_EQ(checkpoint_text(120, 117, 3, {17, 64, 119}, 987).size(),
              checkpoint_label_bytes() + 3 + 3 + 1 + 3 + 1 + std::string(" 17 64 119").size());
}

// Uses the largest 64-bit value and a checksum of 2^31, which would not survive a detour through
// signed types, and a list out of order, which must come back in the order written.
TEST(CheckpointRead, WhatTheWriterWritesReadsBackExactly) {
    std::vector<uint64_t> list = {0, 1, 18446744073709551615ull, 42};
    checkpoint_contents p = parse_checkpoint_text(checkpoint_text(18446744073709551615ull, 7, 4, list, 2147483648u));
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.iteration, 18446744073709551615ull);
    EXPECT_EQ(p.pass, 7u);
    EXPECT_EQ(p.fail, 4u);
    EXPECT_EQ(p.checksum, 2147483648u);
    EXPECT_EQ(p.failed, list);
    // The checksum line is reported on success too, so a caller can't take a non-empty `lines` for
    // an error.
    EXPECT_EQ(p.lines, std::vector<std::string>{"read checksum 2147483648 from checkpoint."});
}

const char* const read_checksum_0 = "read checksum 0 from checkpoint.";
const char* const read_checksum_9 = "read checksum 9 from checkpoint.";

std::string could_not_read(const char* key) {
    return std::string("ERROR: malformed checkpoint! could not read '") + key + "'";
}

// A number that cannot be read is noticed only at the next key: "iteration: x" is reported as a
// failure to read 'pass'. In the same way "checksum: x" first reports a checksum of 0 and then
// fails on 'failed_sets'. Keys must come in order and in exact case, and a list shorter than its
// count is an error that names both numbers.
TEST(CheckpointRead, MalformedFilesGiveTheirMessage) {
    struct row {
        const char* text;
        std::vector<std::string> lines;
    };
    const std::string only_read_2_of_3 = "ERROR: malformed checkpoint! only read '2' of '3' failed sets.";
    const row rows[] = {
        {"", {could_not_read("iteration")}},
        {"iteration:5\npass: 1\n", {could_not_read("iteration")}},  // key glued to its number
        {"iteration: x\npass: 1\nfail: 0\nchecksum: 9\nfailed_sets: 0\n\n", {could_not_read("pass")}},
        {"iteration: 1\npass: 1\nfail: x\nchecksum: 9\nfailed_sets: 0\n\n", {could_not_read("checksum")}},
        {"iteration: 1\npass: 1\nfail: 0\nchecksum: x\nfailed_sets: 0\n\n",
         {read_checksum_0, could_not_read("failed_sets")}},
        {"pass: 1\niteration: 1\n", {could_not_read("iteration")}},
        {"Iteration: 1\n", {could_not_read("iteration")}},
        {"iteration: 1\nPASS: 1\n", {could_not_read("pass")}},
        {"iteration: 1\npass: 1\nfail: 0\n", {could_not_read("checksum")}},
        {"iteration: 1\npass: 1\nfail: 0\nchecksum: 9\n", {read_checksum_9, could_not_read("failed_sets")}},
        {"iteration: 3\npass: 1\nfail: 3\nchecksum: 9\nfailed_sets: 3\n 4 5\n", {read_checksum_9, only_read_2_of_3}},
        {"iteration: 3\npass: 1\nfail: 3\nchecksum: 9\nfailed_sets: 3\n 4 5 x\n", {read_checksum_9, only_read_2_of_3}},
        // The last index met at end of file counts as a failed read.
        {"iteration: 3\npass: 1\nfail: 2\nchecksum: 9\nfailed_sets: 2\n 4 5",
         {read_checksum_9, "ERROR: malformed checkpoint! only read '1' of '2' failed sets."}},
        {"\x7f\x45\x4c\x46\x02\x01\x01\x00binary", {could_not_read("iteration")}},
    };
    for (const auto& r : rows) {
        checkpoint_contents p = parse_checkpoint_text(r.text);
        EXPECT_FALSE(p.ok) << r.text;
        EXPECT_EQ(p.lines, r.lines) << r.text;
    }
}

// Any whitespace separates the tokens, so carriage returns, tabs and several keys on one line are
// accepted. The count decides how many indices are read: with a count of 2, the list 4 5 6 7 gives
// 4 and 5, and a count that is no number reads as 0 and leaves the list empty.
TEST(CheckpointRead, LooseButAcceptedForms) {
    struct row {
        const char* text;
        std::vector<uint64_t> failed;
    };
    const row rows[] = {
        {"iteration: 1\npass: 1\nfail: 0\nchecksum: 9\nfailed_sets: 0", {}},  // nothing after the count
        {"iteration: 1\npass: 1\nfail: 0\nchecksum: 9\nfailed_sets: x\n 4 5\n", {}},  // count not a number: 0
        {"iteration: 1\npass: 1\nfail: 2\nchecksum: 9\nfailed_sets: 2\n 4 5 6 7\n", {4, 5}},  // extras ignored
        {"iteration: 1\r\npass: 1\r\nfail: 2\r\nchecksum: 9\r\nfailed_sets: 2\r\n 4\r\n\t5\r\n", {4, 5}},
        {"  iteration:   1 pass: 1 fail: 2\n\nchecksum: 9 failed_sets: 2 4\n5\n", {4, 5}},
    };
    for (const auto& r : rows) {
        checkpoint_contents p = parse_checkpoint_text(r.text);
        EXPECT_TRUE(p.ok) << r.text;
        EXPECT_EQ(p.failed, r.failed) << r.text;
        EXPECT_EQ(p.checksum, 9u);
    }
}

// The parser does not clear the caller's list: the 3 stays in front, and the count in the text
// covers only the indices read from it.
TEST(CheckpointRead, AppendsToTheGivenList) {
    std::istringstream in("iteration: 1\npass: 1\nfail: 1\nchecksum: 9\nfailed_sets: 1\n 8\n");
    uint64_t i = 0, p = 0, f = 0;
    uint32_t c = 0;
    std::vector<uint64_t> list = {3};
    std::vector<std::string> lines;
    ASSERT_TRUE(parse_checkpoint(in, i, p, f, list, c, lines));
    EXPECT_EQ(list, (std::vector<uint64_t>{3, 8}));
}

// The writer and reader on real files, in a scratch directory.
struct checkpoint_files : ::testing::Test {
    std::string directory, path;
    void SetUp() override {
        directory = make_scratch_directory("checkpoint");
        path = directory + "/kvt_checkpoint.txt";
    }
};

TEST_F(checkpoint_files, WriteThenReadRestoresExactly) {
    std::vector<uint64_t> list = {17, 64, 119};
    write_checkpoint(path, 120, 117, 3, list, 987);
    EXPECT_EQ(read_file(path), checkpoint_text(120, 117, 3, list, 987));
    // The text is built under the ".tmp" name and must not be left behind once the checkpoint is
    // in place.
    EXPECT_FALSE(file_exists(path + ".tmp"));
    uint64_t i = 0, p = 0, f = 0;
    uint32_t c = 0;
    std::vector<uint64_t> restored;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(read_checkpoint(path, i, p, f, &restored, c));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "read checksum 987 from checkpoint.\n");
    EXPECT_EQ(i, 120u);
    EXPECT_EQ(p, 117u);
    EXPECT_EQ(f, 3u);
    EXPECT_EQ(c, 987u);
    EXPECT_EQ(restored, list);
}

// A missing file returns false like a failed read, but silently, and that silence is what this
// test pins down.
TEST_F(checkpoint_files, MissingFileIsAFreshStartWithoutOutput) {
    uint64_t i = 0, p = 0, f = 0;
    uint32_t c = 0;
    std::vector<uint64_t> restored;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(read_checkpoint(path, i, p, f, &restored, c));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(checkpoint_files, FailedWriteKeepsThePreviousCheckpoint) {
    write_checkpoint(path, 10, 9, 1, {3}, 5);
    const std::string previous = read_file(path);
    // Writes past the first kilobyte of any file fail, as on a full device:
    // room for the error line, not for a checkpoint of a thousand indices.
    std::vector<uint64_t> list(1000, 123456789);
    struct rlimit saved;
    // Only the soft limit is lowered, so the process may raise it again afterwards without
    // privileges. A thousand indices of nine digits and a space take about 10000 bytes, far over
    // the 1024 allowed.
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    small.rlim_cur = 1024;
    // By default this signal ends the process when a write passes the limit; ignored, the write
    // fails with an error that the writer can report.
    signal(SIGXFSZ, SIG_IGN);
    for (bool synced : {true, false}) {
        testing::internal::CaptureStderr();
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        write_checkpoint(path, 20, 18, 1000, list, 6, synced);
        // Restored right after the call, since the limit holds for the whole process and would
        // also cut short what the test program itself writes.
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "APP: error writing checkpoint (writing checkpoint file)\n");
        EXPECT_EQ(read_file(path), previous);
        EXPECT_FALSE(file_exists(path + ".tmp"));
    }
}

// Whatever another writer left at the temporary name: the checkpoint is
// written into a file of its own, and what the name pointed at is untouched.
TEST_F(checkpoint_files, WhatLiesAtTheTemporaryNameIsNeverWrittenThrough) {
    // `plant` puts something at the temporary name, given the path of the user's file as the
    // victim. `victim_exists` says whether that file is created beforehand; if not, it must still
    // be missing afterwards, as writing through a dangling link would create it.
    struct row {
        const char* what;
        std::function<void(const std::string& temporary, const std::string& victim)> plant;
        bool victim_exists;
    };
    const row rows[] = {
        {"a link to another file", [](auto& t, auto& v) { ASSERT_EQ(symlink(v.c_str(), t.c_str()), 0); }, true},
        {"a link to a missing file", [](auto& t, auto& v) { ASSERT_EQ(symlink(v.c_str(), t.c_str()), 0); }, false},
        {"a hard link to another file", [](auto& t, auto& v) { ASSERT_EQ(link(v.c_str(), t.c_str()), 0); }, true},
        {"a link to a full device", [](auto& t, auto&) { ASSERT_EQ(symlink("/dev/full", t.c_str()), 0); }, false},
        {"a stale file, longer than the checkpoint",
         [](auto& t, auto&) { write_file(t, std::string(100000, 'x')); }, false},
        {"a stale read-only file", [](auto& t, auto&) { write_file(t, "old"); chmod(t.c_str(), 0400); }, false},
    };
    const std::vector<uint64_t> list = {17, 64, 119};
    const std::string notes = "the user's own notes\n";
    for (const row& r : rows) {
        for (bool synced : {true, false}) {
            // A new directory for each row and mode, because making a link fails when its name is
            // already taken.
            const std::string slot = make_scratch_directory("planted");
            const std::string checkpoint = slot + "/kvt_checkpoint.txt", victim = slot + "/notes.txt";
            if (r.victim_exists) write_file(victim, notes);
            r.plant(checkpoint + ".tmp", victim);
            testing::internal::CaptureStderr();
            write_checkpoint(checkpoint, 120, 117, 3, list, 987, synced);
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << r.what;
            EXPECT_EQ(read_file(checkpoint), checkpoint_text(120, 117, 3, list, 987)) << r.what;
            struct stat info;
            // `lstat` looks at the name itself, so a planted link that had been renamed into place
            // would show as a link and not as the file it points to.
            ASSERT_EQ(lstat(checkpoint.c_str(), &info), 0) << r.what;
            EXPECT_TRUE(S_ISREG(info.st_mode)) << r.what;
            // A count of 2 would mean that the checkpoint is still the same file as the user's
            // notes under a second name.
            EXPECT_EQ(info.st_nlink, 1u) << r.what;
            // Also finds a link whose target is missing, which a check that follows links would
            // report as absent.
            EXPECT_FALSE(lstat((checkpoint + ".tmp").c_str(), &info) == 0) << r.what;
            if (r.victim_exists)
                EXPECT_EQ(read_file(victim), notes) << r.what;
            else
                EXPECT_FALSE(file_exists(victim)) << r.what;
        }
    }
}

TEST_F(checkpoint_files, UnopenableTemporaryFileKeepsThePreviousCheckpoint) {
    write_checkpoint(path, 10, 9, 1, {3}, 5);
    const std::string previous = read_file(path);
    // A directory cannot be opened for writing as a file, so the failure comes at the opening step
    // and its message differs from that of a failed write or rename.
    ASSERT_EQ(mkdir((path + ".tmp").c_str(), 0755), 0);
    testing::internal::CaptureStderr();
    write_checkpoint(path, 20, 18, 2, {3, 15}, 6);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "APP: error writing checkpoint (opening checkpoint file)\n");
    EXPECT_EQ(read_file(path), previous);
}

TEST_F(checkpoint_files, FailedRenameKeepsWhatIsThere) {
    // A directory in place of the checkpoint cannot be replaced by a file.
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    // An entry inside keeps the directory from being empty and lets the test see that its contents
    // survive. The failed rename is reported with the same message as a failed write, and the
    // temporary file is removed.
    ASSERT_EQ(mkdir((path + "/keep").c_str(), 0755), 0);
    testing::internal::CaptureStderr();
    write_checkpoint(path, 20, 18, 2, {3, 15}, 6);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "APP: error writing checkpoint (writing checkpoint file)\n");
    EXPECT_TRUE(file_exists(path + "/keep"));
    EXPECT_FALSE(file_exists(path + ".tmp"));
}

}  // namespace
