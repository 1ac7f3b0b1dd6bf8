// The fast engine's block folds against the reference: sets of four and dense
// sets whose running checksum lands on the carry boundary, long inner runs
// folded as one block sum, short runs and their carries.
#include "engine_runs.h"

#include "sets/checksum.h"
#include "sets/enumeration.h"
#include "sets/sum_bitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// A set a < b < v < m of four elements where two subsets have the same sum,
// so that a sum repeats: a + b = v, a + v = m, b + v = m or a + b + v = m.
// False when the draw does not fit m.
bool four_with_equal_sums(uint32_t m, std::mt19937_64& random, std::vector<uint32_t>& set) {
    const uint32_t a = 1 + uint32_t(random() % (m - 1)), b = 1 + uint32_t(random() % (m - 1));
    uint32_t v = 0;
    switch (random() % 4) {
        case 0: v = a + b; break;
        case 1: v = m - a; break;
        case 2: v = m - b; break;
        default: v = m > a + b ? m - a - b : 0; break;
    }
    if (!(a < b && b < v && v < m)) return false;
    set[0] = a, set[1] = b, set[2] = v, set[3] = m;
    return true;
}

// Sets of four elements fold their few sums with the zero runs between in one
// block sum, and dense sets read off a window fold their few end words with
// the runs of ones and zeros between: checksums chosen so that the running
// value lands on 2^32 at some word or inside a zero run, where the engine must
// fall back to the rule; a third of the sets of four with a sum that repeats.
TEST(FastEngine, BlockFoldsAtTheCarryBoundary) {
    struct shape {
        uint32_t m, n;
    };
    std::mt19937_64 random(41);
    for (shape s : {shape{12, 4}, shape{40, 4}, shape{300, 4}, shape{5000, 4}, shape{40, 20}, shape{64, 32},
                    shape{100, 18}}) {
        const uint32_t m = s.m, n = s.n;
        family f(m, n);
        for (const variant& v : variants_for(m, n)) {
            fast_engine_state state;
            ASSERT_TRUE(fast_engine_init(&state, m, n, max_sums_length, v.path, v.window, v.budget, v.by_totals));
            for (int trial = 0; trial < 300; ++trial) {
                std::vector<uint32_t> set(n + 4, 0);
                generate_ith_subset(random() % f.count, set.data(), n, m);
                if (n == 4 && trial % 3 == 1)
                    while (!four_with_equal_sums(m, random, set)) {
                    }
                uint32_t unused = 0;
                generate_sums(set.data(), n, &unused, max_sums_length);  // word 0 is folded first
                const uint32_t at = uint32_t(random() % max_sums_length);
                uint32_t c = uint32_t(random()), before = c;
                for (uint32_t i = 0; i < at; ++i) before = fold_word(before, sums[i]);
                c = uint32_t(c + (0xFFFFFFFFu - before - sums[at]));  // shifts every later value alike
                if (trial % 4 == 0) c = 0xFFFFFFFFu - uint32_t(random() % (max_sums_length + 2));  // the top zero run
                std::vector<uint32_t> ref_set = set, fast_set = set;
                uint32_t ref_checksum = c, fast_checksum = c;
                batch_result a = evaluate_batch_reference(ref_set.data(), n, m, 1, &ref_checksum);
                batch_result b = evaluate_to_first_failure(v, state, fast_set.data(), n, m, 1, &fast_checksum);
                ASSERT_EQ(a.last_failed, b.last_failed) << describe(v) << " M=" << m << " N=" << n;
                ASSERT_EQ(ref_checksum, fast_checksum) << describe(v) << " M=" << m << " N=" << n << " checksum " << c;
                ASSERT_EQ(ref_set, fast_set) << describe(v) << " M=" << m << " N=" << n;
            }
            fast_engine_free(&state);
        }
    }
}

// A set at the start of a long inner run: elements 1..N-3 spread from
// `first`, position N-3 at `low` and N-2 just above it, so that the run has
// M - 2 - low sets, in the window when the family is dense.
std::vector<uint32_t> run_start(uint32_t m, uint32_t n, uint32_t first, uint32_t low) {
    std::vector<uint32_t> set(n + 4, 0);
    for (uint32_t i = 0; i + 3 < n; ++i) set[i] = first + i;
    set[n - 3] = low;
    set[n - 2] = low + 1;
    set[n - 1] = m;
    return set;
}

// Long inner runs of dense families folded as one block sum: the batch
// limits cut blocks anywhere, failing sets fall inside blocks (the rows with
// N well below M / 2 have some), and each note's checksum must be the one
// right after its set.
TEST(FastEngine, BlocksOfLongRuns) {
    std::mt19937_64 random(2026);
    struct shape {
        uint32_t m, n, first, low;
    };
    for (shape s : {shape{36, 9, 3, 12}, shape{36, 12, 2, 14}, shape{48, 12, 2, 16}, shape{48, 16, 1, 20},
                    shape{60, 15, 2, 20}, shape{80, 20, 1, 24}, shape{100, 25, 1, 30}, shape{120, 40, 1, 45},
                    shape{64, 32, 1, 33}}) {
        const std::vector<uint32_t> set = run_start(s.m, s.n, s.first, s.low);
        const uint64_t index = index_of(set, s.n, s.m);
        for (uint64_t limit : {uint64_t(1000), uint64_t(3), uint64_t(17)}) {
            expect_same_slice(s.m, s.n, index, 20 * s.m, random, limit);
            if (HasFatalFailure()) return;
        }
    }
    // From the middle of families where a set in a hundred or so fails, at
    // the long runs' end.
    for (shape s : {shape{36, 12, 0, 0}, shape{48, 12, 0, 0}, shape{60, 15, 0, 0}}) {
        const uint64_t middle = n_choose_k(s.m - 1, s.n - 1) / 2;
        for (uint64_t limit : {uint64_t(1000), uint64_t(7)}) {
            expect_same_slice(s.m, s.n, middle, 4000, random, limit);
            if (HasFatalFailure()) return;
        }
    }
}

