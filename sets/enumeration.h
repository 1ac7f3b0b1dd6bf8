// The family of sets for (M, N): M together with every (N - 1)-element
// combination of 1..M-1, in lexicographic order of the smaller elements.
#pragma once

#include "sets/debug_assert.h"

#include <cstdint>

// Binomial coefficient (n choose k), exact. Returns false, leaving *value
// untouched, when the true value does not fit in 64 bits. k > n gives 0.
bool n_choose_k_fits(uint32_t n, uint32_t k, uint64_t* value);

// Exact (n choose k); saturates at UINT64_MAX when the value does not fit,
// so that "count > index" comparisons stay correct.
uint64_t n_choose_k(uint32_t n, uint32_t k);

// The set of index 0: 1, 2, ..., N-1, M. Needs 1 <= N <= M, as the next two do.
void fill_first_set(uint32_t* set, uint32_t n, uint32_t m);

// The end state, which follows the last set: M-N+2, ..., M, M.
void fill_end_state(uint32_t* set, uint32_t n, uint32_t m);

// Places the set of the given index. An index of (M-1 choose N-1) or more
// names no set and gives the end state, so that a loop over it ends at once.
void generate_ith_subset(uint64_t index, uint32_t* set, uint32_t n, uint32_t m);

// Steps the set to the next index in place; after the last set it leaves the
// end state, whose first element is above M-N+1. Needs N >= 2.
inline void generate_next_subset(uint32_t* set, uint32_t n, uint32_t m) {
    QUORVEX_ASSERT(n >= 2 && n <= m);
    uint32_t p = n - 2;
    for (;;) {
        set[p] += 1;
        if (p == 0 || set[p] <= m - n + 1 + p) break;
        --p;
    }
    for (uint32_t q = p + 1; q <= n - 2; ++q) set[q] = set[q - 1] + 1;
    set[n - 1] = m;
}
