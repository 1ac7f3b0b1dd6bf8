/*
 * Checks the fast engine against the reference evaluator by running both over the same stretch of
 * sets and comparing what they return. variants_for lists the kernel, path, window and budget
 * combinations that apply to a given M and N. expect_same_slice builds an engine state for each of
 * them, and expect_same_run_from walks the stretch in batches of random size. A family object owns
 * the buffer behind the shared `sums` pointer and sets max_sums_length, so one must be alive
 * during a run, and no second one beside it.
 */
#include "engine_runs.h"

#include "sets/checksum.h"
#include "sets/enumeration.h"
#include "sets/sum_bitmap.h"

#include <gtest/gtest.h>

// A window or budget of 0 is left out, so a windowed variant of width 2, budget 1 and no totals
// reads as the kernel name followed by "/window2 budget 1 without totals".
std::string describe(const variant& v) {
    const char* path = v.path == fast_path::sparse     ? "/sparse"
                       : v.path == fast_path::small    ? "/small"
                       : v.path == fast_path::windowed ? "/window"
                                                       : "/dense";
    return std::string(v.kernels->name) + path + (v.window ? std::to_string(v.window) : "") +
           (v.budget ? " budget " + std::to_string(v.budget) : "") + (v.by_totals ? "" : " without totals");
}

// The scalar table is always there and comes first, so the list is never empty; variants_for takes
// the last entry as the run's own, which makes the order matter.
std::vector<const fast_kernels*> runnable_kernels() {
    std::vector<const fast_kernels*> all = {fast_kernels_scalar()};
    if (fast_kernels_avx2()) all.push_back(fast_kernels_avx2());
    if (fast_kernels_neon()) all.push_back(fast_kernels_neon());
    return all;
}

// Bytes of the state on a path under a budget.
uint64_t bytes_under(uint32_t m, uint32_t n, fast_path path, uint32_t window, uint64_t budget) {
    fast_engine_state state;
    if (!fast_engine_init(&state, m, n, sums_length_for_total(largest_total(m, n)), path, window, budget)) return 0;
    const uint64_t bytes = state.bytes;
    fast_engine_free(&state);
    return bytes;
}

// The budget that stores exactly `stored` prefixes (2 <= stored <= N - 1):
// the layouts differ by a bitmap, with its mirror, per prefix.
uint64_t budget_storing(uint32_t m, uint32_t n, fast_path path, uint32_t window, uint32_t stored) {
    const uint64_t fewest = bytes_under(m, n, path, window, 1), all = bytes_under(m, n, path, window, UINT64_MAX);
    // With N of 3 or less the smallest and the full layout coincide, and N = 3 would divide by
    // zero below.
    if (n - 1 <= 2) return all;
    // A one-byte budget stores 2 prefixes and an unlimited one N - 1, so the difference covers N -
    // 3 of them. For N = 8, with 1000 bytes at the least and 1500 at the most, a prefix takes 100,
    // and storing 4 needs 1200.
    const uint64_t per_prefix = (all - fewest) / (n - 3);
    return fewest + per_prefix * (stored - 2);
}

// The paths that fit (M, N): sparse keeps 2^N sums, so only small N; small
// takes bitmaps of a few words only; windows narrower than the bitmap, each
// width, as the widths hold holes of different sizes. The paths with
// bitmaps also under budgets that store only some prefixes: the fewest
// (a budget of one byte) on every kernel table, about half on the run's.
std::vector<variant> variants_for(uint32_t m, uint32_t n) {
    // Half the sums length, rounded up: a length of 7 gives 4 words, which allows windows of 1 to
    // 3 as far as fast_max_window permits.
    const uint32_t words = (sums_length_for_total(largest_total(m, n)) + 1) / 2;
    std::vector<variant> all;
    for (const fast_kernels* k : runnable_kernels()) {
        std::vector<variant> paths = {{k, fast_path::dense}};
        if (words <= fast_small_words) paths.push_back({k, fast_path::small});
        for (uint32_t w = 1; w <= fast_max_window && w < words; ++w) paths.push_back({k, fast_path::windowed, w});
        for (const variant& v : paths) {
            all.push_back(v);
            // The path's own loop on the sets that a table would take.
            all.push_back({v.kernels, v.path, v.window, 0, false});
            if (n < 4) continue;  // two prefixes or fewer: always all stored
            all.push_back({v.kernels, v.path, v.window, 1});
            // From N = 8 on, n / 2 is at least 4 and below N - 1, so this budget lies strictly
            // between the two extremes.
            if (n >= 8 && k == runnable_kernels().back())
                all.push_back({v.kernels, v.path, v.window, budget_storing(m, n, v.path, v.window, n / 2)});
        }
        if (n <= 16) all.push_back({k, fast_path::sparse});
    }
    return all;
}

