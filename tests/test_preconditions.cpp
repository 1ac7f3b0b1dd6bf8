// The engines' and the enumeration's preconditions, checked by
// QUORVEX_ASSERT in builds with asserts on (Debug builds and the sanitizer
// build): a call that breaks one stops the program with its condition
// named, before it reads or writes anything out of place.
#include "sets/engine.h"
#include "sets/engine_fast/engine_fast.h"
#include "sets/enumeration.h"
#include "sets/sum_bitmap.h"

#include <gtest/gtest.h>

#include <vector>

#if defined(QUORVEX_ASSERTS)

namespace {

// A bitmap for the reference engine, as the worker sizes it.
std::vector<uint32_t> bitmap_for(uint32_t m, uint32_t n) {
    // The 4 extra words lie behind the bitmap proper, so callers pass size() - 4 as its length.
    // For 20 and 5 the largest total is 20 + 19 + 18 + 17 + 16 = 90.
    return std::vector<uint32_t>(sums_length_for_total(largest_total(m, n)) + 4, 0);
}

}  // namespace

TEST(Preconditions, ASetOfOneElementHasNoSuccessor) {
    uint32_t set[4] = {7, 7, 7, 7};
    EXPECT_DEATH(generate_next_subset(set, 1, 7), "assertion failed: n >= 2");
}

TEST(Preconditions, AFamilyNeedsNoMoreElementsThanItsMaximum) {
    uint32_t set[8] = {};
    // Six different elements cannot come from 1 to 5. These two calls take n before m, while
    // largest_total takes m first, so its (5, 6) is the same impossible family.
    EXPECT_DEATH(fill_first_set(set, 6, 5), "assertion failed: n >= 1 && n <= m");
    EXPECT_DEATH(generate_ith_subset(0, set, 6, 5), "assertion failed: n >= 1 && n <= m");
    EXPECT_DEATH(largest_total(5, 6), "assertion failed: n <= m");
}

TEST(Preconditions, ABatchEvaluatesAtLeastOneSet) {
    std::vector<uint32_t> words = bitmap_for(20, 5);
    uint32_t set[5], checksum = 0;
    fill_first_set(set, 5, 20);
    EXPECT_DEATH(evaluate_batch_reference_in(words.data(), uint32_t(words.size() - 4), set, 5, 20, 0, &checksum),
                 "assertion failed: .*limit >= 1");
    // The limit is a valid 1 from here on, which leaves the capacity of 0 as the condition that
    // stops the call.
    failing_set at[1];
    failure_notes none{at, 0};
    EXPECT_DEATH(evaluate_batch_reference_noted_in(words.data(), uint32_t(words.size() - 4), set, 5, 20, 1,
                                                   &checksum, &none),
                 "assertion failed: notes->capacity >= 1");
}

TEST(Preconditions, TheEngineRunsOnlyBetweenStartAndStop) {
    uint32_t set[5], checksum = 0;
    fill_first_set(set, 5, 20);
    failing_set at[4];
    failure_notes notes{at, 4};
    // evaluate_batch takes no bitmap argument, and this test starts no engine. Family, limit and
    // capacity are all in order, so the absent bitmap is what stops it.
    EXPECT_DEATH(evaluate_batch(set, 5, 20, 1, &checksum, &notes), "assertion failed: bitmap != nullptr");
}

TEST(Preconditions, EachKernelTableRunsOnlyOnTheFamilyItsStateWasMadeFor) {
    const uint32_t length = sums_length_for_total(largest_total(20, 5));
    std::vector<const fast_kernels*> tables{fast_kernels_scalar()};
    // On a host whose best table is the scalar one, the loop would otherwise run the same table
    // twice.
    if (fast_kernels_best() != fast_kernels_scalar()) tables.push_back(fast_kernels_best());
    for (const fast_kernels* kernels : tables) {
        SCOPED_TRACE(kernels->name);
        fast_engine_state state;
        ASSERT_TRUE(fast_engine_init(&state, 20, 5, length));
        // Six elements give room for the wrong family (21, 6) first and for the state's own (20,
        // 5) later.
        uint32_t set[6], checksum = 0;
        fill_first_set(set, 6, 21);
        failing_set at[4];
        failure_notes notes{at, 4};
        EXPECT_DEATH(kernels->evaluate(&state, set, 6, 21, 1, &checksum, &notes),
                     "assertion failed: st->m == m && st->n == n");
        failure_notes none{at, 0};
        // The set must match the state again, or the family check would stop the call before the
        // capacity is looked at.
        fill_first_set(set, 5, 20);
        EXPECT_DEATH(kernels->evaluate(&state, set, 5, 20, 1, &checksum, &none),
                     "assertion failed: limit >= 1 && notes->capacity >= 1");
        uint64_t words[4] = {};
        EXPECT_DEATH(kernels->fold(0, words, 1, 2), "assertion failed: high >= low");
        // Each death happened in a child process, so this process still owns the state and has to
        // free it.
        fast_engine_free(&state);
    }
}

#else

TEST(Preconditions, CheckedOnlyInBuildsWithAsserts) {
    GTEST_SKIP() << "asserts are off in this build (QUORVEX_ASSERTS; on in Debug and sanitizer builds)";
}

#endif
