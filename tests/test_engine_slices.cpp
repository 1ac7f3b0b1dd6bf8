// The fast engine against the reference, on every kernel this CPU can run and
// on every path that fits (dense, small, sparse), whatever the automatic
// choice would be: the same batch results, the same set left behind, the same
// checksum, batch by batch; whole small families, random slices, slices
// across carries and word edges, jumps of the set between batches. And the
// kernels this build picks for this machine.
#include "engine_runs.h"

#include "sets/enumeration.h"
#include "sets/sum_bitmap.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

TEST(FastEngine, WholeSmallFamilies) {
    std::mt19937_64 random(1);
    for (uint32_t m = 2; m <= 16; ++m)
        for (uint32_t n = 2; n <= m; ++n) {
            expect_same_slice(m, n, 0, UINT64_MAX, random, 1 + random() % 300);
            if (HasFatalFailure()) return;
        }
}

TEST(FastEngine, RandomSlicesUpToM66) {
    std::mt19937_64 random(20261222);
    for (int trial = 0; trial < 300; ++trial) {
        uint32_t m = 2 + uint32_t(random() % 65);
        uint32_t n = 2 + uint32_t(random() % (m - 1));
        uint64_t total;
        if (!n_choose_k_fits(m - 1, n - 1, &total)) continue;
        uint64_t start = random() % total;
        uint64_t count = 1 + random() % 3000;
        expect_same_slice(m, n, start, count, random, trial % 3 == 0 ? 1 : 1 + random() % 2000);
        if (HasFatalFailure()) return;
    }
}

TEST(FastEngine, LargeMaximum) {
    std::mt19937_64 random(7);
    // The last rows are dense: their sets run through windows that the
    // larger M leaves and re-enters.
    const uint32_t cases[][2] = {{1000, 6}, {5000, 4}, {3000, 2}, {700, 3}, {300, 12}, {200, 9}, {400, 20},
                                 {100, 18}, {150, 30}, {250, 50}};
    for (const auto& c : cases) {
        uint64_t total = n_choose_k(c[0] - 1, c[1] - 1);
        for (uint64_t start : {uint64_t(0), total / 2, total - 500, uint64_t(random() % total)}) {
            expect_same_slice(c[0], c[1], start, 800, random, 300);
            if (HasFatalFailure()) return;
        }
    }
}

// Slices that straddle a carry from every depth: positions p..N-2 at their
// ceilings, so that the successor changes position p - 1 and everything above.
TEST(FastEngine, SlicesAcrossEveryCarryDepth) {
    std::mt19937_64 random(99);
    const uint32_t cases[][2] = {{30, 8}, {40, 20}, {66, 33}, {24, 12}, {200, 5}};
    for (const auto& c : cases) {
        const uint32_t m = c[0], n = c[1];
        for (uint32_t p = 1; p + 1 < n; ++p) {
            std::vector<uint32_t> set(n);
            for (uint32_t i = 0; i < p; ++i) set[i] = (i ? set[i - 1] : 0) + 1 + uint32_t(random() % 2);
            for (uint32_t i = p; i + 1 < n; ++i) set[i] = m - n + 1 + i;
            set[n - 1] = m;
            uint64_t index = index_of(set, n, m);
            std::vector<uint32_t> placed(n);
            generate_ith_subset(index, placed.data(), n, m);
            ASSERT_EQ(placed, set);
            uint64_t start = index >= 40 ? index - 40 : 0;
            expect_same_slice(m, n, start, 100, random, 1 + random() % 50);
            if (HasFatalFailure()) return;
        }
    }
}

// Dense sets whose last elements cross the edges of 64-bit words, where the
// windows' shifts and mirror moves change form: small elements 1..N-3, then
// positions N-3 and N-2 walked through 62..66 (and 126..130 for larger M).
TEST(FastEngine, WindowsAcrossWordEdges) {
    std::mt19937_64 random(64);
    const uint32_t cases[][3] = {{66, 20, 62}, {66, 33, 62}, {70, 30, 61}, {140, 40, 125}, {200, 60, 126}};
    for (const auto& c : cases) {
        const uint32_t m = c[0], n = c[1], from = c[2];
        std::vector<uint32_t> set(n);
        for (uint32_t i = 0; i + 3 < n; ++i) set[i] = i + 1;
        set[n - 3] = from;
        set[n - 2] = from + 1;
        set[n - 1] = m;
        const uint64_t index = index_of(set, n, m);
        expect_same_slice(m, n, index, 6 * m, random, 1 + random() % 300);
        if (HasFatalFailure()) return;
    }
}

// One state, many jumps: the set array alone says where a batch starts, as
// after a resume or a slice elsewhere.
TEST(FastEngine, StateFollowsTheSetAcrossJumps) {
    std::mt19937_64 random(5);
    const uint32_t cases[][2] = {{40, 20}, {64, 32}, {100, 10}, {1000, 6}, {24, 12}, {400, 20}};
    for (const auto& c : cases) {
        family f(c[0], c[1]);
        for (const variant& v : variants_for(f.m, f.n)) {
            fast_engine_state state;
            ASSERT_TRUE(fast_engine_init(&state, f.m, f.n, max_sums_length, v.path, v.window, v.budget, v.by_totals));
            for (int jump = 0; jump < 30; ++jump) {
                expect_same_run(f, v, state, random() % f.count, 1 + random() % 200, random, 1 + random() % 60);
                if (HasFatalFailure()) return;
            }
            fast_engine_free(&state);
        }
    }
}

