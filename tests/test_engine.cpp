// The fast engine against the reference, on every kernel this CPU can run and
// on every path that fits (dense, small, sparse), whatever the automatic
// choice would be: the same batch results, the same set left behind, the same
// checksum, batch by batch. Then the fold's closed forms and block sums, and
// the kernels' folds, against the word rule.
#include "address_space.h"

#include "sets/checksum.h"
#include "sets/engine.h"
#include "sets/engine_fast/engine_fast.h"
#include "sets/engine_fast/fold_block.h"
#include "sets/enumeration.h"
#include "sets/sum_bitmap.h"
#include "sanitized.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct variant {
    const fast_kernels* kernels;
    fast_path path;
    uint32_t window = 0;  // the windowed path's window in 64-bit words
    uint64_t budget = 0;  // the state's memory, 0 for the run's
    bool by_totals = true;  // sets decided by their total folded from a table
};

std::string describe(const variant& v) {
    const char* path = v.path == fast_path::sparse     ? "/sparse"
                       : v.path == fast_path::small    ? "/small"
                       : v.path == fast_path::windowed ? "/window"
                                                       : "/dense";
    return std::string(v.kernels->name) + path + (v.window ? std::to_string(v.window) : "") +
           (v.budget ? " budget " + std::to_string(v.budget) : "") + (v.by_totals ? "" : " without totals");
}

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
    if (n - 1 <= 2) return all;
    const uint64_t per_prefix = (all - fewest) / (n - 3);
    return fewest + per_prefix * (stored - 2);
}

// The paths that fit (M, N): sparse keeps 2^N sums, so only small N; small
// takes bitmaps of a few words only; windows narrower than the bitmap, each
// width, as the widths hold holes of different sizes. The paths with
// bitmaps also under budgets that store only some prefixes: the fewest
// (a budget of one byte) on every kernel table, about half on the run's.
std::vector<variant> variants_for(uint32_t m, uint32_t n) {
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
            if (n >= 8 && k == runnable_kernels().back())
                all.push_back({v.kernels, v.path, v.window, budget_storing(m, n, v.path, v.window, n / 2)});
        }
        if (n <= 16) all.push_back({k, fast_path::sparse});
    }
    return all;
}

// One family: the process-wide bitmap for the reference, a fast state per variant.
struct family {
    uint32_t m, n;
    uint64_t count;
    std::vector<uint32_t> storage;
    family(uint32_t m_, uint32_t n_) : m(m_), n(n_), count(n_choose_k(m_ - 1, n_ - 1)) {
        max_sums_length = sums_length_for_total(largest_total(m, n));
        storage.assign(max_sums_length + 4, 0);
        sums = storage.data();
    }
    ~family() { sums = nullptr; }
};

struct tally {
    uint32_t checksum = 0;
    uint64_t evaluated = 0;
    std::vector<uint64_t> failed;
};

// The reference going on past failing sets, batch after batch, as far as
// the notes hold.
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
        notes->at[notes->count] = failing_set{result.evaluated - 1, *checksum};
        if (++notes->count == notes->capacity) break;
    }
    return result;
}

// A batch of the fast engine that ends on its first failing set, as the
// reference's does.
batch_result evaluate_to_first_failure(const variant& v, fast_engine_state& state, uint32_t* set, uint32_t n,
                                       uint32_t m, uint64_t limit, uint32_t* checksum) {
    failing_set first;
    failure_notes notes{&first, 1};
    return v.kernels->evaluate(&state, set, n, m, limit, checksum, &notes);
}

