// Hostile input: checkpoints, arguments and slot contents that no run of the
// program writes. Each is refused with its own line and status 1, or, where
// the program defines it, handled without a crash.
#include "checkpoint/checkpoint.h"
#include "driver/parse.h"
#include "ten_four.h"
#include "worker_process.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The key named is the one that could not be found, which is often not the one at fault: a bad
// value breaks the stream, and the parser notices when it looks for the next key.
std::string could_not_read(const char* key) {
    return std::string("ERROR: malformed checkpoint! could not read '") + key + "'";
}

// The count is printed as the parser holds it, in 32 bits, so a row with 4294967296 in its text
// expects 4294967295 here.
std::string only_read(uint64_t read, uint64_t count) {
    return "ERROR: malformed checkpoint! only read '" + std::to_string(read) + "' of '" + std::to_string(count) +
           "' failed sets.";
}

// Runs the parser on a string and returns the lines it reports. The counters and the checksum are
// dropped; ok must point to a bool, while failed may be null when the list is of no interest.
std::vector<std::string> parse_lines(const std::string& text, bool* ok, std::vector<uint64_t>* failed = nullptr) {
    std::istringstream in(text);
    uint64_t iteration = 0, pass = 0, fail = 0;
    uint32_t checksum = 0;
    std::vector<uint64_t> list;
    std::vector<std::string> lines;
    *ok = parse_checkpoint(in, iteration, pass, fail, list, checksum, lines);
    if (failed) *failed = list;
    return lines;
}

// A well-formed checkpoint cut off before its last key, so that a row can append a count and list
// of its own. Since the checksum is good, its line is reported before the complaint about the
// list.
const std::string keys_up_to_count = "iteration: 1\npass: 1\nfail: 0\nchecksum: 9\n";
const std::string read_checksum_9 = "read checksum 9 from checkpoint.";

TEST(HostileCheckpoint, HugeNumbersAndCountsAreRefusedWithTheirLine) {
    struct row {
        std::string text;
        std::vector<std::string> lines;
    };
    // Further cases worth tracing: 0x10 reads as 0 and leaves "x10" where the next key should be.
    // A count of 4294967296 breaks the stream, so none of the indices behind it is read, whereas
    // 4294967295 is a valid count and both are. The text with a zero byte is joined from
    // std::string pieces, because a plain literal would end at that byte.
    const row rows[] = {
        // An overflowing number fails its extraction: the next key is not read.
        {"iteration: 18446744073709551616\npass: 1\nfail: 0\nchecksum: 9\nfailed_sets: 0\n\n", {could_not_read("pass")}},
        {"iteration: 1\npass: 99999999999999999999999999\nfail: 0\nchecksum: 9\nfailed_sets: 0\n\n",
         {could_not_read("fail")}},
        {"iteration: 1\npass: 1\nfail: 18446744073709551616\nchecksum: 9\nfailed_sets: 0\n\n",
         {could_not_read("checksum")}},
        // The checksum saturates and is shown so.
        {"iteration: 1\npass: 1\nfail: 0\nchecksum: 4294967296\nfailed_sets: 0\n\n",
         {"read checksum 4294967295 from checkpoint.", could_not_read("failed_sets")}},
        // A huge count is not believed: the list grows only with what is there.
        {keys_up_to_count + "failed_sets: 4294967295\n 1 2\n", {read_checksum_9, only_read(2, 4294967295u)}},
        {keys_up_to_count + "failed_sets: 4294967296\n 1 2\n", {read_checksum_9, only_read(0, 4294967295u)}},
        {keys_up_to_count + "failed_sets: 1\n 18446744073709551616\n", {read_checksum_9, only_read(0, 1)}},
        {keys_up_to_count + "failed_sets: 3\n 1 -\n", {read_checksum_9, only_read(1, 3)}},
        {"iteration: 0x10\npass: 1\n", {could_not_read("pass")}},
        {"\xef\xbb\xbfiteration: 1\npass: 1\n", {could_not_read("iteration")}},  // a byte-order mark
        {std::string("iteration: 1") + '\0' + "pass: 1\nfail: 0\n", {could_not_read("pass")}},
        {std::string(1 << 20, 'a'), {could_not_read("iteration")}},
        {std::string(1 << 20, '\n'), {could_not_read("iteration")}},
        {"iteration: 1\npass: 1\nfail: 0\nchecksum: 9\nfailed_sets: 2\n 1\xff 2\n", {read_checksum_9, only_read(1, 2)}},
    };
    for (const auto& r : rows) {
        // Starts as the opposite of what is expected, so the check below depends on the parser's
        // answer.
        bool ok = true;
        // Two rows hold a mebibyte of text each, so a failure prints the first 80 characters only.
        EXPECT_EQ(parse_lines(r.text, &ok), r.lines) << r.text.substr(0, 80);
        EXPECT_FALSE(ok) << r.text.substr(0, 80);
    }
}