// Between batches the caller moves one element of the set left behind by
// one, each position in turn: wherever the change is, the engine must see
// it and agree with the reference.
TEST(FastEngine, StateSeesOneElementMoved) {
    std::mt19937_64 random(13);
    const uint32_t cases[][2] = {{40, 8}, {100, 10}, {1000, 6}, {24, 12}, {40, 20}, {5000, 4}, {30, 5}, {200, 3}};
    for (const auto& c : cases) {
        family f(c[0], c[1]);
        const uint32_t n = f.n, m = f.m;
        for (const variant& v : variants_for(m, n)) {
            fast_engine_state state;
            ASSERT_TRUE(fast_engine_init(&state, m, n, max_sums_length, v.path, v.window, v.budget, v.by_totals));
            std::vector<uint32_t> set(n + 4, 0);
            generate_ith_subset(random() % f.count, set.data(), n, m);
            for (int jump = 0; jump < 200; ++jump) {
                std::vector<uint32_t> ref_set = set, fast_set = set;
                uint32_t ref_checksum = uint32_t(random()), fast_checksum = ref_checksum;
                const uint64_t limit = 1 + random() % 3;
                batch_result a = evaluate_batch_reference(ref_set.data(), n, m, limit, &ref_checksum);
                batch_result b = evaluate_to_first_failure(v, state, fast_set.data(), n, m, limit, &fast_checksum);
                ASSERT_EQ(a.evaluated, b.evaluated) << describe(v) << " M=" << m << " N=" << n;
                ASSERT_EQ(a.last_failed, b.last_failed) << describe(v) << " M=" << m << " N=" << n;
                ASSERT_EQ(ref_checksum, fast_checksum) << describe(v) << " M=" << m << " N=" << n;
                ASSERT_EQ(ref_set, fast_set) << describe(v) << " M=" << m << " N=" << n;
                set = ref_set;
                if (set[0] > m - n + 1) generate_ith_subset(random() % f.count, set.data(), n, m);
                const uint32_t p = uint32_t(jump) % (n - 1);
                const uint32_t lower = p ? set[p - 1] + 1 : 1, upper = set[p + 1] - 1;
                if (set[p] > lower && (set[p] == upper || random() % 2)) --set[p];
                else if (set[p] < upper) ++set[p];
            }
            fast_engine_free(&state);
        }
    }
}

TEST(FastEngine, EndOfFamilyAndEndState) {
    family f(20, 6);
    for (const variant& v : variants_for(f.m, f.n)) {
        fast_engine_state state;
        ASSERT_TRUE(fast_engine_init(&state, f.m, f.n, max_sums_length, v.path, v.window, v.budget, v.by_totals));
        std::vector<uint32_t> set(f.n + 4, 0);
        generate_ith_subset(f.count - 3, set.data(), f.n, f.m);
        uint32_t checksum = 0, expected = 0;
        std::vector<uint32_t> copy = set;
        uint64_t done = 0;
        while (copy[0] <= f.m - f.n + 1) done += evaluate_batch_reference(copy.data(), f.n, f.m, 100, &expected).evaluated;
        uint64_t fast_done = 0;
        while (set[0] <= f.m - f.n + 1)
            fast_done += evaluate_to_first_failure(v, state, set.data(), f.n, f.m, 100, &checksum).evaluated;
        EXPECT_EQ(fast_done, done);
        EXPECT_EQ(checksum, expected);
        EXPECT_EQ(set, copy);  // the end state
        batch_result after = evaluate_to_first_failure(v, state, set.data(), f.n, f.m, 100, &checksum);
        EXPECT_EQ(after.evaluated, 0u);
        fast_engine_free(&state);
    }
}

// What this build has for this machine: the NEON kernels on aarch64 unless
// configured out, on 32-bit ARM only where the CPU reports NEON, and the run
// on the most specific kernels present (the last of runnable_kernels).
TEST(FastEngine, KernelsOfThisMachine) {
    std::string names;
    for (const fast_kernels* k : runnable_kernels()) names += std::string(names.empty() ? "" : ", ") + k->name;
    std::printf("kernels under test: %s; the run uses %s\n", names.c_str(), fast_kernels_best()->name);
#if defined(QUORVEX_EXPECT_NEON)
    ASSERT_NE(fast_kernels_neon(), nullptr);
#endif
    EXPECT_EQ(fast_kernels_best(), runnable_kernels().back());
    // Set where the test runs on an emulated CPU of known features (32-bit
    // ARM with and without NEON): the kernels that CPU must get.
    if (const char* expected = std::getenv("QUORVEX_EXPECT_KERNELS")) {
        EXPECT_STREQ(fast_kernels_best()->name, expected);
        EXPECT_EQ(fast_kernels_neon() != nullptr, std::string(expected) == "neon");
    }
}

}  // namespace
