/*
 * Builds a set's subset sums by shifting and OR-ing a bitmap once per element, folds the words
 * into a running checksum, and tests ranges of sums with word masks. The shorter entry points work
 * on the process-wide bitmap, which must be set up first.
 */
#include "sets/sum_bitmap.h"

#include "sets/checksum.h"
#include "sets/debug_assert.h"

uint32_t* sums = nullptr;
uint32_t max_sums_length = 0;

uint64_t largest_total(uint32_t m, uint32_t n) {
    QUORVEX_ASSERT(n <= m);
    // Sum of the arithmetic run m-n+1 .. m.
    return uint64_t(n) * (2 * uint64_t(m) - n + 1) / 2;
}

bool words_with_slack_bytes(uint64_t words, size_t* bytes) {
    // The slack is taken off the limit, so the addition below cannot wrap.
    constexpr uint64_t most = SIZE_MAX / sizeof(uint32_t) - slack_words;
    if (words > most) return false;
    *bytes = size_t(words + slack_words) * sizeof(uint32_t);
    return true;
}

namespace {

inline void set_sum_bit(uint32_t* words, uint32_t length, uint32_t s) {
    // Needs 1 <= s <= 32*length; with length 3, s = 33 lands in word 1, bit 0.
    words[length - 1 - (s - 1) / 32] |= uint32_t(1) << ((s - 1) % 32);
}

// B |= B << v over the 32*length-bit number; bits beyond the top are dropped.
// Word j takes from words j+q and j+q+1 only, which are not yet changed, so
// the pass runs in place upward. Words at length and beyond are the zero slack.
inline void shift_or(uint32_t* words, uint32_t length, uint32_t v) {
    uint32_t q = v / 32;
    uint32_t r = v % 32;
    if (q >= length) return;
    uint32_t last = length - 1 - q;
    // A separate case, because 32 - r would be a shift by 32, which is undefined.
    if (r == 0) {
        for (uint32_t j = 0; j <= last; ++j) words[j] |= words[j + q];
    } else {
        for (uint32_t j = 0; j <= last; ++j)
            words[j] |= (words[j + q] << r) | (words[j + q + 1] >> (32 - r));
    }
}

}  // namespace

uint32_t generate_sums_in(uint32_t* words, uint32_t length, const uint32_t* set, uint32_t n, uint32_t* checksum) {
    uint32_t total = 0;
    for (uint32_t i = 0; i < n; ++i) total += set[i];

    for (uint32_t j = 0; j < length; ++j) words[j] = 0;
    set_sum_bit(words, length, set[0]);
    for (uint32_t i = 1; i < n; ++i) {
        shift_or(words, length, set[i]);
        // The sum 0 has no bit, so the element's own sum is added by hand, and only after the
        // shift, or it would count twice: 1,2 gives bits 0, 2, then 1.
        set_sum_bit(words, length, set[i]);
    }

    *checksum = fold_words(*checksum, words, length);
    return total;
}

uint32_t generate_sums(const uint32_t* set, uint32_t n, uint32_t* checksum, uint32_t length) {
    return generate_sums_in(sums, length, set, n, checksum);
}

bool all_sums_present_in(const uint32_t* words, uint32_t length, uint32_t low, uint32_t high) {
    if (high < low) return true;
    // Low must be at least 1; low sums sit in later words, so wl >= wh.
    uint32_t wl = length - 1 - (low - 1) / 32;
    uint32_t bl = (low - 1) % 32;
    uint32_t wh = length - 1 - (high - 1) / 32;
    uint32_t bh = (high - 1) % 32;
    if (wl == wh) {
        // For sums 3..6 in the last word, bl = 2 and bh = 5 give the mask 0x3C.
        uint32_t mask = (0xFFFFFFFFu << bl) & (0xFFFFFFFFu >> (31 - bh));
        return (words[wl] & mask) == mask;
    }
    uint32_t low_mask = 0xFFFFFFFFu << bl;
    if ((words[wl] & low_mask) != low_mask) return false;
    for (uint32_t w = wl - 1; w > wh; --w)
        if (words[w] != 0xFFFFFFFFu) return false;
    uint32_t high_mask = 0xFFFFFFFFu >> (31 - bh);
    return (words[wh] & high_mask) == high_mask;
}

bool all_sums_present(uint32_t low, uint32_t high) {
    return all_sums_present_in(sums, max_sums_length, low, high);
}