TEST(HostileCheckpoint, SignsAreTakenAsTheStreamTakesThem) {
    // Unsigned extraction accepts a sign: -1 is the largest value. The range
    // check of the set-up refuses what this lets through (see below).
    std::istringstream in("iteration: -1\npass: +5\nfail: 0\nchecksum: -1\nfailed_sets: 1\n -2\n");
    uint64_t iteration = 0, pass = 0, fail = 0;
    uint32_t checksum = 0;
    std::vector<uint64_t> list;
    std::vector<std::string> lines;
    ASSERT_TRUE(parse_checkpoint(in, iteration, pass, fail, list, checksum, lines));
    // The stream negates modulo the width of the type: -1 becomes 2^64 - 1, and the index -2 below
    // becomes 2^64 - 2.
    EXPECT_EQ(iteration, UINT64_MAX);
    EXPECT_EQ(pass, 5u);
    EXPECT_EQ(checksum, UINT32_MAX);
    EXPECT_EQ(list, std::vector<uint64_t>{UINT64_MAX - 1});
}

TEST(HostileCheckpoint, RandomBinaryGarbageIsRefusedUnderTheFirstKey) {
    // The seed is fixed and the standard defines the generator's output, so the round number
    // printed on a failure is enough to get the same bytes again.
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        // Between 1 and 4096 bytes, never empty.
        std::string garbage(1 + random() % 4096, '\0');
        for (char& c : garbage) c = char(random());
        bool ok = true;
        EXPECT_EQ(parse_lines(garbage, &ok), std::vector<std::string>{could_not_read("iteration")}) << round;
        EXPECT_FALSE(ok);
    }
}

TEST(HostileCheckpoint, GarbageAfterEachKeyOfAValidCheckpointGivesThatKeysSuccessorsLine) {
    // Garbage in place of each value in turn of a checkpoint the writer made.
    const std::string valid = checkpoint_text(120, 117, 3, {17, 64, 119}, 987);
    const char* const keys[] = {"iteration: ", "pass: ", "fail: ", "checksum: ", "failed_sets: "};
    // One entry per key, in the order of keys. A value that is no number at all leaves 0 in its
    // variable, hence the checksum line with 0; an overflowing one would leave the largest value
    // instead.
    const std::vector<std::vector<std::string>> expected = {
        {could_not_read("pass")},
        {could_not_read("fail")},
        {could_not_read("checksum")},
        {"read checksum 0 from checkpoint.", could_not_read("failed_sets")},
        {},  // a count that is no number reads as 0: accepted, empty list
    };
    for (size_t k = 0; k < std::size(keys); ++k) {
        std::string text = valid;
        size_t at = text.find(keys[k]) + std::strlen(keys[k]);
        // Only the value is replaced, up to but not including the end of its line, so the keys and
        // the line structure stay valid. For "iteration: 120" the value starts at offset 11 and
        // three characters go.
        text.replace(at, text.find('\n', at) - at, "\x01\x02\x80\xfe");
        bool ok = false;
        std::vector<uint64_t> failed;
        std::vector<std::string> lines = parse_lines(text, &ok, &failed);
        // The last key has no successor that could be missed, so this case is accepted. The intact
        // checksum line is still reported, which is why the empty entry of the table is not used.
        if (k == 4) {
            EXPECT_TRUE(ok);
            EXPECT_TRUE(failed.empty());
            EXPECT_EQ(lines, std::vector<std::string>{"read checksum 987 from checkpoint."});
        } else {
            EXPECT_FALSE(ok) << k;
            EXPECT_EQ(lines, expected[k]) << k;
        }
    }
}

