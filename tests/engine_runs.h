// The fast engine against the reference, for the engine's test programs: the
// variants of the fast engine that fit a family (every kernel this CPU can
// run, every path, budgets that store only some prefixes), whatever the
// automatic choice would be, and runs compared batch by batch.
#pragma once

#include "sets/engine.h"
#include "sets/engine_fast/engine_fast.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

struct variant {
    const fast_kernels* kernels;
    fast_path path;
    uint32_t window = 0;  // the windowed path's window in 64-bit words
    uint64_t budget = 0;  // the state's memory, 0 for the run's
    bool by_totals = true;  // sets decided by their total folded from a table
};

std::string describe(const variant& v);

std::vector<const fast_kernels*> runnable_kernels();

// Bytes of the state on a path under a budget.
uint64_t bytes_under(uint32_t m, uint32_t n, fast_path path, uint32_t window, uint64_t budget);

// The budget that stores exactly `stored` prefixes (2 <= stored <= N - 1).
uint64_t budget_storing(uint32_t m, uint32_t n, fast_path path, uint32_t window, uint32_t stored);

// The paths that fit (M, N), each kernel table, some under budgets.
std::vector<variant> variants_for(uint32_t m, uint32_t n);

// One family: the process-wide bitmap for the reference, a fast state per variant.
struct family {
    uint32_t m, n;
    uint64_t count;
    std::vector<uint32_t> storage;
    family(uint32_t m_, uint32_t n_);
    ~family();
};

// The reference going on past failing sets, batch after batch, as far as
// the notes hold.
batch_result reference_past_failures(uint32_t* set, uint32_t n, uint32_t m, uint64_t limit, uint32_t* checksum,
                                     failure_notes* notes);

// A batch of the fast engine that ends on its first failing set, as the
// reference's does.
batch_result evaluate_to_first_failure(const variant& v, fast_engine_state& state, uint32_t* set, uint32_t n,
                                       uint32_t m, uint64_t limit, uint32_t* checksum);

// Runs [start, start + count) on both engines in lock step from the set
// `first` (N elements and 4 zero words), the checksum starting at
// `checksum`; batch limits drawn by `random` up to `largest_limit`, each
// batch either ending on its first failing set or going on past failing sets
// up to a capacity drawn too; stops the test at the first difference.
void expect_same_run_from(const family& f, const variant& v, fast_engine_state& state,
                          const std::vector<uint32_t>& first, uint64_t start, uint64_t count, std::mt19937_64& random,
                          uint64_t largest_limit, uint32_t checksum = 0);

// The same from the set of index `start`.
void expect_same_run(const family& f, const variant& v, fast_engine_state& state, uint64_t start, uint64_t count,
                     std::mt19937_64& random, uint64_t largest_limit);

// The same on every variant that fits (M, N).
void expect_same_slice(uint32_t m, uint32_t n, uint64_t start, uint64_t count, std::mt19937_64& random,
                       uint64_t largest_limit = 5000);

// The index of a set: the inverse of generate_ith_subset.
uint64_t index_of(const std::vector<uint32_t>& set, uint32_t n, uint32_t m);

// A checksum from which the running value lands on 2^32 at word `at` of the
// k-th set from `walk` (the sets in order), found by folding from any c the
// words before it: starting from the result instead shifts every running
// value alike.
uint32_t checksum_meeting_the_boundary(std::vector<uint32_t> walk, uint32_t n, uint32_t m, uint32_t k, uint32_t at,
                                       uint32_t c);
