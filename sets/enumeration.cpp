#include "sets/enumeration.h"

#include <algorithm>
#include <cstdint>
#include <numeric>

bool n_choose_k_fits(uint32_t n, uint32_t k, uint64_t* value) {
    if (k > n) {
        *value = 0;
        return true;
    }
    // (n choose k) = (n choose n-k); the shorter product is exact the same way.
    k = std::min(k, n - k);
    // After step t, r = (n-k+t choose t), which rises with t: once it no
    // longer fits, neither does the result. t divides r * factor; with g =
    // gcd(r, t), t / g divides the factor, so the step divides first and
    // only the product that remains can overflow.
    uint64_t r = 1;
    for (uint32_t t = 1; t <= k; ++t) {
        const uint64_t g = std::gcd(r, uint64_t(t));
        const uint64_t factor = (uint64_t(n) - k + t) / (t / g);
        if (__builtin_mul_overflow(r / g, factor, &r)) return false;
    }
    *value = r;
    return true;
}

uint64_t n_choose_k(uint32_t n, uint32_t k) {
    uint64_t value;
    return n_choose_k_fits(n, k, &value) ? value : UINT64_MAX;
}

void fill_first_set(uint32_t* set, uint32_t n, uint32_t m) {
    QUORVEX_ASSERT(n >= 1 && n <= m);
    for (uint32_t p = 0; p + 1 < n; ++p) set[p] = p + 1;
    set[n - 1] = m;
}

void fill_end_state(uint32_t* set, uint32_t n, uint32_t m) {
    QUORVEX_ASSERT(n >= 1 && n <= m);
    for (uint32_t p = 0; p + 1 < n; ++p) set[p] = m - n + 2 + p;
    set[n - 1] = m;
}

void generate_ith_subset(uint64_t index, uint32_t* set, uint32_t n, uint32_t m) {
    QUORVEX_ASSERT(n >= 1 && n <= m);
    if (n == 1) {
        set[0] = m;
        return;
    }
    if (index >= n_choose_k(m - 1, n - 1)) {
        fill_end_state(set, n, m);
        return;
    }
    uint32_t i = 0;
    uint32_t v = 1;
    while (i < n - 1) {
        uint64_t count = n_choose_k(m - 1 - v, n - 2 - i);
        if (count > index) {
            set[i] = v;
            ++i;
        } else {
            index -= count;
        }
        ++v;
    }
    set[n - 1] = m;
}
