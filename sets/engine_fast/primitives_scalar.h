// The fast engine's primitives without instruction-set flags: every
// operation that another instruction set's header does with intrinsics, in
// plain C++, with the same results, so that every kernel table takes the
// same path. The paths call them as primitives::name (see target.h). The
// other headers take whatever they do not do better from here (a name
// declared in their own namespace hides the one of this). Internal linkage
// throughout: each kernel table's file has its own copy, built for its
// instruction set.
#pragma once

#include "sets/engine_fast/fold_block.h"

#include <cstdint>

namespace {
namespace scalar_primitives {

inline uint32_t smaller(uint32_t a, uint32_t b) { return a < b ? a : b; }

// dst = src | src << e, words 0..count-1; src reads as zero in front (padding).
// Out of line, as the long passes over whole bitmaps are (unused where
// another instruction set's header has its own).
[[maybe_unused]] void shift_or_into(uint64_t* __restrict dst, const uint64_t* __restrict src, uint32_t e, uint32_t count) {
    const uint64_t* a = src - (e >> 6);
    const uint64_t* b = a - 1;
    const uint32_t r = e & 63;
    if (r == 0) {
        for (uint32_t k = 0; k < count; ++k) dst[k] = src[k] | a[k];
    } else {
        const uint32_t back = 64 - r;
        for (uint32_t k = 0; k < count; ++k) dst[k] = src[k] | (a[k] << r) | (b[k] >> back);
    }
}

// Four consecutive 64-bit words of a bitmap, for the wide fold.
struct four_words {
    uint64_t w[4];
};
inline four_words load_four(const uint64_t* p) { return four_words{{p[0], p[1], p[2], p[3]}}; }
inline four_words four_of(uint64_t w0, uint64_t w1, uint64_t w2, uint64_t w3) { return four_words{{w0, w1, w2, w3}}; }
// g | a << r | b >> (64 - r), word by word (0 for r = 0).
inline four_words shifted_four(const uint64_t* g, const uint64_t* a, const uint64_t* b, uint32_t r) {
    four_words x;
    for (int k = 0; k < 4; ++k) x.w[k] = g[k] | (a[k] << r) | ((b[k] >> 1) >> (63 - r));
    return x;
}

// Folds 32-bit words c, c-1, ... eight at a time while eight remain above
// end, into s (f.four(k): 64-bit words k..k+3); returns the next word to
// fold. By the block rule (fold_block.h), the n words folded as the rise.
// The AVX2 header does the same eight words to a vector; the results are the
// same bit for bit.
template <typename Words>
__attribute__((always_inline)) inline int64_t fold_eight_at_a_time(fold_sum<32>& s, const Words& f, int64_t c,
                                                                   int64_t end) {
    if (c - 7 >= end) {
        const block_sum block = block_sum_from(s.x);
        uint64_t y = block.y;
        uint32_t least = ~uint32_t(0);
        const int64_t blocks = (c - end + 1) >> 3;
        int64_t at = (c >> 1) - 3;  // the 64-bit word holding 32-bit words c-7, c-6
        for (int64_t left = blocks; left > 0; --left, at -= 4) {
            const four_words w = f.four(uint32_t(at));
            for (int k = 4; k-- > 0;) {  // word c, the high half of the last 64-bit word, first
                y += (w.w[k] >> 32) + 1;
                least = smaller(least, uint32_t(y));
                y += (w.w[k] & 0xFFFFFFFFu) + 1;
                least = smaller(least, uint32_t(y));
            }
        }
        c -= 8 * blocks;
        s.x = y + block.h0;
        s.hit |= uint64_t(block_may_meet_a_multiple(least, uint64_t(8 * blocks)));
    }
    return c;
}

// Four consecutive sets v..v+3 of a run read off a two-word window (g, r:
// the prefix's sums and mirror; tg: its total), as the windowed run's
// fold_sets does them one by one: false, and y and least untouched, when a
// set of those up to `stop` fails (the caller then takes them one by one,
// for the notes); sets past `stop` add nothing. y: the block's running
// value (less its high half on entry), least: the least low half of every
// word's running value. The AVX2 header does the four sets in the lanes
// of vectors; the results are the same bit for bit.
template <typename Bits>
__attribute__((always_inline)) inline bool fold_four_in_two_words(Bits g, Bits r, uint32_t tg, uint32_t v,
                                                                  uint32_t stop, uint32_t m, Bits tested,
                                                                  uint32_t length, uint64_t& y, uint32_t& least) {
    constexpr uint32_t B = 128;
    const Bits from_zero = (g << 1) | 1;
    const uint32_t last = stop - v > 3 ? v + 3 : stop;
    if (tested) {
        for (uint32_t u = v; u <= last; ++u) {
            const Bits low = g | (u <= B ? from_zero << (u - 1) : Bits(0));
            if (uint64_t(tg + u) >= uint64_t(2) * m && (~low & tested) != 0) return false;
        }
    }
    uint64_t x = y;
    uint32_t lowest = least;
    for (uint32_t u = v; u <= last; ++u) {
        const uint32_t total = tg + u, top = (total - 1) >> 5, t = 31 - ((total - 1) & 31);
        const Bits low = g | (u <= B ? from_zero << (u - 1) : Bits(0));
        const Bits rf = r | (u < B ? r >> u : Bits(0));
        const uint64_t rf_low = uint64_t(rf), rf_high = uint64_t(rf >> 64);
        // The set's four top words: the mirror moved down by t = 0..31 more.
        const uint64_t high[2] = {(rf_low >> t) | ((rf_high << 1) << (63 - t)), rf_high >> t};
        x += length - 1 - top;
        lowest = smaller(lowest, uint32_t(x));
        for (int w = 2; w-- > 0;) {
            x += (high[w] >> 32) + 1;
            lowest = smaller(lowest, uint32_t(x));
            x += (high[w] & 0xFFFFFFFFu) + 1;
            lowest = smaller(lowest, uint32_t(x));
        }
        x += (uint64_t(top) - 6) << 32;  // the run of ones: 2^32 each, the low half stays
        for (int k = 3; k-- > 0;) {
            x += uint64_t(uint32_t(low >> (32 * k))) + 1;
            lowest = smaller(lowest, uint32_t(x));
        }
    }
    y = x;
    least = lowest;
    return true;
}

// x, y into ascending order, without a branch.
inline void order(uint32_t& x, uint32_t& y) {
    const uint32_t low = x < y ? x : y, high = x < y ? y : x;
    x = low;
    y = high;
}

// The sixteen sums of a set of four elements a < b < v < m, ascending (see
// evaluate_four): q holds 0, a, b, a + b = ab.
struct sums_of_four {
    uint32_t s[16];
};
__attribute__((always_inline)) inline sums_of_four sort_sums_of_four(const uint32_t* q, uint32_t v, uint32_t m,
                                                                     uint32_t ab) {
    const uint32_t a = q[1], b = q[2];
    const uint32_t below = ab < v ? ab : v, above_v = ab < v ? v : ab;
    sums_of_four sums{{0, a, b, below, above_v, a + v, b + v, ab + v, m, a + m, b + m, below + m,
                      above_v + m, a + v + m, b + v + m, ab + v + m}};
    uint32_t* s = sums.s;
    order(s[4], s[8]), order(s[5], s[9]), order(s[6], s[10]), order(s[7], s[11]);
    order(s[6], s[8]), order(s[7], s[9]);
    order(s[5], s[6]), order(s[7], s[8]), order(s[9], s[10]);
    return sums;
}

// Whether the block sum x (from h0's high half, over a bitmap of `length`
// 32-bit words) of the sixteen sums' words comes near a carry past a
// multiple of 2^32 + 1 anywhere (see evaluate_four); adds the sums' bits to x.
__attribute__((always_inline)) inline uint32_t near_a_carry(const sums_of_four& sums, uint64_t& x, uint32_t h0,
                                                            uint32_t length) {
    const uint32_t* s = sums.s;
    uint32_t above = length, near = 0;
#pragma GCC unroll 16
    for (uint32_t i = 15; i > 0; --i) {
        const uint32_t bit = s[i] - 1, at = bit >> 5;
        const uint32_t value = i < 15 && s[i] == s[i + 1] ? 0 : uint32_t(1) << (bit & 31);
        near |= uint32_t(block_may_meet_a_multiple(uint32_t(x - at) - h0, 16 + (above - at)));
        x += value;
        above = at;
    }
    near |= uint32_t(block_may_meet_a_multiple(uint32_t(x) - h0, 16 + above));
    return near;
}

// known[0..depth-1] == set[0..depth-1].
inline bool same_elements(const uint32_t* known, const uint32_t* set, uint32_t depth) {
    for (uint32_t k = 0; k < depth; ++k)
        if (known[k] != set[k]) return false;
    return true;
}

}  // namespace scalar_primitives
}  // namespace