TEST(HostileArguments, HugeAndBinaryTextGivesTheLineOrTheWrappedValue) {
    std::string error;
    uint64_t v64 = 0;
    uint32_t v32 = 0;
    ASSERT_TRUE(parse_decimal_u64("99999999999999999999", &v64, &error));
    ASSERT_TRUE(parse_decimal_u32("99999999999999999999", &v32, &error));
    // The text is 10^20 - 1. Five times 2^64 goes into 10^20 and leaves 7766279631452241920, so
    // the result is one less than that; the 32-bit value is the same number modulo 2^32.
    EXPECT_EQ(v64, 7766279631452241919u);
    EXPECT_EQ(v32, 1661992959u);
    // 10,000 digits: the value modulo the width, the same in both widths below 2^32.
    std::string digits(10000, '9');
    ASSERT_TRUE(parse_decimal_u64(digits.c_str(), &v64, &error));
    ASSERT_TRUE(parse_decimal_u32(digits.c_str(), &v32, &error));
    EXPECT_EQ(v64, UINT64_MAX);  // 10^10000 - 1 = -1 modulo 2^64, since 2^64 divides 10^10000
    EXPECT_EQ(v32, UINT32_MAX);
    std::mt19937_64 random(11);
    for (int round = 0; round < 1000; ++round) {
        std::string text(1 + random() % 60, '0');
        for (char& c : text) c = char('0' + random() % 10);
        ASSERT_TRUE(parse_decimal_u64(text.c_str(), &v64, &error));
        ASSERT_TRUE(parse_decimal_u32(text.c_str(), &v32, &error));
        // Since 2^32 divides 2^64, the narrow result must be the low half of the wide one, however
        // often either has wrapped on the way.
        EXPECT_EQ(v32, uint32_t(v64)) << text;
    }
    struct bad {
        std::string text;
        char character;
        size_t position;
    };
    // With several bad characters the last one is reported: "\x01\x02\xff" gives position 2, not
    // 0. The long rows put the bad character at either end of 100,000 digits. "\x7f" and "5" are
    // separate literals because the hexadecimal escape would otherwise take in the 5.
    const bad rows[] = {
        {"1/", '/', 1},  // the neighbours of the digits in ASCII
        {"1:", ':', 1},
        {"\x01\x02\xff", '\xff', 2},
        {"\x7f" "5", '\x7f', 0},
        {"x" + std::string(100000, '7'), 'x', 0},
        {std::string(100000, '7') + "\x80", '\x80', 100000},
    };
    for (const auto& r : rows) {
        for (bool wide : {true, false}) {
            bool ok = wide ? parse_decimal_u64(r.text.c_str(), &v64, &error)
                           : parse_decimal_u32(r.text.c_str(), &v32, &error);
            ASSERT_FALSE(ok);
            // Both widths give the same message, with the name of the 64-bit function in it, and
            // quote the text twice.
            EXPECT_EQ(error, std::string("ERROR in parse_uint64_t, unrecognized character in string: '") +
                                 r.character + "', from argument '" + r.text + "', string: '" + r.text +
                                 "', position: " + std::to_string(r.position));
        }
    }
}

