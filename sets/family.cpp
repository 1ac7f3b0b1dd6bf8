/*
 * Gathers a family's limits without refusing any; for M < N the largest total is not computed and
 * its fields keep their defaults.
 */
#include "sets/family.h"

#include "sets/enumeration.h"
#include "sets/sum_bitmap.h"

family_limits limits_of_family(uint32_t m, uint32_t n) {
    family_limits limits;
    limits.m_below_n = m < n;
    limits.n_below_2 = n < 2;
    limits.count_fits = n_choose_k_fits(m - 1, n - 1, &limits.count);
    if (!limits.m_below_n) {
        limits.largest_total = largest_total(m, n);
        limits.totals_fit = limits.largest_total < (uint64_t(1) << 32);
    }
    return limits;
}
