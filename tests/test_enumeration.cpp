/*
 * Checks the numbering of a family of sets: the n-element subsets of 1..m that contain m, kept
 * ascending with m last and ordered lexicographically. The binomials are checked against a table
 * and Pascal's triangle, since the tests below take n_choose_k(m - 1, n - 1) as the size of a
 * family. The helpers ith and next wrap the two enumeration calls in vectors, and the tests play
 * them against each other: a set reached by stepping must equal the one built from its index, up
 * to the end state one past the last set.
 */
#include "sets/enumeration.h"
#include "sets/engine_fast/common.inc"
#include "sets/family.h"
#include "sets/wide_uint.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using set_t = std::vector<uint32_t>;

// Builds one row of the triangle in place and caps the result at UINT64_MAX, the value n_choose_k
// is expected to give when the binomial does not fit. For 4 choose 2 the row goes 1,0,0 then 1,1,0
// then 1,2,1 then 1,3,3 then 1,4,6.
uint64_t exact_binomial(uint32_t n, uint32_t k) {
    // Pascal's triangle in 128 bits, independent of the product rule.
    std::vector<wide_uint> row(k + 1, 0);
    row[0] = 1;
    // j runs downwards so that row[j - 1] still holds the previous row's value; upwards, it would
    // already have been updated for this i.
    for (uint32_t i = 1; i <= n; ++i)
        for (uint32_t j = std::min(i, k); j >= 1; --j) row[j] += row[j - 1];
    return row[k] > UINT64_MAX ? UINT64_MAX : uint64_t(row[k]);
}

TEST(NChooseK, SpecialAndLargeValues) {
    struct row {
        uint32_t n, k;
        uint64_t value;
        bool fits;
    };
    // 67 choose 33 still fits 64 bits and 68 choose 34 does not. The value in rows that do not fit
    // is never read.
    const row rows[] = {
        {4, 2, 6, true},
        {9, 3, 84, true},
        {0, 0, 1, true},
        {5, 0, 1, true},
        {5, 5, 1, true},
        {5, 1, 5, true},
        {3, 4, 0, true},  // k > n
        {63, 29, 759510004936100355ull, true},  // the running product in 64 bits wraps here
        {65, 32, 3609714217008132870ull, true},  // (66, 33) family
        {66, 33, 7219428434016265740ull, true},
        {67, 33, 14226520737620288370ull, true},
        {68, 34, 0, false},
        {4294967295u, 1, 4294967295u, true},
        {4294967295u, 4294967294u, 4294967295u, true},
        {4294967295u, 3, 0, false},
        {100, 50, 0, false},
    };
    for (const auto& r : rows) {
        // A marker no fitting row expects, so that a write on the overflow path shows up below.
        uint64_t value = 12345;
        bool fits = n_choose_k_fits(r.n, r.k, &value);
        EXPECT_EQ(fits, r.fits) << r.n << " choose " << r.k;
        if (r.fits) {
            EXPECT_EQ(value, r.value) << r.n << " choose " << r.k;
            EXPECT_EQ(n_choose_k(r.n, r.k), r.value);
        } else {
            EXPECT_EQ(value, 12345u) << "left untouched";
            EXPECT_EQ(n_choose_k(r.n, r.k), UINT64_MAX);
        }
    }
}

// Rows up to 70 pass the point where the middle binomials outgrow 64 bits, so capped results are
// compared as well as exact ones.
TEST(NChooseK, AgreesWithPascalsTriangle) {
    for (uint32_t n = 0; n <= 70; ++n)
        for (uint32_t k = 0; k <= n; ++k) ASSERT_EQ(n_choose_k(n, k), exact_binomial(n, k)) << n << " " << k;
}

// The buffer has four zero words past the n elements, as the other callers here provide; they are
// cut off so that comparisons see the elements alone.
set_t ith(uint64_t index, uint32_t n, uint32_t m) {
    set_t set(n + 4, 0);
    generate_ith_subset(index, set.data(), n, m);
    set.resize(n);
    return set;
}