// End to end: a slot prepared before the start, the exact lines of the
// program on standard error, the status, and no crash.
struct hostile_run {
    const char* what;
    std::vector<std::string> arguments;
    // Called with the slot's directory before the worker starts; null when the slot needs nothing
    // in it.
    std::function<void(const std::string&)> prepare;
    // The whole of the program's standard error. It is compared only for runs that are refused;
    // the one run that completes has its text put together in the loop.
    std::string stderr_text;
    int status;
};

std::function<void(const std::string&)> checkpoint_of(const std::string& text) {
    // The text is captured by value, because the caller's string is often a temporary that is gone
    // by the time the slot is prepared.
    return [text](const std::string& slot) { write_file(slot + "/kvt_checkpoint.txt", text); };
}

std::function<void(const std::string&)> directory_at(const char* name) {
    // Only the pointer is captured, so the name must outlive the function object; the callers pass
    // string literals.
    return [name](const std::string& slot) { mkdir((slot + "/" + name).c_str(), 0755); };
}

std::string random_bytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = char(random());
    return bytes;
}

// What the slot holds at the checkpoint's name: its text, or what else is there.
std::string checkpoint_state(const std::string& slot) {
    struct stat info;
    const std::string path = slot + "/kvt_checkpoint.txt";
    // lstat does not follow links, so a link at this name shows up as "(not a file)" even when it
    // leads to a regular file.
    if (lstat(path.c_str(), &info) != 0) return "(none)";
    if (!S_ISREG(info.st_mode)) return "(not a file)";
    return read_file(path);
}

