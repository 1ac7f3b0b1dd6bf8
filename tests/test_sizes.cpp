// Sizes on this host: every size the run computes for its memory is checked
// against this host's size_t (4 bytes on armhf), and memory that cannot be
// had ends the run with its line. The largest families' values in process,
// then the largest bitmap end to end and a run that cannot have its bitmap.
#include "worker_process.h"

#include "process/run_state.h"
#include "sets/sum_bitmap.h"
#include "sets/wide_uint.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

constexpr bool host_is_32_bit = sizeof(size_t) == 4;
constexpr uint64_t refused = 0;

// The bitmap and the set: words plus 4 slack words, in bytes.
TEST(SizesOnThisHost, WordsWithTheirSlack) {
    struct row {
        const char* what;
        uint64_t words;
        uint64_t bytes_32, bytes_64;  // refused: the size cannot be addressed
    };
    const row rows[] = {
        {"a set of 2", 2, 24, 24},
        {"the largest set whose totals fit (92681 92681)", 92681, 370740, 370740},
        {"the largest bitmap (2147483648 2: S = 2^32 - 1)", uint64_t(1) << 27, 536870928, 536870928},
        {"the last size a 32-bit size_t holds", (uint64_t(1) << 30) - 5, 4294967292, 4294967292},
        {"one word more: 2^32 bytes", (uint64_t(1) << 30) - 4, refused, 4294967296},
        {"N = 2^32 - 1 words, which wraps 32 bits", UINT32_MAX, refused, 17179869196},
        {"the last size a 64-bit size_t holds", (uint64_t(1) << 62) - 5, refused, 18446744073709551612u},
        {"one word more: 2^64 bytes", (uint64_t(1) << 62) - 4, refused, refused},
        {"words + 4 wraps 64 bits", UINT64_MAX - 1, refused, refused},
    };
    for (const row& r : rows) {
        const uint64_t expected = host_is_32_bit ? r.bytes_32 : r.bytes_64;
        size_t bytes = 7;
        EXPECT_EQ(words_with_slack_bytes(r.words, &bytes), expected != refused) << r.what;
        if (expected != refused) {
            EXPECT_EQ(uint64_t(bytes), expected) << r.what;
        }
    }
}

// The largest families whose totals fit in 32 bits have a 2^27-word bitmap,
// which every host can address; one past them is refused before sizing.
TEST(SizesOnThisHost, LargestFamiliesHaveTheLargestBitmap) {
    struct row {
        uint32_t m, n;
        uint64_t total;
    };
    const row rows[] = {
        {2147483648u, 2, 4294967295u},
        {1431655766u, 3, 4294967295u},
        {92681, 92681, 4294930221u},
    };
    for (const row& r : rows) {
        ASSERT_EQ(largest_total(r.m, r.n), r.total) << r.m << " " << r.n;
        const uint32_t length = sums_length_for_total(r.total);
        size_t bytes = 0;
        ASSERT_TRUE(words_with_slack_bytes(length, &bytes)) << r.m << " " << r.n;
        EXPECT_EQ(uint64_t(bytes), (uint64_t(length) + 4) * 4);
        EXPECT_LE(length, uint32_t(1) << 27);
    }
    EXPECT_EQ(largest_total(2147483649u, 2), (uint64_t(1) << 32) + 1);  // the worker refuses it
}

// The failing list: its entries' bytes must be addressable and within what
// the list type holds here (2^28 - 1 indices with a 32-bit size_t).
TEST(SizesOnThisHost, FailingListEntries) {
    struct row {
        uint64_t entries;
        bool on_32, on_64;
    };
    const row rows[] = {
        {0, true, true},
        {1, true, true},
        {(uint64_t(1) << 28) - 1, true, true},
        {uint64_t(1) << 28, false, true},
        {uint64_t(1) << 29, false, true},
        {(uint64_t(1) << 60) - 1, false, true},
        {uint64_t(1) << 60, false, false},
        {UINT64_MAX, false, false},
    };
    for (const row& r : rows)
        EXPECT_EQ(failing_list_can_hold(r.entries), host_is_32_bit ? r.on_32 : r.on_64) << r.entries;
}

