// The family (M, N) and the limits within which the worker runs it, in one
// place for the worker and the tool.
#pragma once

#include <cstdint>

struct family_limits {
    bool m_below_n = false;     // M < N: no set of N distinct elements up to M
    bool n_below_2 = false;     // N < 2: nothing to enumerate beside M
    bool count_fits = false;    // (M-1 choose N-1) < 2^64
    uint64_t count = 0;         // that count, when it fits
    bool totals_fit = false;    // the largest total below 2^32; checked for N <= M only
    uint64_t largest_total = 0; // (M-N+1) + ... + M, for N <= M
};

// Each limit of the family; the caller refuses in its own order.
family_limits limits_of_family(uint32_t m, uint32_t n);