TEST(HostileSlot, EveryRefusalWithItsLineAndStatus) {
    // A checkpoint that parses and passes the range check: one set done, and pass plus fail equal
    // to the iteration. It makes a run count as resumed, so that the refusal has to come from the
    // result file.
    const std::string valid = "iteration: 1\npass: 1\nfail: 0\nchecksum: 9\nfailed_sets: 0\n\n";
    const std::string no_op = "";
    // The bad character stands in front of 20,000 digits, and the message has to quote all of it
    // twice without cutting it short.
    const std::string long_argument = "x" + std::string(20000, '3');
    // The expected texts also fix the order of the start-up steps: echo of the arguments,
    // checkpoint, opening of the result file, first write to it. In the slice with iteration -1
    // the start is 1 + (2^64 - 1) = 2^64; summed in 64 bits it would wrap to 0 and pass the check
    // against 84 sets.
    const hostile_run cases[] = {
        {"checkpoint is a directory", {"10", "4"}, directory_at("kvt_checkpoint.txt"),
         echo_10_4 + could_not_read("iteration") + "\n", 1},
        {"checkpoint of binary garbage", {"10", "4"}, checkpoint_of(random_bytes(65536, 3)),
         echo_10_4 + could_not_read("iteration") + "\n", 1},
        {"overflowing iteration", {"10", "4"},
         checkpoint_of("iteration: 18446744073709551616\npass: 1\nfail: 0\nchecksum: 9\nfailed_sets: 0\n\n"),
         echo_10_4 + could_not_read("pass") + "\n", 1},
        {"pass not a number", {"10", "4"},
         checkpoint_of("iteration: 1\npass: many\nfail: 0\nchecksum: 9\nfailed_sets: 0\n\n"),
         echo_10_4 + could_not_read("fail") + "\n", 1},
        {"overflowing fail", {"10", "4"},
         checkpoint_of("iteration: 1\npass: 1\nfail: 1000000000000000000000\nchecksum: 9\nfailed_sets: 0\n\n"),
         echo_10_4 + could_not_read("checksum") + "\n", 1},
        {"overflowing checksum", {"10", "4"},
         checkpoint_of("iteration: 1\npass: 1\nfail: 0\nchecksum: 4294967296\nfailed_sets: 0\n\n"),
         echo_10_4 + "read checksum 4294967295 from checkpoint.\n" + could_not_read("failed_sets") + "\n", 1},
        {"huge count, two indices", {"10", "4"}, checkpoint_of(keys_up_to_count + "failed_sets: 4294967295\n 1 2\n"),
         echo_10_4 + read_checksum_9 + "\n" + only_read(2, 4294967295u) + "\n", 1},
        {"iteration -1 on a slice", {"10", "4", "1", "2"},
         checkpoint_of("iteration: -1\npass: 1\nfail: 0\nchecksum: 9\nfailed_sets: 0\n\n"),
         "argv[1]:       10, argv[2]:     4, argv[3]:         1, argv[4]:              2\n"
         "max_set_value: 10, subset_size: 4, starting_subset: 1, subsets_to_calculate: 2\n" +
             read_checksum_9 +
             "\nStarting from checkpoint on iteration 18446744073709551615, with 1 pass, 0 fail.\n"
             "starting subset [18446744073709551616] > total subsets [84]\nquitting.\n",
         1},
        {"result is a directory on a resumed run", {"10", "4"},
         [valid](const std::string& slot) {
             write_file(slot + "/kvt_checkpoint.txt", valid);
             // A directory cannot be opened for writing, so the run stops between the checksum
             // line and the "Starting from checkpoint" line, which is absent from the expected
             // text.
             mkdir((slot + "/failed_sets.txt").c_str(), 0755);
         },
         echo_10_4 + read_checksum_9 + "\nAPP: error opening output file for failed sets.\n", 1},
        // A link file as the client leaves in a slot, naming a path that cannot be created.
        {"result linked into a missing directory", {"10", "4"},
         [](const std::string& slot) {
             write_file(slot + "/failed_sets.txt", "<soft_link>missing/directory/failed_sets.txt</soft_link>\n");
         },
         echo_10_4 + "APP: error opening output file for failed sets.\n", 1},
        // Every line meant for the result file would be lost: the run ends at
        // its first line, before any set is evaluated.
        {"result cannot be written", {"10", "4"},
         [](const std::string& slot) { symlink("/dev/full", (slot + "/failed_sets.txt").c_str()); },
         echo_10_4 + "APP: error writing output file for failed sets.\n", 1},
        {"result cannot be written on a resumed run", {"10", "4"},
         [valid](const std::string& slot) {
             write_file(slot + "/kvt_checkpoint.txt", valid);
             // /dev/full can be opened but fails its writes with "no space left", so unlike the
             // run with a directory in this place, this one gets as far as the "Starting from
             // checkpoint" line.
             symlink("/dev/full", (slot + "/failed_sets.txt").c_str());
         },
         echo_10_4 + read_checksum_9 +
             "\nStarting from checkpoint on iteration 1, with 1 pass, 0 fail.\n"
             "APP: error writing output file for failed sets.\n",
         1},
        {"huge M wraps to a family too large", {"99999999999999999999", "4"}, nullptr,
         "Error number of sets does not fit in 64 bits. Quitting.\n", 1},
        {"huge count", {"10", "4", "0", "18446744073709551615"}, nullptr,
         "argv[1]:       10, argv[2]:     4, argv[3]:         0, argv[4]:              18446744073709551615\n"
         "max_set_value: 10, subset_size: 4, starting_subset: 0, subsets_to_calculate: 18446744073709551615\n"
         "starting subset [0] + subsets to calculate [18446744073709551615] > total subsets [84]\nquitting.\n",
         1},
        {"binary argument", {"10", "\x01\xfe"}, nullptr,
         "ERROR in parse_uint64_t, unrecognized character in string: '\xfe', from argument '\x01\xfe', string: "
         "'\x01\xfe', position: 1\n",
         1},
        {"long argument", {long_argument, "4"}, nullptr,
         "ERROR in parse_uint64_t, unrecognized character in string: 'x', from argument '" + long_argument +
             "', string: '" + long_argument + "', position: 0\n",
         1},
        // Checkpoints cannot be written: each failed write is reported, the run completes.
        {"temporary checkpoint name is a directory", {"10", "4"}, directory_at("kvt_checkpoint.txt.tmp"), "", 0},
    };
    std::vector<worker_run> runs(std::size(cases));
    std::vector<pid_t> pids;
    std::vector<std::string> planted_checkpoints;
    // Start every worker first and collect them in a second loop, so that they run side by side.
    // The three vectors share the index of the case.
    for (size_t i = 0; i < runs.size(); ++i) {
        runs[i].directory = make_scratch_directory("hostile");
        // Calling an empty std::function would throw, so cases without preparation are skipped.
        if (cases[i].prepare) cases[i].prepare(runs[i].directory);
        // Must be taken after the slot is prepared and before its worker starts; it is what a
        // refused run is compared with.
        planted_checkpoints.push_back(checkpoint_state(runs[i].directory));
        pids.push_back(start_worker(runs[i].directory, cases[i].arguments));
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        wait_worker(pids[i], runs[i]);
        const hostile_run& c = cases[i];
        // Tells a crash from a refusal: a worker killed by a signal has no exit status of its own.
        EXPECT_EQ(runs[i].signal, 0) << c.what;
        EXPECT_EQ(runs[i].status, c.status) << c.what;
        std::string text = program_stderr(runs[i].directory);
        // Every refusal comes before the first set: no checkpoint is written.
        if (c.status != 0) {
            EXPECT_EQ(checkpoint_state(runs[i].directory), planted_checkpoints[i]) << c.what;
        }
        // Only the case with a directory at the temporary name ends with 0. Family 10 4 has 55
        // failing sets, each followed by an attempt to write a checkpoint, so the error line
        // stands 55 times between the echo and the report.
        if (c.status == 0) {
            std::string failed_write = "APP: error writing checkpoint (opening checkpoint file)\n";
            std::string expected = echo_10_4;
            for (int k = 0; k < 55; ++k) expected += failed_write;  // one per failing set
            EXPECT_EQ(text, expected + report_10_4) << c.what;
            // The failed attempts must not leave a checkpoint under the final name either.
            EXPECT_FALSE(file_exists(runs[i].directory + "/kvt_checkpoint.txt"));
        } else {
            EXPECT_EQ(text, c.stderr_text) << c.what;
        }
        // The finish file begins with the exit status; one character is enough because the
        // statuses here are 0 and 1.
        EXPECT_EQ(read_file(runs[i].directory + "/boinc_finish_called").substr(0, 1), std::to_string(c.status))
            << c.what;
    }
}

