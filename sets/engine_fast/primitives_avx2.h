// The fast engine's primitives for AVX2 and BMI2: the operations that
// 256-bit vectors do better, each with a scalar twin of the same results in
// primitives_scalar.h. Only the AVX2 kernel table's file (compiled with
// -mavx2 -mbmi2) and tests built with those flags include it. Everything
// else comes from the scalar primitives.
#pragma once

#include "sets/engine_fast/fold_block.h"
#include "sets/engine_fast/primitives_scalar.h"

#include <immintrin.h>

#include <cstdint>

namespace {
namespace avx2_primitives {

using namespace scalar_primitives;

using four_words = __m256i;
inline __m256i load_four(const uint64_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline __m256i four_of(uint64_t w0, uint64_t w1, uint64_t w2, uint64_t w3) {
    return _mm256_setr_epi64x(int64_t(w0), int64_t(w1), int64_t(w2), int64_t(w3));
}
inline __m256i shifted_four(const uint64_t* g, const uint64_t* a, const uint64_t* b, uint32_t r) {
    // A shift by 64 or more gives 0 in these instructions.
    const __m256i w = _mm256_or_si256(load_four(g), _mm256_sll_epi64(load_four(a), _mm_cvtsi32_si128(int(r))));
    return _mm256_or_si256(w, _mm256_srl_epi64(load_four(b), _mm_cvtsi32_si128(int(64 - r))));
}

// Folds 32-bit words c, c-1, ... eight at a time while eight remain above
// end, into s (f.four(k): 64-bit words k..k+3); returns the next word to fold.
template <typename Words>
__attribute__((always_inline)) inline int64_t fold_eight_at_a_time(fold_sum<32>& s, const Words& f, int64_t c,
                                                                   int64_t end) {
    if (c - 7 >= end) {
        // The running values x after each word rise by at most 2^32 a word,
        // so over n words their high halves stay within h0..h0 + n, h0 that
        // of the value on entry; a running value is 0 modulo 2^32 + 1 only
        // when its low half equals its high half, so only when its low half
        // less h0 is at most n (modulo 2^32). That needs only the low halves
        // of the running values, eight per vector; the whole 64-bit sum is
        // kept apart.
        const __m256i zero = _mm256_setzero_si256(), eights = _mm256_set1_epi32(8);
        const uint32_t h0 = uint32_t(s.x >> 32);
        // The low halves less h0 before the block, with the +1 of lanes i..7
        // (8 - i) added in already.
        __m256i run = _mm256_add_epi32(_mm256_set1_epi32(int(uint32_t(s.x) - h0)),
                                       _mm256_setr_epi32(8, 7, 6, 5, 4, 3, 2, 1));
        // Whole 64-bit words summed (modulo 2^64) and their high halves
        // apart: the low halves' sum is the first less the second shifted.
        __m256i least = _mm256_set1_epi32(-1), sum_whole = zero, sum_hi = zero;
        const int64_t blocks = (c - end + 1) >> 3;
        int64_t at = (c >> 1) - 3;  // the 64-bit word of lane 0
        for (int64_t left = blocks; left > 0; --left, at -= 4) {
            // 32-bit words c-7..c in lanes 0..7; the fold takes lane 7 first,
            // so the running sum after lane i adds the lanes from i up.
            const __m256i w = f.four(uint32_t(at));
            sum_whole = _mm256_add_epi64(sum_whole, w);
            sum_hi = _mm256_add_epi64(sum_hi, _mm256_srli_epi64(w, 32));
            __m256i t = _mm256_add_epi32(w, _mm256_srli_si256(w, 4));
            t = _mm256_add_epi32(t, _mm256_srli_si256(t, 8));
            t = _mm256_add_epi32(t, _mm256_shuffle_epi32(_mm256_permute2x128_si256(t, t, 0x81), 0));
            least = _mm256_min_epu32(least, _mm256_add_epi32(t, run));
            run = _mm256_add_epi32(run, _mm256_add_epi32(_mm256_permutevar8x32_epi32(t, zero), eights));
        }
        c -= 8 * blocks;
        const uint64_t n = uint64_t(8 * blocks);
        __m256i sum = _mm256_add_epi64(_mm256_sub_epi64(sum_whole, _mm256_slli_epi64(sum_hi, 32)), sum_hi);
        __m128i half = _mm_add_epi64(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
        s.x += uint64_t(_mm_cvtsi128_si64(half)) + uint64_t(_mm_extract_epi64(half, 1)) + n;
        __m128i low = _mm_min_epu32(_mm256_castsi256_si128(least), _mm256_extracti128_si256(least, 1));
        low = _mm_min_epu32(low, _mm_shuffle_epi32(low, 0x4E));
        low = _mm_min_epu32(low, _mm_shuffle_epi32(low, 0xB1));
        s.hit |= uint64_t(block_may_meet_a_multiple(uint32_t(_mm_cvtsi128_si32(low)), n));
    }

    return c;
}

// Four consecutive sets v..v+3 of a run read off a two-word window, one set
// per 64-bit lane, its 128-bit values as a low and a high vector: as
// fold_sets does them one by one. False, and y and least untouched, when a
// set of those up to `stop` fails (the caller then takes them one by one,
// for the notes); lanes past `stop` add nothing. Each lane's words sum to a
// delta, the running sums of the deltas across the lanes give each lane's
// start, and every word's running low half goes into least.
__attribute__((always_inline)) inline bool fold_four_in_two_words(unsigned __int128 g, unsigned __int128 r, uint32_t tg, uint32_t v, uint32_t stop,
                                   uint32_t m, unsigned __int128 tested, uint32_t length, uint64_t& y,
                                   uint32_t& least) {
    auto all = [](uint64_t x) { return _mm256_set1_epi64x(int64_t(x)); };
    const __m256i zero = _mm256_setzero_si256(), one = all(1), sixty_four = all(64), low32 = all(0xFFFFFFFF);
    const __m256i vs = _mm256_add_epi64(all(v), _mm256_setr_epi64x(0, 1, 2, 3));
    const __m256i valid = _mm256_cmpgt_epi64(all(uint64_t(stop) + 1), vs);
    const __m256i total = _mm256_add_epi64(all(tg), vs);
    // Shift counts are unsigned here and give 0 from 64 on, so each 128-bit
    // shift is three 64-bit ones without a case: a count below 0 or past 63
    // drops its part. The sums moved up by v (v <= 128 as in read_off).
    const unsigned __int128 from_zero = (g << 1) | 1;
    const __m256i fz_lo = all(uint64_t(from_zero)), fz_hi = all(uint64_t(from_zero >> 64));
    const __m256i up = _mm256_sub_epi64(vs, one);
    const __m256i low_lo = _mm256_or_si256(all(uint64_t(g)), _mm256_sllv_epi64(fz_lo, up));
    const __m256i low_hi = _mm256_or_si256(
        _mm256_or_si256(all(uint64_t(g >> 64)), _mm256_sllv_epi64(fz_hi, up)),
        _mm256_or_si256(_mm256_srlv_epi64(fz_lo, _mm256_sub_epi64(sixty_four, up)),
                        _mm256_sllv_epi64(fz_lo, _mm256_sub_epi64(up, sixty_four))));
    if (tested) {
        const __m256i missing = _mm256_or_si256(_mm256_andnot_si256(low_lo, all(uint64_t(tested))),
                                                _mm256_andnot_si256(low_hi, all(uint64_t(tested >> 64))));
        const __m256i in_range = _mm256_cmpgt_epi64(total, all(uint64_t(2) * m - 1));
        const __m256i fails =
            _mm256_andnot_si256(_mm256_cmpeq_epi64(missing, zero), _mm256_and_si256(valid, in_range));
        if (!_mm256_testz_si256(fails, fails)) return false;
    }
    // The mirror moved down by v (v < 128), or'd into it.
    const __m256i r_lo = all(uint64_t(r)), r_hi = all(uint64_t(r >> 64));
    const __m256i rf_hi = _mm256_or_si256(r_hi, _mm256_srlv_epi64(r_hi, vs));
    const __m256i rf_lo = _mm256_or_si256(
        _mm256_or_si256(r_lo, _mm256_srlv_epi64(r_lo, vs)),
        _mm256_or_si256(_mm256_sllv_epi64(r_hi, _mm256_sub_epi64(sixty_four, vs)),
                        _mm256_srlv_epi64(r_hi, _mm256_sub_epi64(vs, sixty_four))));
    // Moved down by t = 0..31 more: the set's four top words.
    const __m256i before = _mm256_sub_epi64(total, one);
    const __m256i top = _mm256_srli_epi64(before, 5);
    const __m256i t = _mm256_sub_epi64(all(31), _mm256_and_si256(before, all(31)));
    const __m256i high_hi = _mm256_srlv_epi64(rf_hi, t);
    const __m256i high_lo =
        _mm256_or_si256(_mm256_srlv_epi64(rf_lo, t), _mm256_sllv_epi64(rf_hi, _mm256_sub_epi64(sixty_four, t)));
    // Running sums within each set: after its zero run, each of its four
    // top words, its run of ones (2^32 each: the low half stays) with its
    // first low word, and its other two low words.
    auto word = [&](__m256i sum, __m256i w) { return _mm256_add_epi64(sum, _mm256_add_epi64(w, one)); };
    __m256i a[8];
    a[0] = _mm256_sub_epi64(all(uint64_t(length) - 1), top);
    a[1] = word(a[0], _mm256_srli_epi64(high_hi, 32));
    a[2] = word(a[1], _mm256_and_si256(high_hi, low32));
    a[3] = word(a[2], _mm256_srli_epi64(high_lo, 32));
    a[4] = word(a[3], _mm256_and_si256(high_lo, low32));
    a[5] = word(_mm256_add_epi64(a[4], _mm256_slli_epi64(_mm256_sub_epi64(top, all(6)), 32)),
                _mm256_and_si256(low_hi, low32));
    a[6] = word(a[5], _mm256_srli_epi64(low_lo, 32));
    a[7] = word(a[6], _mm256_and_si256(low_lo, low32));
    // Each lane's start: y and the deltas of the lanes before it.
    const __m256i delta = _mm256_and_si256(a[7], valid);
    auto lanes_up = [&](__m256i x, int by) {  // lane i + by takes lane i; the lowest take 0
        return by == 1 ? _mm256_blend_epi32(_mm256_permute4x64_epi64(x, _MM_SHUFFLE(2, 1, 0, 0)), zero, 0x03)
                       : _mm256_blend_epi32(_mm256_permute4x64_epi64(x, _MM_SHUFFLE(1, 0, 0, 0)), zero, 0x0F);
    };
    const __m256i s1 = _mm256_add_epi64(delta, lanes_up(delta, 1));
    const __m256i inclusive = _mm256_add_epi64(s1, lanes_up(s1, 2));
    const __m256i start = _mm256_add_epi64(all(y), _mm256_sub_epi64(inclusive, delta));
    // Low halves only: the high halves and the lanes past stop all ones,
    // which no minimum takes.
    const __m256i ignore = _mm256_or_si256(_mm256_andnot_si256(valid, all(~uint64_t(0))), all(0xFFFFFFFF00000000));
    __m256i low_halves = _mm256_or_si256(_mm256_add_epi64(start, a[0]), ignore);
    for (int k = 1; k < 8; ++k)
        low_halves = _mm256_min_epu32(low_halves, _mm256_or_si256(_mm256_add_epi64(start, a[k]), ignore));
    __m128i two = _mm_min_epu32(_mm256_castsi256_si128(low_halves), _mm256_extracti128_si256(low_halves, 1));
    two = _mm_min_epu32(two, _mm_shuffle_epi32(two, 0x4E));
    two = _mm_min_epu32(two, _mm_shuffle_epi32(two, 0xB1));
    least = smaller(least, uint32_t(_mm_cvtsi128_si32(two)));
    y += uint64_t(_mm256_extract_epi64(inclusive, 3));
    return true;
}

// The sixteen sums in two vectors as well, for near_a_carry.
struct sums_of_four {
    __m256i low, high;
    uint32_t s[16];
};
__attribute__((always_inline)) inline sums_of_four sort_sums_of_four(const uint32_t* q, uint32_t v, uint32_t m,
                                                                     uint32_t /* ab: q[3] */) {
    // In two vectors, s[0..7] and s[8..15], built in registers: a wide load
    // of sums just stored one by one would wait for the stores. The merge
    // is a bitonic one: the four of the low list, then the other four
    // reversed.
    const __m256i q2 = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)));
    const __m256i with_v = _mm256_add_epi32(q2, _mm256_setr_epi32(0, 0, 0, 0, int(v), int(v), int(v), int(v)));
    const __m256i swapped = _mm256_permutevar8x32_epi32(with_v, _mm256_setr_epi32(0, 1, 2, 4, 3, 5, 6, 7));
    const __m256i l1 =
        _mm256_blend_epi32(_mm256_min_epu32(with_v, swapped), _mm256_max_epu32(with_v, swapped), 0xF0);
    const __m256i h1 = _mm256_add_epi32(l1, _mm256_set1_epi32(int(m)));
    __m256i mid = _mm256_permute2x128_si256(
        l1, _mm256_permutevar8x32_epi32(h1, _mm256_setr_epi32(3, 2, 1, 0, 3, 2, 1, 0)), 0x31);
    __m256i partner = _mm256_permute2x128_si256(mid, mid, 0x01);  // lanes four apart
    mid = _mm256_blend_epi32(_mm256_min_epu32(mid, partner), _mm256_max_epu32(mid, partner), 0xF0);
    partner = _mm256_shuffle_epi32(mid, _MM_SHUFFLE(1, 0, 3, 2));  // two apart
    mid = _mm256_blend_epi32(_mm256_min_epu32(mid, partner), _mm256_max_epu32(mid, partner), 0xCC);
    partner = _mm256_shuffle_epi32(mid, _MM_SHUFFLE(2, 3, 0, 1));  // neighbours
    mid = _mm256_blend_epi32(_mm256_min_epu32(mid, partner), _mm256_max_epu32(mid, partner), 0xAA);
    const __m256i low = _mm256_permute2x128_si256(l1, mid, 0x20), high = _mm256_permute2x128_si256(mid, h1, 0x31);
    sums_of_four sums;
    sums.low = low;
    sums.high = high;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums.s), low);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums.s + 8), high);
    return sums;
}

