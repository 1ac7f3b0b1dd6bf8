/*
 * Checks the subset-sum bitmap, the checksum folded from it, the coverage verdict and the
 * reference batch loop against worked values and brute force. The bitmap is process-wide state:
 * bitmap_fixture has to size and attach it before generate_sums fills it, and all_sums_present
 * then judges whatever the last generate_sums left there. Sum s sits in bit (s - 1) % 32 of word
 * length - 1 - (s - 1) / 32, so the smallest sums are in the last word. A set with largest value m
 * passes when each sum from m to total - m is present, and an empty range passes.
 */
#include "sets/checksum.h"
#include "sets/engine.h"
#include "sets/enumeration.h"
#include "sets/sum_bitmap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <set>
#include <vector>

namespace {

using words_t = std::vector<uint32_t>;

// Owns the process-wide bitmap for one family, as the run set-up sizes it.
struct bitmap_fixture {
    words_t storage;
    bitmap_fixture(uint32_t m, uint32_t n) {
        // The length follows from the largest total of the family, not of one set: 33 3 reaches 31
        // + 32 + 33 = 96 and gets 4 words. Four spare words follow the bitmap, and bitmap() leaves
        // them out.
        max_sums_length = sums_length_for_total(largest_total(m, n));
        storage.assign(max_sums_length + 4, 0);
        sums = storage.data();
    }
    // The global pointer must not outlive the storage. Only one fixture may be alive at a time,
    // since each one overwrites the same globals.
    ~bitmap_fixture() { sums = nullptr; }
    words_t bitmap() const { return words_t(storage.begin(), storage.begin() + max_sums_length); }
};

struct example {
    uint32_t m, n;
    words_t set;
    uint32_t length;
    words_t words;
    uint32_t total;
    bool passes;
    uint32_t checksum;
};

TEST(SumBitmap, WorkedExamples) {
    words_t fifteen;
    for (uint32_t v = 1; v <= 15; ++v) fifteen.push_back(v);
    fifteen.push_back(40);
    words_t wide(17, 0);
    for (int i = 12; i < 17; ++i) wide[i] = 0xFFFFFFFF;
    // For 1, 2, 33 the sums 33 to 36 fill four bits of the third word and 1 to 3 three bits of the
    // last. The words are folded from first to last, giving 1, 2, 0x12 and 0x1A. Its range 33 to 3
    // is empty, so it passes.
    const example examples[] = {
        {4, 3, {1, 2, 4}, 1, {0x0000007F}, 7, true, 0x80},
        {33, 3, {1, 2, 33}, 4, {0, 0, 0x0000000F, 0x00000007}, 36, true, 0x1A},
        {32, 4, {9, 10, 30, 32}, 4, {0, 0x000100C0, 0x200503C0, 0xA0040300}, 81, false, 0xC00A0784},
        {40, 16, fifteen, 17, wide, 160, true, 0x00000007},
    };
    for (const auto& e : examples) {
        bitmap_fixture bitmap(e.m, e.n);
        ASSERT_EQ(max_sums_length, e.length);
        uint32_t sum = 0;
        uint32_t total = generate_sums(e.set.data(), e.n, &sum, max_sums_length);
        EXPECT_EQ(total, e.total);
        EXPECT_EQ(bitmap.bitmap(), e.words);
        EXPECT_EQ(sum, e.checksum);
        uint32_t largest = e.set.back();
        EXPECT_EQ(all_sums_present(largest, total - largest), e.passes);
    }
}

TEST(SumBitmap, RebuildLeavesNoTraceOfALargerSet) {
    bitmap_fixture bitmap(40, 4);
    words_t big = {30, 35, 38, 40}, small = {1, 2, 3, 40};
    uint32_t alone = 0;
    // The fresh storage is all zero, so this first build shows the small set's bitmap with nothing
    // before it.
    generate_sums(small.data(), 4, &alone, max_sums_length);
    words_t expected = bitmap.bitmap();
    uint32_t sum = 0;
    generate_sums(big.data(), 4, &sum, max_sums_length);
    generate_sums(small.data(), 4, &sum, max_sums_length);
    EXPECT_EQ(bitmap.bitmap(), expected);
}

TEST(Checksum, FoldAtItsCarryBoundary) {
    struct row {
        uint32_t before, word, after;
    };
    // With t = before + word + 1 taken beyond 32 bits, a result below 2^32 stays as it is, and a
    // carry takes one off the low word. So 5 + 0xFFFFFFFF + 1 leaves 5, then 4, and t = 2^32 wraps
    // to 0xFFFFFFFF.
    const row rows[] = {
        {0xFFFFFF80, 0x7F, 0xFFFFFFFF},  // t = 2^32 exactly
        {0xFFFFFF7F, 0x7F, 0xFFFFFFFF},  // t = 2^32 - 1
        {0xFFFFFFFF, 0x7F, 0x7E},
        {0xFFFFFFFF, 0, 0xFFFFFFFF},
        {0, 0xFFFFFFFF, 0xFFFFFFFF},
        {0, 0, 1},
        {5, 0xFFFFFFFF, 4},
        {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFE},
    };
    for (const auto& r : rows) EXPECT_EQ(fold_word(r.before, r.word), r.after) << std::hex << r.before;
}

// Brute force: every subset sum, then the coverage verdict by definition.
std::set<uint32_t> subset_sums(const words_t& set) {
    std::set<uint32_t> found;
    // Starting at mask 1 leaves out the empty subset, whose sum 0 has no bit. The shift needs
    // fewer than 32 values, and the random test uses at most 12.
    for (uint32_t mask = 1; mask < (1u << set.size()); ++mask) {
        uint32_t s = 0;
        for (size_t i = 0; i < set.size(); ++i)
            if (mask & (1u << i)) s += set[i];
        found.insert(s);
    }
    return found;
}

TEST(SumBitmap, AgreesWithBruteForceOnRandomSets) {
    std::mt19937 random(12345);
    for (int trial = 0; trial < 3000; ++trial) {
        uint32_t m = 2 + random() % 150;
        // The modulus keeps n from 2 to the smaller of m and 12. For m = 2 it is 1, so n is 2.
        uint32_t n = 2 + random() % std::min<uint32_t>(m - 1, 11);
        // The largest value is always m, so only the other n - 1 values are chosen, from m - 1.
        uint64_t total_sets = n_choose_k(m - 1, n - 1);
        words_t set(n + 4, 0);
        generate_ith_subset(random() % total_sets, set.data(), n, m);
        set.resize(n);
        bitmap_fixture bitmap(m, n);
        uint32_t sum = 0;
        uint32_t total = generate_sums(set.data(), n, &sum, max_sums_length);
        std::set<uint32_t> expected = subset_sums(set);
        words_t words = bitmap.bitmap();
        // The loop goes past the set's total to the end of the bitmap, so stray bits above the
        // total are caught too.
        for (uint32_t s = 1; s <= 32 * max_sums_length; ++s) {
            bool bit = words[max_sums_length - 1 - (s - 1) / 32] >> ((s - 1) % 32) & 1;
            ASSERT_EQ(bit, expected.count(s) == 1) << "sum " << s;
        }
        bool covered = true;
        for (uint32_t s = m; s + m <= total; ++s) covered = covered && expected.count(s);
        ASSERT_EQ(all_sums_present(m, total - m), covered);
        ASSERT_EQ(sum, fold_words(0, words.data(), max_sums_length));
    }
}

TEST(Coverage, RangeEndsOnWordBoundaries) {
    // One word of 96 sums as three words; clear one sum at a time.
    const uint32_t length = 3;
    for (uint32_t low = 1; low <= 96; ++low) {
        for (uint32_t high = low; high <= 96; high += 7) {
            words_t words(length + 4, 0);
            for (uint32_t w = 0; w < length; ++w) words[w] = 0xFFFFFFFF;
            ASSERT_TRUE(all_sums_present_in(words.data(), length, low, high));
            for (uint32_t missing : {low, (low + high) / 2, high}) {
                words_t holed = words;
                holed[length - 1 - (missing - 1) / 32] &= ~(1u << ((missing - 1) % 32));
                ASSERT_FALSE(all_sums_present_in(holed.data(), length, low, high)) << low << " " << high;
            }
            // Sum low - 1 lies just outside the range, and losing it must not change the verdict.
            // For low = 1 there is no such sum.
            if (low > 1) {
                words_t outside = words;
                outside[length - 1 - (low - 2) / 32] &= ~(1u << ((low - 2) % 32));
                ASSERT_TRUE(all_sums_present_in(outside.data(), length, low, high));
            }
        }
    }
    words_t none(length + 4, 0);
    EXPECT_TRUE(all_sums_present_in(none.data(), length, 10, 9)) << "empty range";
}

TEST(ReferenceBatch, StopsAfterTheFirstFailureAndAtTheLimit) {
    // 10 4: index 17 is the first failing set.
    bitmap_fixture bitmap(10, 4);
    words_t set(8, 0);
    fill_first_set(set.data(), 4, 10);
    uint32_t sum = 0;
    batch_result first = evaluate_batch_reference(set.data(), 4, 10, 1000, &sum);
    // Sets 0 to 17 make 18 evaluations, the failing one included. The set is then already moved on
    // to index 18, so the next call goes on from there without repeating the failure.
    EXPECT_EQ(first.evaluated, 18u);
    EXPECT_TRUE(first.last_failed);
    words_t expected(8, 0);
    generate_ith_subset(18, expected.data(), 4, 10);
    EXPECT_EQ(set, expected);
    batch_result limited = evaluate_batch_reference(set.data(), 4, 10, 1, &sum);
    EXPECT_EQ(limited.evaluated, 1u);
    // Index 83 is the last of the 84 sets, 7 8 9 10. Stepping past it leaves a first value above
    // 7, and a batch that begins in that state evaluates nothing.
    generate_ith_subset(83, set.data(), 4, 10);
    batch_result last = evaluate_batch_reference(set.data(), 4, 10, 1000, &sum);
    EXPECT_EQ(last.evaluated, 1u);
    EXPECT_GT(set[0], 7u) << "end state";
    EXPECT_EQ(evaluate_batch_reference(set.data(), 4, 10, 1000, &sum).evaluated, 0u);
}

}  // namespace