// Links and stale files planted at the temporary checkpoint's name, pointing
// at the user's notes or at the result file: every checkpoint is written into
// a file of its own, the run completes with the report of a clean slot, and
// nothing that a name pointed at is changed.
TEST(HostileSlot, WhatLiesAtTheTemporaryCheckpointIsNeverWrittenThrough) {
    // The checkpoint a run of 10 4 writes after its first failing set, index 17.
    const std::string after_first_failure =
        "iteration: 18\npass: 17\nfail: 1\nchecksum: 47900864\nfailed_sets: 1\n 17\n";
    const std::string notes = "the user's own notes\n";
    // The result file as a run leaves it when stopped before its report: the two opening lines and
    // nothing after them.
    const std::string earlier_result = "max_set_value: 10, subset_size: 4\nperforming 84 set evaluations.<br>\n";
    struct planted {
        const char* what;
        // Whether the slot also gets a checkpoint and an earlier result file, so that the worker
        // continues at set 18 instead of starting at 0.
        bool resumed;
        // Null stands for the link by absolute path, which the start loop makes itself from the
        // slot's name.
        std::function<void(const std::string& slot)> plant;
    };
    // The targets are relative, and a relative link is resolved from the directory it lies in,
    // here the slot. In the fresh run the result file does not exist yet, so that link dangles
    // until the worker creates the file.
    auto link_to = [](const char* target) {
        return [target](const std::string& slot) {
            ASSERT_EQ(symlink(target, (slot + "/kvt_checkpoint.txt.tmp").c_str()), 0);
        };
    };
    const planted rows[] = {
        {"a link to the user's notes", false, link_to("notes.txt")},
        {"a link to the result file, fresh", false, link_to("failed_sets.txt")},
        {"a link to the result file, resumed", true, link_to("failed_sets.txt")},
        {"a link by absolute path to the result file", true, nullptr},
        {"a hard link to the user's notes", false,
         [](const std::string& slot) {
             // A hard link is the notes file itself under a second name. lstat sees a regular file
             // there, so refusing to follow links would not be enough: opening it for writing with
             // truncation would empty the notes.
             ASSERT_EQ(link((slot + "/notes.txt").c_str(), (slot + "/kvt_checkpoint.txt.tmp").c_str()), 0);
         }},
        {"a stale temporary file", true,
         [](const std::string& slot) { write_file(slot + "/kvt_checkpoint.txt.tmp", "iteration: 999\n"); }},
    };
    std::vector<worker_run> runs(std::size(rows));
    std::vector<pid_t> pids;
    for (size_t i = 0; i < runs.size(); ++i) {
        const std::string slot = runs[i].directory = make_scratch_directory("planted");
        // Written before anything is planted, since a hard link needs an existing file to point
        // at.
        write_file(slot + "/notes.txt", notes);
        // The two files belong together: the checkpoint says that 18 sets are done, 17 passed and
        // one failed, and the result file has its header but no report.
        if (rows[i].resumed) {
            write_file(slot + "/kvt_checkpoint.txt", after_first_failure);
            write_file(slot + "/failed_sets.txt", earlier_result);
        }
        if (rows[i].plant)
            rows[i].plant(slot);
        else
            ASSERT_EQ(symlink((slot + "/failed_sets.txt").c_str(), (slot + "/kvt_checkpoint.txt.tmp").c_str()), 0);
        pids.push_back(start_worker(slot, {"10", "4"}));
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        wait_worker(pids[i], runs[i]);
        const std::string& slot = runs[i].directory;
        const char* what = rows[i].what;
        EXPECT_EQ(runs[i].status, 0) << what;
        const std::string resume_lines = "read checksum 47900864 from checkpoint.\n"
                                         "Starting from checkpoint on iteration 18, with 17 pass, 1 fail.\n";
        EXPECT_EQ(program_stderr(slot), echo_10_4 + (rows[i].resumed ? resume_lines : "") + report_10_4) << what;
        // A resumed run appends: the earlier lines stay, the "performing" line comes a second time
        // and the header does not. If a checkpoint had been written through one of the links to
        // this file, its text would show up here.
        EXPECT_EQ(read_file(slot + "/failed_sets.txt"),
                  (rows[i].resumed ? earlier_result + "performing 84 set evaluations.<br>\n"
                                   : "max_set_value: 10, subset_size: 4\nperforming 84 set evaluations.<br>\n") +
                      report_10_4)
            << what;
        EXPECT_EQ(read_file(slot + "/notes.txt"), notes) << what;
        // Fresh and resumed runs must end on the same checkpoint: 29 passed and 55 failed make 84,
        // and the list holds 55 indices. It also has to be a regular file; had a planted link been
        // moved to this name, the state would read "(not a file)".
        EXPECT_EQ(checkpoint_state(slot),
                  checkpoint_text(84, 29, 55, {17, 20, 21, 22, 23, 24, 25, 26, 27, 31, 35, 37, 40, 41, 42, 43, 44,
                                               45, 46, 47, 48, 49, 50, 51, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62,
                                               63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79,
                                               80, 81, 82, 83},
                                  1335514356))
            << what;
        struct stat info;
        // Nothing may be left at the temporary name. lstat is needed because stat would also fail
        // on a dangling link and so miss one that is still there.
        EXPECT_NE(lstat((slot + "/kvt_checkpoint.txt.tmp").c_str(), &info), 0) << what;
    }
}

}  // namespace