// The count is the number of ways to choose the N - 1 elements below M: M = 5 and N = 3 give C(4,
// 2) = 6 sets.
family::family(uint32_t m_, uint32_t n_) : m(m_), n(n_), count(n_choose_k(m_ - 1, n_ - 1)) {
    max_sums_length = sums_length_for_total(largest_total(m, n));
    storage.assign(max_sums_length + 4, 0);
    sums = storage.data();
}

// Cleared because the storage goes away with the object and the shared pointer would otherwise
// dangle.
family::~family() { sums = nullptr; }

namespace {

struct tally {
    uint32_t checksum = 0;
    uint64_t evaluated = 0;
    std::vector<uint64_t> failed;
};

}  // namespace

// Strings together reference batches, each of which ends at a failing set, until the limit, the
// notes' capacity or the end of the enumeration. The capacity must be at least 1, since a note is
// written before the count is compared with it.
batch_result reference_past_failures(uint32_t* set, uint32_t n, uint32_t m, uint64_t limit, uint32_t* checksum,
                                     failure_notes* notes) {
    batch_result result{0, false};
    notes->count = 0;
    while (result.evaluated < limit) {
        const batch_result part = evaluate_batch_reference(set, n, m, limit - result.evaluated, checksum);
        if (part.evaluated == 0) break;  // the enumeration had ended
        result.evaluated += part.evaluated;
        result.last_failed = part.last_failed;
        if (!part.last_failed) break;  // the limit, or the enumeration ended
        // The evaluated count already includes the failing set, hence the - 1: batches of 3 and 4
        // sets that both end in a failure give offsets 2 and 6. The checksum is the running one at
        // that point.
        notes->at[notes->count] = failing_set{result.evaluated - 1, *checksum};
        if (++notes->count == notes->capacity) break;
    }
    return result;
}

batch_result evaluate_to_first_failure(const variant& v, fast_engine_state& state, uint32_t* set, uint32_t n,
                                       uint32_t m, uint64_t limit, uint32_t* checksum) {
    // Room for a single note makes the kernel stop at the first failing set, as a reference batch
    // does; the note itself is discarded.
    failing_set first;
    failure_notes notes{&first, 1};
    return v.kernels->evaluate(&state, set, n, m, limit, checksum, &notes);
}

// `start` names the run in messages.
void expect_same_run_from(const family& f, const variant& v, fast_engine_state& state,
                          const std::vector<uint32_t>& first, uint64_t start, uint64_t count, std::mt19937_64& random,
                          uint64_t largest_limit, uint32_t checksum) {
    std::vector<uint32_t> ref_set = first, fast_set = first;
    tally ref, fast;
    ref.checksum = fast.checksum = checksum;
    // The largest first element a set can have: for M = 10 and N = 4 it is 7, in the set 7, 8, 9,
    // 10. A first element above it means that the enumeration has ended.
    const uint32_t bound = f.m - f.n + 1;
    std::vector<failing_set> ref_noted(batch_failure_capacity), fast_noted(batch_failure_capacity);
    // 0: a batch to the first failing set, against the reference's own batch
    const uint32_t capacities[] = {0, 1, 2, 5, batch_failure_capacity};
    while (ref_set[0] <= bound && ref.evaluated < count) {
        // At least 1, so each batch has work to do, then cut to what remains of `count`.
        // largest_limit must not be 0, as it is the divisor.
        uint64_t limit = 1 + random() % largest_limit;
        if (limit > count - ref.evaluated) limit = count - ref.evaluated;
        const uint32_t capacity = capacities[random() % 5];
        failure_notes ref_notes{ref_noted.data(), capacity ? capacity : 1};
        failure_notes fast_notes{fast_noted.data(), capacity ? capacity : 1};
        batch_result a, b;
        if (capacity) {
            a = reference_past_failures(ref_set.data(), f.n, f.m, limit, &ref.checksum, &ref_notes);
            b = v.kernels->evaluate(&state, fast_set.data(), f.n, f.m, limit, &fast.checksum, &fast_notes);
        } else {
            a = evaluate_batch_reference(ref_set.data(), f.n, f.m, limit, &ref.checksum);
            b = evaluate_to_first_failure(v, state, fast_set.data(), f.n, f.m, limit, &fast.checksum);
            // This branch compares no notes, so both counts are made equal and the loop over them
            // is skipped.
            ref_notes.count = fast_notes.count = 0;
        }
        ASSERT_EQ(a.evaluated, b.evaluated) << describe(v) << " M=" << f.m << " N=" << f.n << " start " << start
                                            << " at " << start + ref.evaluated << " limit " << limit
                                            << " capacity " << capacity;
        ASSERT_EQ(a.last_failed, b.last_failed) << describe(v) << " M=" << f.m << " N=" << f.n << " at "
                                                << start + ref.evaluated << " capacity " << capacity;
        ASSERT_EQ(ref_notes.count, fast_notes.count) << describe(v) << " M=" << f.m << " N=" << f.n << " at "
                                                     << start + ref.evaluated << " capacity " << capacity;
        for (uint32_t k = 0; k < ref_notes.count; ++k) {
            ASSERT_EQ(ref_noted[k].offset, fast_noted[k].offset)
                << describe(v) << " M=" << f.m << " N=" << f.n << " at " << start + ref.evaluated << " note " << k;
            ASSERT_EQ(ref_noted[k].checksum, fast_noted[k].checksum)
                << describe(v) << " M=" << f.m << " N=" << f.n << " at " << start + ref.evaluated << " note " << k;
        }
        ASSERT_EQ(ref.checksum, fast.checksum) << describe(v) << " M=" << f.m << " N=" << f.n << " at "
                                               << start + ref.evaluated;
        // The whole vectors are compared, including elements past N, so a kernel must leave those
        // as the reference does.
        ASSERT_EQ(ref_set, fast_set) << describe(v) << " M=" << f.m << " N=" << f.n;
        // Advanced only after the checks, so the positions in the messages above name the start of
        // the batch that differed.
        ref.evaluated += a.evaluated;
    }
}