// Runs [start, start + count) on both engines in lock step, batch limits
// drawn by `limits`, each batch either ending on its first failing set or
// going on past failing sets up to a capacity drawn too; stops the test at
// the first difference.
// From the set `first` (N elements and 4 zero words), the checksum starting at
// `checksum`; `start` names it in messages.
void expect_same_run_from(const family& f, const variant& v, fast_engine_state& state,
                          const std::vector<uint32_t>& first, uint64_t start, uint64_t count, std::mt19937_64& random,
                          uint64_t largest_limit, uint32_t checksum = 0) {
    std::vector<uint32_t> ref_set = first, fast_set = first;
    tally ref, fast;
    ref.checksum = fast.checksum = checksum;
    const uint32_t bound = f.m - f.n + 1;
    std::vector<failing_set> ref_noted(batch_failure_capacity), fast_noted(batch_failure_capacity);
    // 0: a batch to the first failing set, against the reference's own batch
    const uint32_t capacities[] = {0, 1, 2, 5, batch_failure_capacity};
    while (ref_set[0] <= bound && ref.evaluated < count) {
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
        ASSERT_EQ(ref_set, fast_set) << describe(v) << " M=" << f.m << " N=" << f.n;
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
                       uint64_t largest_limit = 5000) {
    family f(m, n);
    for (const variant& v : variants_for(m, n)) {
        fast_engine_state state;
        ASSERT_TRUE(fast_engine_init(&state, m, n, max_sums_length, v.path, v.window, v.budget, v.by_totals));
        expect_same_run(f, v, state, start, count, random, largest_limit);
        fast_engine_free(&state);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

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

// The index of a set: the inverse of generate_ith_subset.
uint64_t index_of(const std::vector<uint32_t>& set, uint32_t n, uint32_t m) {
    uint64_t index = 0;
    uint32_t v = 1;
    for (uint32_t i = 0; i + 1 < n; ++i) {
        for (; v < set[i]; ++v) index += n_choose_k(m - 1 - v, n - 2 - i);
        ++v;
    }
    return index;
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

// The budget decides how many of the innermost prefixes keep bitmaps: all of
// them while they fit, two under a budget too small for more, some between.
TEST(FastEngine, BudgetsStoreTheInnermostPrefixesThatFit) {
    struct shape {
        uint32_t m, n;
        fast_path path;
        uint32_t window;
    };
    for (shape s : {shape{40, 20, fast_path::dense, 0}, shape{40, 20, fast_path::windowed, 1},
                    shape{100, 18, fast_path::windowed, fast_max_window}, shape{24, 12, fast_path::small, 0},
                    shape{300, 12, fast_path::dense, 0}, shape{10, 4, fast_path::dense, 0}}) {
        const uint32_t length = sums_length_for_total(largest_total(s.m, s.n)), prefixes = s.n - 1;
        const uint64_t all = bytes_under(s.m, s.n, s.path, s.window, UINT64_MAX);
        struct expectation {
            uint64_t budget;
            uint32_t stored_from;
        };
        const uint32_t half = std::max(prefixes / 2, 2u);
        for (expectation e : {expectation{0, 0}, expectation{all, 0}, expectation{all - 1, 1},
                              expectation{1, prefixes - 2},
                              expectation{budget_storing(s.m, s.n, s.path, s.window, half), prefixes - half},
                              expectation{budget_storing(s.m, s.n, s.path, s.window, half) - 1, prefixes - half + 1}}) {
            fast_engine_state state;
            ASSERT_TRUE(fast_engine_init(&state, s.m, s.n, length, s.path, s.window, e.budget));
            EXPECT_EQ(state.stored_from, std::min(e.stored_from, prefixes - 2))
                << s.m << " " << s.n << " budget " << e.budget;
            if (e.stored_from < prefixes - 2) {
                EXPECT_LE(state.bytes, e.budget ? e.budget : fast_engine_budget(length)) << s.m << " " << s.n;
            }
            fast_engine_free(&state);
        }
    }
}

// Wide families, N close to M: the run's engine stays within its budget (1
// MiB, or four bitmaps for a bitmap over 256 KiB) where a bitmap per prefix
// would take up to gigabytes, and still agrees with the reference.
TEST(FastEngine, WideFamiliesStayWithinTheBudget) {
    struct shape {
        uint32_t m, n;
        bool limited;      // a bitmap per prefix would not fit
        uint64_t compare;  // sets to run against the reference from index 5000000
    };
    std::mt19937_64 random(15);
    for (shape s : {shape{150, 146, false, 200}, shape{1000, 996, true, 20}, shape{2000, 1996, true, 4},
                    shape{5000, 4996, true, 0}, shape{20000, 19996, true, 0}}) {
        family f(s.m, s.n);
        const uint64_t bitmap = (uint64_t(max_sums_length) + 4) * 4;
        const uint64_t budget = fast_engine_budget(max_sums_length);
        EXPECT_EQ(budget, bitmap > (uint64_t(256) << 10) ? 4 * bitmap : uint64_t(1) << 20);
        fast_engine_state state;
        ASSERT_TRUE(fast_engine_init(&state, s.m, s.n, max_sums_length));
        EXPECT_LE(state.bytes, budget) << s.m << " " << s.n;
        EXPECT_EQ(state.stored_from > 0, s.limited) << s.m << " " << s.n;
        std::printf("(%u, %u): bitmap %llu bytes, engine %llu bytes, prefixes %u..%u stored\n", s.m, s.n,
                    (unsigned long long)bitmap, (unsigned long long)state.bytes, state.stored_from, s.n - 2);
        if (s.compare) {
            const variant v{fast_kernels_best(), fast_path::automatic};
            expect_same_run(f, v, state, 5000000, s.compare, random, 7);
        }
        fast_engine_free(&state);
        if (HasFatalFailure()) return;
    }
}

// The run's engine whose memory cannot be had: engine_start says so (the
// worker then ends with its out-of-memory line) instead of starting. In a
// child whose address space is capped just above what it has (a 32-bit one
// has the rest taken as well); skipped where the cap is not enforced (a
// 64-bit emulator ignores it) or the address sanitizer needs its own
// reserves, and in the reference build.
TEST(FastEngine, EngineMemoryThatCannotBeHadStopsTheStart) {
#if defined(QUORVEX_TEST_ASAN)
    GTEST_SKIP() << "the address sanitizer cannot run under a capped address space";
#else
    {
        family small(10, 4);
        const bool started = engine_start(small.m, small.n, sums, max_sums_length);
        const bool reference = std::string(engine_name()) == "reference";
        engine_stop();
        ASSERT_TRUE(started);
        if (reference) GTEST_SKIP() << "the run uses the reference engine";
    }
    family f(5000, 4996);  // the engine wants more than its one bitmap
    std::fflush(stdout);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        long pages = 0, resident = 0;
        FILE* statm = std::fopen("/proc/self/statm", "r");
        if (!statm || std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) _exit(4);
        std::fclose(statm);
        const rlim_t cap = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(1) << 20);
        const rlimit limit{cap, cap};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(4);
        // qemu-arm ignores the limit; a 32-bit address space can be taken.
        if (sizeof(void*) == 4) take_address_space_but(uint64_t(1) << 20);
        void* probe = std::malloc(size_t(4) << 20);
        if (probe) _exit(2);  // not enforced here
        _exit(engine_start(f.m, f.n, sums, max_sums_length) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "the address-space cap is not enforced here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the engine started without its memory; 4: no cap could be set";
#endif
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

// A checksum from which the running value lands on 2^32 at word `at` of the
// k-th set from `walk` (the sets in order), found by folding from any c the
// words before it: starting from the result instead shifts every running
// value alike.
uint32_t checksum_meeting_the_boundary(std::vector<uint32_t> walk, uint32_t n, uint32_t m, uint32_t k, uint32_t at,
                                       uint32_t c) {
    uint32_t before = c;
    for (uint32_t i = 0; i <= k; ++i) {
        uint32_t unused = 0;
        generate_sums(walk.data(), n, &unused, max_sums_length);
        const uint32_t words = i < k ? max_sums_length : at;
        for (uint32_t w = 0; w < words; ++w) before = fold_word(before, sums[w]);
        if (i < k) generate_next_subset(walk.data(), n, m);
    }
    return uint32_t(c + (0xFFFFFFFFu - before - sums[at]));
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

// ---- The fold -------------------------------------------------------------

template <unsigned B>
uint64_t fold_words_slowly(uint64_t c, const std::vector<uint64_t>& words) {
    for (uint64_t w : words) c = fold_one<B>(c, w);
    return c;
}

TEST(Fold, WordRuleIsTheChecksumRule) {
    const uint32_t edges[] = {0, 1, 0x7F, 0x80, 0xFFFFFF7F, 0xFFFFFF80, 0xFFFFFFFE, 0xFFFFFFFF};
    for (uint32_t c : edges)
        for (uint32_t w : edges) EXPECT_EQ(fold_one<32>(c, w), fold_word(c, w)) << c << " " << w;
}

TEST(Fold, ClosedFormsOnNarrowWordsExhaustively) {
    for (uint64_t c = 0; c < 256; ++c)
        for (uint64_t k = 0; k < 700; ++k) {
            ASSERT_EQ(fold_zero_run<8>(c, k), fold_words_slowly<8>(c, std::vector<uint64_t>(k, 0))) << c << " " << k;
            ASSERT_EQ(fold_ones_run<8>(c, k), fold_words_slowly<8>(c, std::vector<uint64_t>(k, 0xFF))) << c << " " << k;
        }
}

TEST(Fold, BlockMethodOnNarrowWordsExhaustively) {
    // Every checksum with every block of one and two words, then every
    // checksum with random longer blocks rich in boundary values.
    for (uint64_t c = 0; c < 256; ++c)
        for (uint64_t a = 0; a < 256; ++a) {
            const uint64_t one[1] = {a};
            ASSERT_EQ(fold_block<8>(c, 1, [&](uint64_t i) { return one[i]; }), fold_one<8>(c, a));
            for (uint64_t b = 0; b < 256; ++b) {
                const uint64_t two[2] = {a, b};
                ASSERT_EQ(fold_block<8>(c, 2, [&](uint64_t i) { return two[i]; }),
                          fold_one<8>(fold_one<8>(c, a), b))
                    << c << " " << a << " " << b;
            }
        }
    std::mt19937_64 random(3);
    const uint64_t edges[] = {0, 1, 0xFE, 0xFF};
    for (int trial = 0; trial < 200000; ++trial) {
        std::vector<uint64_t> words(1 + random() % 100);
        for (auto& w : words) w = random() % 3 ? edges[random() % 4] : random() % 256;
        uint64_t c = random() % 2 ? edges[random() % 4] : random() % 256;
        ASSERT_EQ(fold_block<8>(c, words.size(), [&](uint64_t i) { return words[i]; }), fold_words_slowly<8>(c, words));
    }
}

TEST(Fold, ClosedFormsAndBlockMethodAtThirtyTwoBitBoundaries) {
    std::mt19937_64 random(11);
    const uint64_t edges[] = {0, 1, 0xFFFFFFFE, 0xFFFFFFFF};
    for (int trial = 0; trial < 100000; ++trial) {
        uint64_t c = random() % 2 ? edges[random() % 4] : uint32_t(random());
        if (random() % 4 == 0) c = 0xFFFFFFFF - random() % 64;
        uint64_t k = random() % 200;
        ASSERT_EQ(fold_zero_run<32>(c, k), fold_words_slowly<32>(c, std::vector<uint64_t>(k, 0)));
        ASSERT_EQ(fold_ones_run<32>(c, k), fold_words_slowly<32>(c, std::vector<uint64_t>(k, 0xFFFFFFFF)));
        std::vector<uint64_t> words(1 + random() % 64);
        for (auto& w : words) w = random() % 3 ? edges[random() % 4] : uint32_t(random());
        // Now and then a word that lands the running value on 2^32 exactly.
        if (random() % 2) {
            size_t at = random() % words.size();
            std::vector<uint64_t> head(words.begin(), words.begin() + at);
            words[at] = (0xFFFFFFFF - fold_words_slowly<32>(c, head)) & 0xFFFFFFFF;
        }
        ASSERT_EQ(fold_block<32>(c, words.size(), [&](uint64_t i) { return words[i]; }),
                  fold_words_slowly<32>(c, words));
    }
}

}  // namespace

namespace {

uint32_t chunk(const std::vector<uint64_t>& words, uint32_t c) { return uint32_t(words[c >> 1] >> (32 * (c & 1))); }

// The kernels' fold over 32-bit words high..low against the checksum rule,
// word by word; now and then one word is chosen so that the running value
// lands on 2^32 exactly, which the block sum alone would get wrong.
TEST(Fold, KernelsAgainstTheWordRule) {
    std::mt19937_64 random(17);
    const uint32_t edges[] = {0, 1, 0xFFFFFFFE, 0xFFFFFFFF};
    for (const fast_kernels* k : runnable_kernels())
        for (int trial = 0; trial < 60000; ++trial) {
            std::vector<uint64_t> words(1 + random() % 40);
            // A third of the blocks in words of 0..2: the running value then
            // barely carries, and the landing word below may come late in a
            // long block with the high half still where it started.
            const bool low_words = trial % 3 == 2;
            for (auto& w : words) {
                uint64_t hi = low_words ? random() % 3 : random() % 3 ? edges[random() % 4] : uint32_t(random());
                uint64_t lo = low_words ? random() % 3 : random() % 3 ? edges[random() % 4] : uint32_t(random());
                w = hi << 32 | lo;
            }
            const uint32_t count = uint32_t(words.size()) * 2;
            uint32_t high = uint32_t(random() % count), low = uint32_t(random() % (high + 1));
            uint32_t c = random() % 2 ? edges[random() % 4] : uint32_t(random());
            if (random() % 2) {
                uint32_t at = high - uint32_t(random() % (high - low + 1)), before = c;
                for (uint32_t i = high; i > at; --i) before = fold_word(before, chunk(words, i));
                uint64_t value = uint32_t(0xFFFFFFFFu - before);  // before + value + 1 = 2^32
                uint32_t shift = 32 * (at & 1);
                words[at >> 1] = (words[at >> 1] & ~(uint64_t(0xFFFFFFFFu) << shift)) | value << shift;
            }
            uint32_t expected = c;
            for (uint32_t i = high + 1; i-- > low;) expected = fold_word(expected, chunk(words, i));
            ASSERT_EQ(k->fold(c, words.data(), high, low), expected)
                << k->name << " words " << words.size() << " high " << high << " low " << low;
        }
}

}  // namespace

namespace {

// The block sum over words and runs against the word rule: on a narrow-word
// model, every checksum with random mixes of single words, zero runs and
// all-ones runs, rich in the values that land the running value on 2^B.
// Where it reports no hit its checksum must be the rule's; it must report a
// hit exactly when some step of the rule met the carry boundary, which the
// block sum alone would get wrong.
template <unsigned B>
void expect_fold_sum_matches(uint64_t c, std::mt19937_64& random, int steps) {
    const uint64_t mask = (uint64_t(1) << B) - 1, p = mask + 2;
    fold_sum<B> s(c);
    uint64_t rule = c, d = c + 1;  // d: the running value modulo p
    bool met = false;
    auto step = [&](uint64_t w) {
        rule = fold_one<B>(rule, w);
        d = (d + w + 1) % p;
        met = met || d == 0;
    };
    for (int i = 0; i < steps; ++i) {
        const int kind = int(random() % 3);
        // Zero runs past p; all-ones runs short enough that the running
        // value stays below 2^(2B), as the block sum requires.
        const uint64_t k = random() % 4 ? random() % 6 : random() % (kind == 1 ? p + 2 : 21);
        if (kind == 0) {
            uint64_t w = random() % 2 ? (p - 1 - d + p - 1) % p : random() & mask;  // often lands on p
            if (w > mask) w = mask;
            s.word(w);
            step(w);
        } else if (kind == 1) {
            s.zeros(k);
            for (uint64_t j = 0; j < k; ++j) step(0);
        } else {
            s.ones(k);
            for (uint64_t j = 0; j < k; ++j) step(mask);
        }
    }
    ASSERT_EQ(s.hit != 0, met) << "checksum " << c;
    if (!met) {
        ASSERT_EQ(s.checksum(), rule) << "checksum " << c;
    }
}

TEST(Fold, BlockSumOverRunsOnNarrowWordsAgainstTheWordRule) {
    std::mt19937_64 random(23);
    for (uint64_t c = 0; c < 256; ++c)
        for (int trial = 0; trial < 400; ++trial) {
            expect_fold_sum_matches<8>(c, random, 1 + int(random() % 6));
            if (HasFatalFailure()) return;
        }
}

TEST(Fold, BlockSumOverRunsAtThirtyTwoBitBoundaries) {
    std::mt19937_64 random(29);
    const uint64_t edges[] = {0, 1, 0xFFFFFFFE, 0xFFFFFFFF};
    for (int trial = 0; trial < 100000; ++trial) {
        uint64_t c = random() % 2 ? edges[random() % 4] : uint32_t(random());
        if (random() % 4 == 0) c = 0xFFFFFFFF - random() % 8;
        // Runs short enough to step through one by one.
        fold_sum<32> s(c);
        uint64_t rule = c;
        bool met = false;
        uint64_t d = c + 1;
        const uint64_t p = 0x100000001u;
        for (int i = 0, n = 1 + int(random() % 5); i < n; ++i) {
            const uint64_t k = random() % 9;
            const int kind = int(random() % 3);
            uint64_t w = kind == 1 ? 0 : kind == 2 ? 0xFFFFFFFF : (random() % 2 ? (p - 1 - d) % p : uint32_t(random()));
            if (w > 0xFFFFFFFF) w = 0xFFFFFFFF;
            const uint64_t times = kind == 0 ? 1 : k;
            if (kind == 0) s.word(w);
            if (kind == 1) s.zeros(k);
            if (kind == 2) s.ones(k);
            for (uint64_t j = 0; j < times; ++j) {
                rule = fold_one<32>(rule, w);
                d = (d + w + 1) % p;
                met = met || d == 0;
            }
        }
        ASSERT_EQ(s.hit != 0, met) << c;
        if (!met) {
            ASSERT_EQ(s.checksum(), rule) << c;
        }
    }
}

}  // namespace

namespace {

// A whole bitmap laid out as zero words, words from memory, a run of all
// ones and words from memory again, against the word rule on the words
// spelt out; the checksum is often chosen so that the running value lands
// on 2^32 inside a run or at a word, where the kernels fall back.
TEST(Fold, KernelsOverRunsAgainstTheWordRule) {
    std::mt19937_64 random(31);
    const uint32_t edges[] = {0, 1, 0xFFFFFFFE, 0xFFFFFFFF};
    for (const fast_kernels* k : runnable_kernels())
        for (int trial = 0; trial < 60000; ++trial) {
            std::vector<uint64_t> words(1 + random() % 20);
            for (auto& w : words) {
                uint64_t hi = random() % 3 ? edges[random() % 4] : uint32_t(random());
                uint64_t lo = random() % 3 ? edges[random() % 4] : uint32_t(random());
                w = hi << 32 | lo;
            }
            const uint32_t chunks = uint32_t(words.size()) * 2;
            const uint32_t top = uint32_t(random() % chunks);
            const uint32_t length = top + 1 + uint32_t(random() % 6);
            uint32_t lo = uint32_t(random() % (top + 2));
            int64_t hi = random() % 4 == 0 ? int64_t(lo) - 1 : int64_t(lo) + int64_t(random() % (top + 1 - lo + 1)) - 1;
            if (hi >= int64_t(top)) hi = int64_t(lo) - 1;  // the run lies below word top
            // The words as the rule sees them, from the highest.
            std::vector<uint32_t> spelt;
            for (uint32_t i = length; i-- > 0;) {
                if (i > top) spelt.push_back(0);
                else if (hi >= int64_t(lo) && i >= lo && int64_t(i) <= hi) spelt.push_back(0xFFFFFFFF);
                else spelt.push_back(chunk(words, i));
            }
            uint32_t c = random() % 2 ? edges[random() % 4] : uint32_t(random());
            if (random() % 2) {
                // Make the running value meet 2^32 at some word.
                size_t at = random() % spelt.size();
                uint32_t before = c;
                for (size_t i = 0; i < at; ++i) before = fold_word(before, spelt[i]);
                c = uint32_t(c + (0xFFFFFFFFu - before - spelt[at]));  // shifts every later value alike
                before = c;
                for (size_t i = 0; i < at; ++i) before = fold_word(before, spelt[i]);
            }
            uint32_t expected = c;
            for (uint32_t w : spelt) expected = fold_word(expected, w);
            ASSERT_EQ(k->fold_runs(c, length, words.data(), top, lo, hi), expected)
                << k->name << " length " << length << " top " << top << " lo " << lo << " hi " << hi;
        }
}

}  // namespace