// Takes the set by value, because the step works in place and callers go on using their own copy.
set_t next(set_t set, uint32_t m) {
    uint32_t n = uint32_t(set.size());
    set.resize(n + 4, 0);
    generate_next_subset(set.data(), n, m);
    set.resize(n);
    return set;
}

TEST(Enumeration, FamilyOfFiveAndThree) {
    const set_t rows[] = {{1, 2, 5}, {1, 3, 5}, {1, 4, 5}, {2, 3, 5}, {2, 4, 5}, {3, 4, 5}};
    for (uint64_t i = 0; i < 6; ++i) {
        EXPECT_EQ(ith(i, 3, 5), rows[i]) << i;
        // After the last set comes the end state: the elements before the last run consecutively
        // from m - n + 2 up to m, and m follows again. Here that is 4, 5, then 5.
        set_t expected_next = i + 1 < 6 ? rows[i + 1] : set_t{4, 5, 5};
        EXPECT_EQ(next(rows[i], 5), expected_next) << i;
    }
    set_t first(3 + 4, 0);
    fill_first_set(first.data(), 3, 5);
    EXPECT_EQ(set_t(first.begin(), first.begin() + 3), rows[0]);
}

TEST(Enumeration, SmallAndDegenerateFamilies) {
    EXPECT_EQ(ith(0, 1, 7), set_t{7});
    EXPECT_EQ(ith(0, 2, 7), (set_t{1, 7}));
    EXPECT_EQ(ith(5, 2, 7), (set_t{6, 7}));
    EXPECT_EQ(next(set_t{6, 7}, 7), (set_t{7, 7}));
    EXPECT_EQ(ith(0, 4, 4), (set_t{1, 2, 3, 4}));
    EXPECT_EQ(next(set_t{1, 2, 3, 4}, 4), (set_t{2, 3, 4, 4}));
}

// Each index equals the size of its family, the first one out of range: 4 choose 2 is 6, 9 choose
// 3 is 84 and 3 choose 3 is 1.
TEST(Enumeration, IndexPastTheFamilyGivesTheEndState) {
    EXPECT_EQ(ith(6, 3, 5), (set_t{4, 5, 5}));
    EXPECT_EQ(ith(84, 4, 10), (set_t{8, 9, 10, 10}));
    EXPECT_EQ(ith(1, 4, 4), (set_t{2, 3, 4, 4}));
}

TEST(Enumeration, IndicesAroundTwoToThe32) {
    // 2^32 - 1, so the next index no longer fits 32 bits. Between the two sets only the element
    // just below m moves, from 37 to 38.
    const uint64_t index = 4294967295ull;
    set_t before = {1, 2, 3, 5, 7, 9, 10, 12, 13, 14, 15, 18, 21, 22, 31, 32, 35, 36, 37, 40};
    set_t after = before;
    after[18] = 38;
    EXPECT_EQ(ith(index, 20, 40), before);
    EXPECT_EQ(ith(index + 1, 20, 40), after);
    EXPECT_EQ(next(before, 40), after);
    set_t last;
    for (uint32_t v = 21; v <= 40; ++v) last.push_back(v);
    EXPECT_EQ(ith(n_choose_k(39, 19) - 1, 20, 40), last);
}

TEST(Enumeration, SteppingAgreesWithUnrankingOverWholeFamilies) {
    for (uint32_t m = 2; m <= 14; ++m) {
        for (uint32_t n = 2; n <= m; ++n) {
            uint64_t total = n_choose_k(m - 1, n - 1);
            set_t current = ith(0, n, m);
            for (uint64_t i = 0; i < total; ++i) {
                ASSERT_EQ(current, ith(i, n, m)) << m << " " << n << " index " << i;
                // Strict order holds for real sets only; the end state repeats m, so it is checked
                // after the loop instead.
                for (uint32_t p = 0; p + 1 < n; ++p) ASSERT_LT(current[p], current[p + 1]);
                current = next(current, m);
            }
            // A real set starts at m - n + 1 at most, which leaves just enough room for the rest
            // up to m. A larger first element therefore marks the end state.
            ASSERT_GT(current[0], m - n + 1) << "end state for " << m << " " << n;
            ASSERT_EQ(current, ith(total, n, m));
        }
    }
}