void expect_same_run(const family& f, const variant& v, fast_engine_state& state, uint64_t start, uint64_t count,
                     std::mt19937_64& random, uint64_t largest_limit) {
    std::vector<uint32_t> first(f.n + 4, 0);
    generate_ith_subset(start, first.data(), f.n, f.m);
    expect_same_run_from(f, v, state, first, start, count, random, largest_limit);
}

void expect_same_slice(uint32_t m, uint32_t n, uint64_t start, uint64_t count, std::mt19937_64& random,
                       uint64_t largest_limit) {
    // Must come before the engine is initialised, as its constructor sets the max_sums_length
    // passed below.
    family f(m, n);
    for (const variant& v : variants_for(m, n)) {
        fast_engine_state state;
        ASSERT_TRUE(fast_engine_init(&state, m, n, max_sums_length, v.path, v.window, v.budget, v.by_totals));
        expect_same_run(f, v, state, start, count, random, largest_limit);
        fast_engine_free(&state);
        // An assertion in expect_same_run returns only from there, so the failure is looked up
        // here, after the state has been freed, to stop the remaining variants.
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// Ranks a set from 0 by adding, for each position, the sets that have a smaller value there. For M
// = 5 and the set 2, 4, 5, the first position skips 1 and adds C(3, 1) = 3, the second skips 3 and
// adds C(1, 0) = 1, giving 4. The last element is never read.
uint64_t index_of(const std::vector<uint32_t>& set, uint32_t n, uint32_t m) {
    uint64_t index = 0;
    uint32_t v = 1;
    for (uint32_t i = 0; i + 1 < n; ++i) {
        for (; v < set[i]; ++v) index += n_choose_k(m - 1 - v, n - 2 - i);
        ++v;
    }
    return index;
}

// Finds a starting checksum that brings the running value plus sums[at], in the set k steps after
// `walk`, to exactly 0xFFFFFFFF. It needs a live family for the sums buffer, and `at` must lie
// within the sums length. `walk` is a copy, so the caller's set stays put.
uint32_t checksum_meeting_the_boundary(std::vector<uint32_t> walk, uint32_t n, uint32_t m, uint32_t k, uint32_t at,
                                       uint32_t c) {
    uint32_t before = c;
    for (uint32_t i = 0; i <= k; ++i) {
        uint32_t unused = 0;
        generate_sums(walk.data(), n, &unused, max_sums_length);
        // Sets before the k-th are folded whole; in the k-th, folding stops just short of word
        // `at`.
        const uint32_t words = i < k ? max_sums_length : at;
        for (uint32_t w = 0; w < words; ++w) before = fold_word(before, sums[w]);
        if (i < k) generate_next_subset(walk.data(), n, m);
    }
    // The sums are still those of set k here. With `before` at 0xFFFFFFF0 and a sum of 5, the
    // start moves up by 10; this relies on fold_word carrying a shift of the start through
    // unchanged.
    return uint32_t(c + (0xFFFFFFFFu - before - sums[at]));
}