__attribute__((always_inline)) inline uint32_t near_a_carry(const sums_of_four& sums, uint64_t& x, uint32_t h0,
                                                            uint32_t length) {
    const __m256i low = sums.low, high = sums.high;
    uint32_t near;
    {
        // All sums at once, sixteen lanes in two vectors, lane i taking sum
        // i with x the block sum of the lanes above it; lane 0 (the empty
        // subset, no bit, word 0) then tests the words below the lowest sum.
        const __m256i up = _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 0), zero = _mm256_setzero_si256();
        const __m256i one = _mm256_set1_epi32(1), bits = _mm256_set1_epi32(31);
        // The sum above each lane's; above the highest, none (0).
        const __m256i low_up = _mm256_blend_epi32(_mm256_permutevar8x32_epi32(low, up),
                                                  _mm256_permutevar8x32_epi32(high, zero), 0x80);
        const __m256i high_up = _mm256_blend_epi32(_mm256_permutevar8x32_epi32(high, up), zero, 0x80);
        auto word_of = [&](__m256i v) { return _mm256_srli_epi32(_mm256_sub_epi32(v, one), 5); };
        auto value_of = [&](__m256i v, __m256i v_up) {
            const __m256i bit = _mm256_sllv_epi32(one, _mm256_and_si256(_mm256_sub_epi32(v, one), bits));
            return _mm256_andnot_si256(_mm256_cmpeq_epi32(v, v_up), bit);  // a repeated sum adds nothing
        };
        const __m256i first = _mm256_setr_epi32(0, -1, -1, -1, -1, -1, -1, -1);  // lane 0: the empty subset
        const __m256i low_at = _mm256_and_si256(word_of(low), first);
        const __m256i high_at = word_of(high);
        const __m256i low_value = _mm256_and_si256(value_of(low, low_up), first);
        const __m256i high_value = value_of(high, high_up);
        const __m256i low_above = word_of(low_up);
        const __m256i high_above = _mm256_blend_epi32(word_of(high_up), _mm256_set1_epi32(int(length)), 0x80);
        // The sums of the lanes above each lane, modulo 2^32: suffix sums
        // within each vector, the high vector's total added to the low one.
        auto suffix = [](__m256i v) {
            __m256i t = _mm256_add_epi32(v, _mm256_srli_si256(v, 4));
            t = _mm256_add_epi32(t, _mm256_srli_si256(t, 8));
            return _mm256_add_epi32(t, _mm256_shuffle_epi32(_mm256_permute2x128_si256(t, t, 0x81), 0));
        };
        const __m256i high_sum = suffix(high_value);
        const __m256i low_sum = _mm256_add_epi32(suffix(low_value), _mm256_permutevar8x32_epi32(high_sum, zero));
        const __m256i base = _mm256_set1_epi32(int(uint32_t(x) - h0));
        auto near_in = [&](__m256i sum, __m256i value, __m256i at, __m256i at_above) {
            const __m256i low_half = _mm256_sub_epi32(_mm256_add_epi32(base, _mm256_sub_epi32(sum, value)), at);
            const __m256i limit = _mm256_add_epi32(_mm256_set1_epi32(16), _mm256_sub_epi32(at_above, at));
            return _mm256_cmpeq_epi32(_mm256_min_epu32(low_half, limit), low_half);
        };
        near = uint32_t(_mm256_movemask_epi8(_mm256_or_si256(near_in(low_sum, low_value, low_at, low_above),
                                                              near_in(high_sum, high_value, high_at, high_above))));
        // The exact total of the bits, in 64-bit lanes.
        const __m256i halves = _mm256_set1_epi64x(0xFFFFFFFF);
        const __m256i wide = _mm256_add_epi64(
            _mm256_add_epi64(_mm256_and_si256(low_value, halves), _mm256_srli_epi64(low_value, 32)),
            _mm256_add_epi64(_mm256_and_si256(high_value, halves), _mm256_srli_epi64(high_value, 32)));
        const __m128i two = _mm_add_epi64(_mm256_castsi256_si128(wide), _mm256_extracti128_si256(wide, 1));
        x += uint64_t(_mm_cvtsi128_si64(two)) + uint64_t(_mm_extract_epi64(two, 1));
    }
    return near;
}

// known[0..depth-1] == set[0..depth-1], without a loop for two to eight
// elements (a loop of one or two is as fast).
inline bool same_elements(const uint32_t* known, const uint32_t* set, uint32_t depth) {
    if (depth > 2 && depth <= 8) {
        const __m256i lanes =
            _mm256_cmpgt_epi32(_mm256_set1_epi32(int(depth)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        const __m256i before = _mm256_maskload_epi32(reinterpret_cast<const int*>(known), lanes);
        const __m256i now = _mm256_maskload_epi32(reinterpret_cast<const int*>(set), lanes);
        return _mm256_testz_si256(_mm256_xor_si256(before, now), lanes);
    }
    return scalar_primitives::same_elements(known, set, depth);
}

}  // namespace avx2_primitives
}  // namespace