// Sums of two 64-bit values, exact, as the range checks form them: built in
// on 64-bit hosts, a struct on 32-bit ones.
TEST(SizesOnThisHost, WideSumsAcrossTwoToTheSixtyFour) {
    auto text = decimal_text;
    struct row {
        uint64_t a, b;
        const char* sum;
        bool above_64_bits;
    };
    const row rows[] = {
        {0, 0, "0", false},
        {UINT64_MAX, 0, "18446744073709551615", false},
        {UINT64_MAX, 1, "18446744073709551616", true},
        {UINT64_MAX, UINT64_MAX, "36893488147419103230", true},
        {uint64_t(1) << 63, uint64_t(1) << 63, "18446744073709551616", true},
        {10000000000000000000u, 9999999999999999999u, "19999999999999999999", true},
    };
    for (const row& r : rows) {
        const wide_uint sum = wide_uint(r.a) + r.b;
        EXPECT_EQ(text(sum), r.sum);
        EXPECT_EQ(sum > UINT64_MAX, r.above_64_bits) << r.sum;
        EXPECT_EQ(sum - r.b == r.a, true) << r.sum;
        EXPECT_EQ(uint64_t(sum), uint64_t(r.a + r.b)) << r.sum;
        EXPECT_TRUE(wide_uint(r.a) <= sum && !(sum < r.b)) << r.sum;
    }
}

// The last two sets of the family with the largest totals: a bitmap of 2^27
// words (512 MiB), the last set's total 2^32 - 1 on its top bit. The
// checksum was worked out apart from both engines, from the sets' three
// sums and the fold's rule for runs of zero words. (Most of the run is the
// placing of the first set, which steps through 2^31 candidates.)
TEST(LargestBitmap, RunsToTheRightAnswer) {
    worker_run run = run_worker({"2147483648", "2", "2147483645", "2"}, "largest");
    ASSERT_EQ(run.status, 0) << program_stderr(run.directory);
    EXPECT_EQ(read_file(run.directory + "/failed_sets.txt"),
              "max_set_value: 2147483648, subset_size: 2\n"
              "performing 2 set evaluations.<br>\n"
              "<checksum>3489660927</checksum>\n"
              "<uint32_max>4294967295</uint32_max>\n"
              "<failed_subsets></failed_subsets>\n"
              "<extra_info>\n"
              "expected to compute 2 sets\n"
              "2 total sets, 2 sets passed, 0 sets failed, 1 success rate.\n"
              "</extra_info>\n");
}

// A worker with only `mib` MiB of address space left to it at start, as on
// a small board (see address_space_limit.cpp).
worker_run run_with_memory_left(const std::vector<std::string>& unit, int mib) {
    const std::string preload = QUORVEX_ADDRESS_SPACE_LIMIT;
    // Emulated, the preload is for the guest's loader only, not qemu's.
    const bool emulated = !emulated_command({}).empty();
    const char* variable = emulated ? "QEMU_SET_ENV" : "LD_PRELOAD";
    const std::string value = emulated ? "LD_PRELOAD=" + preload : preload;
    // A sanitized worker must take a library preloaded ahead of its runtime.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asan_before = asan ? asan : "";
    setenv("ASAN_OPTIONS", (asan_before + ":verify_asan_link_order=0").c_str(), 1);
    setenv("QUORVEX_MEMORY_LEFT_MIB", std::to_string(mib).c_str(), 1);
    setenv(variable, value.c_str(), 1);
    worker_run run = run_worker(unit, "memory");
    unsetenv(variable);
    unsetenv("QUORVEX_MEMORY_LEFT_MIB");
    if (asan) setenv("ASAN_OPTIONS", asan_before.c_str(), 1);
    else unsetenv("ASAN_OPTIONS");
    return run;
}

// The same family's first sets with 256 MiB left: its bitmap cannot be had, and the run
// ends with the line and status 1 once its result file has the set-up's
// lines; with 256 MiB a family of a few words still runs.
TEST(LargestBitmap, MemoryThatCannotBeHadEndsWithItsLine) {
    worker_run refused_run = run_with_memory_left({"2147483648", "2", "0", "2"}, 256);
    EXPECT_EQ(refused_run.status, 1);
    EXPECT_EQ(program_stderr(refused_run.directory),
              "argv[1]:       2147483648, argv[2]:     2, argv[3]:         0, argv[4]:              2\n"
              "max_set_value: 2147483648, subset_size: 2, starting_subset: 0, subsets_to_calculate: 2\n"
              "Error out of memory. Quitting.\n");
    EXPECT_EQ(read_file(refused_run.directory + "/failed_sets.txt"),
              "max_set_value: 2147483648, subset_size: 2\nperforming 2 set evaluations.<br>\n");
    EXPECT_EQ(read_file(refused_run.directory + "/boinc_finish_called").substr(0, 1), "1");

    worker_run small = run_with_memory_left({"10", "4"}, 256);
    EXPECT_EQ(small.status, 0) << program_stderr(small.directory);
    EXPECT_NE(read_file(small.directory + "/failed_sets.txt").find("<checksum>1335514356</checksum>"),
              std::string::npos);
}

}  // namespace