// The fast engine's copy of the successor (step_set, portable build) against
// generate_next_subset, through every set of small families and into the
// end state; the position it returns is the lowest one that changed.
TEST(Enumeration, FastEnginesSuccessorStepsAsTheEnumeration) {
    for (uint32_t m = 2; m <= 13; ++m) {
        for (uint32_t n = 2; n <= m; ++n) {
            const uint64_t total = n_choose_k(m - 1, n - 1);
            set_t reference = ith(0, n, m), fast = reference;
            for (uint64_t i = 0; i < total; ++i) {
                // step_set changes its argument in place, so the old elements are kept to check
                // which positions moved.
                const set_t before = fast;
                reference = next(reference, m);
                const uint32_t changed = fast_scalar::step_set(fast.data(), n, m);
                ASSERT_EQ(fast, reference) << m << " " << n << " index " << i;
                // The last element is m in every set and in the end state, so the lowest changed
                // position lies before it.
                ASSERT_LT(changed, n - 1) << m << " " << n << " index " << i;
                for (uint32_t p = 0; p < changed; ++p) ASSERT_EQ(fast[p], before[p]);
                ASSERT_NE(fast[changed], before[changed]) << m << " " << n << " index " << i;
            }
        }
    }
}

TEST(Enumeration, LargeFamiliesUnrankAndStepConsistently) {
    // Slices of families with more than 2^63 sets, around carries of every depth.
    for (uint32_t m : {64u, 66u}) {
        uint32_t n = m / 2;
        uint64_t total = n_choose_k(m - 1, n - 1);
        // Three slices of 40 sets: from the first set, across the middle, and up to the very last
        // set.
        for (uint64_t start : {uint64_t(0), total / 2 - 3, total - 40}) {
            set_t current = ith(start, n, m);
            for (uint64_t i = start; i < start + 40 && i < total; ++i) {
                ASSERT_EQ(current, ith(i, n, m)) << m << " index " << i;
                current = next(current, m);
            }
        }
    }
}

// The limits both programs refuse families by, at each boundary.
TEST(FamilyLimits, EachLimitAtItsBoundary) {
    struct limit_case {
        uint32_t m, n;
        bool m_below_n, n_below_2, count_fits, totals_fit;
        uint64_t count, largest_total;  // when they fit
    };
    // The count is m - 1 choose n - 1 and the largest total is the sum of the n highest values:
    // for (10, 4), 84 sets and 10 + 9 + 8 + 7 = 34. Totals must stay within 2^32 - 1, which the
    // family with m = 1431655766 and n = 3 meets exactly.
    const limit_case cases[] = {
        {10, 4, false, false, true, true, 84, 34},
        {10, 10, false, false, true, true, 1, 55},
        {2, 2, false, false, true, true, 1, 3},
        {4, 10, true, false, true, false, 0, 0},
        {10, 1, false, true, true, true, 1, 10},
        {0, 0, false, true, true, true, 1, 0},
        {68, 34, false, false, true, true, 14226520737620288370u, 1751},  // (67 choose 33)
        {69, 34, false, false, false, true, 0, 1785},                     // (68 choose 33) >= 2^64
        {1431655766, 3, false, false, true, true, 1024819114013039730u, 4294967295u},  // 2^32 - 1
        {1431655767, 3, false, false, true, false, 1024819115444695495u, 4294967298u},
        {100000, 99999, false, false, true, false, 99999, 5000049999u},
    };
    for (const limit_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.m) + " " + std::to_string(c.n));
        const family_limits f = limits_of_family(c.m, c.n);
        EXPECT_EQ(f.m_below_n, c.m_below_n);
        EXPECT_EQ(f.n_below_2, c.n_below_2);
        EXPECT_EQ(f.count_fits, c.count_fits);
        if (c.count_fits) {
            EXPECT_EQ(f.count, c.count);
        }
        // With m below n there are no n distinct values to add up, so the totals are left
        // unchecked.
        if (!c.m_below_n) {
            EXPECT_EQ(f.totals_fit, c.totals_fit);
            EXPECT_EQ(f.largest_total, c.largest_total);
        }
    }
}

}  // namespace