// Families with N near M / 2 (one-word windows) and near M / 3 (two-word
// windows): a run holds two or three sets, and most runs end on a carry of
// position N-3 or N-4, which the run loop takes in the windows. Slices from
// the middle, across the 64-bit edge of the elements (M above 64 and 128),
// and near the ends of (30, 15) and (40, 20), where a set in a thousand and
// in ten thousand fails, with batch limits of one set, a few and many, so
// that limits and notes fall right on those carries.
TEST(FastEngine, ShortRunsAndTheirCarries) {
    std::mt19937_64 random(4242);
    struct shape {
        uint32_t m, n;
        uint64_t start;  // 0: the middle
        uint64_t count;
    };
    for (shape s : {shape{40, 20, 0, 3000}, shape{60, 30, 0, 3000}, shape{66, 33, 0, 3000},
                    shape{130, 64, 0, 1000}, shape{60, 20, 0, 3000}, shape{100, 33, 0, 1500},
                    shape{30, 15, 77326083, 20000}, shape{40, 20, 68902587430, 20000}}) {
        const uint64_t start = s.start ? s.start : n_choose_k(s.m - 1, s.n - 1) / 2;
        for (uint64_t limit : {uint64_t(1000), uint64_t(7), uint64_t(1)}) {
            expect_same_slice(s.m, s.n, start, limit == 1 ? s.count / 10 : s.count, random, limit);
            if (HasFatalFailure()) return;
        }
    }
}

// The carry boundary met inside a block: a checksum chosen so that the
// running value lands on 2^32 at one word of the k-th set of a long run (or
// within the zero words above a set's top), the sets before it folded
// normally; the batch covers the whole run, with and without notes. The
// runs that start at `index` (found near the middle of their families) hold
// four or five failing sets, noted before the block is folded again.
TEST(FastEngine, CarryBoundaryInsideABlockOfSets) {
    std::mt19937_64 random(77);
    struct shape {
        uint32_t m, n, first, low;
        uint64_t index;
    };
    for (shape s : {shape{48, 12, 2, 16, 0}, shape{60, 15, 2, 20, 0}, shape{80, 26, 1, 30, 0},
                    shape{100, 25, 1, 30, 0}, shape{64, 32, 1, 33, 0}, shape{120, 40, 1, 45, 0},
                    shape{36, 12, 0, 0, 208806850}, shape{36, 12, 0, 0, 208872158}, shape{48, 12, 0, 0, 8708570459},
                    shape{48, 12, 0, 0, 8708684995}}) {
        const uint32_t m = s.m, n = s.n;
        family f(m, n);
        std::vector<uint32_t> start = run_start(m, n, s.first, s.low);
        if (s.index) generate_ith_subset(s.index, start.data(), n, m);
        ASSERT_EQ(start[n - 2], start[n - 3] + 1);
        const uint32_t run = m - 1 - start[n - 3];  // to the run's last set, at the ceiling
        for (const variant& v : variants_for(m, n)) {
            if (v.path != fast_path::windowed) continue;
            fast_engine_state state;
            ASSERT_TRUE(fast_engine_init(&state, m, n, max_sums_length, v.path, v.window, 0, v.by_totals));
            for (int trial = 0; trial < 60; ++trial) {
                const uint32_t k = uint32_t(random() % run);
                const uint32_t at = trial % 5 == 0 ? 0 : uint32_t(random() % max_sums_length);
                uint32_t c = checksum_meeting_the_boundary(start, n, m, k, at, uint32_t(random()));
                if (trial % 5 == 0) c -= uint32_t(random() % 3);  // inside the zero words above the top
                for (uint32_t capacity : {uint32_t(1), batch_failure_capacity}) {
                    std::vector<uint32_t> ref_set = start, fast_set = start;
                    uint32_t ref_checksum = c, fast_checksum = c;
                    std::vector<failing_set> ref_noted(capacity), fast_noted(capacity);
                    failure_notes ref_notes{ref_noted.data(), capacity}, fast_notes{fast_noted.data(), capacity};
                    batch_result a = reference_past_failures(ref_set.data(), n, m, run, &ref_checksum, &ref_notes);
                    batch_result b =
                        v.kernels->evaluate(&state, fast_set.data(), n, m, run, &fast_checksum, &fast_notes);
                    ASSERT_EQ(a.evaluated, b.evaluated) << describe(v) << " M=" << m << " N=" << n;
                    ASSERT_EQ(ref_notes.count, fast_notes.count) << describe(v) << " M=" << m << " N=" << n;
                    for (uint32_t i = 0; i < ref_notes.count; ++i) {
                        ASSERT_EQ(ref_noted[i].offset, fast_noted[i].offset) << describe(v);
                        ASSERT_EQ(ref_noted[i].checksum, fast_noted[i].checksum) << describe(v);
                    }
                    ASSERT_EQ(ref_checksum, fast_checksum)
                        << describe(v) << " M=" << m << " N=" << n << " set " << k << " word " << at;
                    ASSERT_EQ(ref_set, fast_set) << describe(v) << " M=" << m << " N=" << n;
                }
            }
            fast_engine_free(&state);
        }
    }
}

}  // namespace
