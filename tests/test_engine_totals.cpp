// The fast engine's sets decided by their total, folded from a table, against
// the reference: blocks walked by their tails, cut anywhere by batch limits,
// and at the carry boundary.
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

// ---- Sets decided by their total ------------------------------------------

// A set drawn at random from the family (N elements, then 4 zero words): for
// M above 64 the set indices do not fit 64 bits.
std::vector<uint32_t> random_set(uint32_t m, uint32_t n, std::mt19937_64& random) {
    std::vector<uint32_t> values(m - 1);
    for (uint32_t i = 0; i < m - 1; ++i) values[i] = i + 1;
    for (uint32_t i = 0; i + 1 < n; ++i) std::swap(values[i], values[i + uint32_t(random() % (m - 1 - i))]);
    std::vector<uint32_t> set(values.begin(), values.begin() + (n - 1));
    std::sort(set.begin(), set.end());
    set.push_back(m);
    set.resize(n + 4, 0);
    return set;
}

// Dense families whose sets' heads decide them: blocks walked by their
// tails, with batch limits that cut them anywhere (in a block, in one of its
// chunks between two tests of the carry boundary, on its last set) and the
// usual loop between blocks; heads of one, two and three low words; and near
// the end of (44, 22), where about one set in thirty thousand fails, in the
// usual loop between blocks, and its note must carry the checksum right
// after it. Each row checks that its blocks took most of its sets, and the
// rows together that heads of one, two and three low words took some.
TEST(FastEngine, SetsDecidedByTheirTotal) {
    // The starting sets from a generator of their own: the same sets on every
    // machine, however many kernels draw batch limits from the other.
    std::mt19937_64 random(24122026), sets_random(2412);
    struct shape {
        uint32_t m, n;
        uint64_t from_end;  // 0: random sets
        uint64_t count;
        int starts = 1;
        std::vector<uint32_t> first = {};  // the set to start from, if not random
    };
    uint32_t low_words_seen = 0;
    for (const shape& s : {shape{60, 30, 0, 20000}, shape{64, 32, 0, 20000}, shape{52, 26, 0, 20000},
                    shape{40, 20, 0, 20000}, shape{100, 33, 0, 6000}, shape{80, 26, 0, 10000},
                    shape{130, 43, 0, 3000}, shape{70, 17, 0, 4000, 3}, shape{90, 18, 0, 3000, 4},
                    shape{140, 24, 0, 1500, 4}, shape{44, 22, 20000000, 60000},
                    // its heads are dense only from 64 on
                    shape{200, 30, 0, 1500, 1, {14,  22,  32,  33,  35,  51,  61,  64,  70,  72,  76,  77,  84,  94,  105,
                                                107, 108, 124, 127, 147, 148, 158, 159, 161, 168, 172, 177, 194, 199, 200}}}) {
        family f(s.m, s.n);
        uint64_t by_totals = 0, evaluated = 0;
        for (int start_number = 0; start_number < s.starts; ++start_number) {
            std::vector<uint32_t> first =
                s.from_end ? std::vector<uint32_t>(s.n + 4, 0) : random_set(s.m, s.n, sets_random);
            if (!s.first.empty()) {
                first = s.first;
                first.resize(s.n + 4, 0);
            }
            const uint64_t start = s.from_end ? f.count - s.from_end : 0;
            if (s.from_end) generate_ith_subset(start, first.data(), s.n, s.m);
            for (const fast_kernels* k : runnable_kernels()) {
                for (uint64_t limit : {uint64_t(7), uint64_t(300), uint64_t(100000)}) {
                    const variant v{k, fast_path::automatic};
                    fast_engine_state state;
                    ASSERT_TRUE(fast_engine_init(&state, s.m, s.n, max_sums_length));
                    expect_same_run_from(f, v, state, first, start, s.count, random, limit);
                    if (HasFatalFailure()) return;
                    by_totals += state.totals.evaluated;
                    evaluated += s.count;
                    low_words_seen |= state.totals.low_words_seen;
                    fast_engine_free(&state);
                }
            }
        }
        EXPECT_GE(double(by_totals), 0.5 * double(evaluated)) << s.m << " " << s.n;
    }
    EXPECT_EQ(low_words_seen, 7u) << low_words_seen;  // heads of one, two and three low words
}

// The carry boundary met in a block: a checksum chosen so that the running
// value lands on 2^32 at one word of the k-th set from a random dense set
// (or inside the zero words above a set's top), so that the chunk that holds
// it must be folded again by the word rule; with the word at the start, in
// the middle and at the end of the set.
TEST(FastEngine, SetsDecidedByTheirTotalAtTheCarryBoundary) {
    std::mt19937_64 random(2412);
    const uint32_t shapes[][2] = {{60, 30}, {80, 26}, {140, 24}};
    for (const auto& shape : shapes) {
        const uint32_t m = shape[0], n = shape[1];
        family f(m, n);
        for (const fast_kernels* k : runnable_kernels()) {
            const variant v{k, fast_path::automatic};
            fast_engine_state state;
            ASSERT_TRUE(fast_engine_init(&state, m, n, max_sums_length));
            int folded_again = 0;
            for (int trial = 0; trial < 40; ++trial) {
                const std::vector<uint32_t> first = random_set(m, n, random);
                const uint32_t sets = 600, kth = uint32_t(random() % sets);
                const uint32_t at = trial % 4 == 0 ? 0 : trial % 4 == 1 ? max_sums_length - 1
                                                                        : uint32_t(random() % max_sums_length);
                uint32_t c = checksum_meeting_the_boundary(first, n, m, kth, at, uint32_t(random()));
                if (trial % 4 == 0) c -= uint32_t(random() % 3);  // inside the zero words above the top
                const uint64_t refolded = state.totals.refolded;
                expect_same_run_from(f, v, state, first, 0, sets, random, sets, c);
                if (HasFatalFailure()) return;
                folded_again += state.totals.refolded > refolded;
            }
            // Where the set that meets the boundary went through a block.
            EXPECT_GE(folded_again, 10) << describe(v) << " " << m << " " << n;
            fast_engine_free(&state);
        }
    }
}

}  // namespace
