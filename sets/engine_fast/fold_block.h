// The checksum fold over runs and blocks of words, for any word width B
// (32 in the program; 8 in tests, so that every case can be tried).
//
// With D = checksum + 1 taken modulo p = 2^B + 1, a word w turns D into
// D + w + 1 (mod p), D staying in 1..2^B, except when that residue would be
// 0: the word rule then gives 2^B (checksum all ones), one less. A block can
// thus be folded as one sum modulo p as long as no running sum hits a
// multiple of p; only then the words are folded one by one.
//
// Everything here has internal linkage: the file is compiled into kernels
// built for different instruction sets, and none may lend its copy to another.
#pragma once

#include <cstdint>

namespace {

template <unsigned B>
constexpr uint64_t fold_mask() {
    return (uint64_t(1) << B) - 1;
}

// The word rule: add w + 1, and take one back on a carry out of B bits.
template <unsigned B>
inline uint64_t fold_one(uint64_t checksum, uint64_t w) {
    uint64_t t = checksum + w + 1;
    return (t - (t >> B)) & fold_mask<B>();
}

// k zero words: each adds one, and all ones is a fixed point.
template <unsigned B>
inline uint64_t fold_zero_run(uint64_t checksum, uint64_t k) {
    uint64_t t = checksum + k;
    return t < fold_mask<B>() ? t : fold_mask<B>();
}

// k all-ones words: each takes one away, 0 giving all ones.
template <unsigned B>
inline uint64_t fold_ones_run(uint64_t checksum, uint64_t k) {
    return (checksum - k) & fold_mask<B>();
}

// Word by word; word(i) gives the i-th word of the block.
template <unsigned B, typename Word>
inline uint64_t fold_each(uint64_t checksum, uint64_t count, Word word) {
    for (uint64_t i = 0; i < count; ++i) checksum = fold_one<B>(checksum, word(i));
    return checksum;
}

// The block method. The running value X = D + sum of (w + 1) stays below
// 2^(2B) as long as count < 2^(B-1); X mod p is then lo - hi, zero exactly
// when lo == hi.
template <unsigned B, typename Word>
inline uint64_t fold_block(uint64_t checksum, uint64_t count, Word word) {
    uint64_t x = checksum + 1;
    uint64_t hit = 0;
    for (uint64_t i = 0; i < count; ++i) {
        x += word(i) + 1;
        hit |= uint64_t((x & fold_mask<B>()) == (x >> B));
    }
    if (hit) return fold_each<B>(checksum, count, word);
    uint64_t lo = x & fold_mask<B>(), hi = x >> B;
    uint64_t d = lo >= hi ? lo - hi : lo + fold_mask<B>() + 2 - hi;
    return d - 1;
}

// The block method word by word and over runs, with what makes it fall back
// noted as it goes. x = D + the (w + 1) added so far, below 2^(2B); x mod p
// is lo - hi (lo, hi its low and high B bits), and floor(x / p) is hi, less
// one when lo < hi.
template <unsigned B>
struct fold_sum {
    uint64_t x;
    uint64_t hit = 0;  // some running value was 0 modulo p
    explicit fold_sum(uint64_t checksum) : x(checksum + 1) {}
    static uint64_t residue(uint64_t v) {
        const uint64_t lo = v & fold_mask<B>(), hi = v >> B;
        return lo >= hi ? lo - hi : lo + fold_mask<B>() + 2 - hi;
    }
    static uint64_t quotient(uint64_t v) {
        const uint64_t lo = v & fold_mask<B>(), hi = v >> B;
        return hi - uint64_t(lo < hi);
    }
    void word(uint64_t w) {
        x += w + 1;
        hit |= uint64_t((x & fold_mask<B>()) == (x >> B));
    }
    // k zero words: the running value rises by one each, so it meets a
    // multiple of p when it passes one.
    void zeros(uint64_t k) {
        const uint64_t before = quotient(x);
        x += k;
        hit |= uint64_t(quotient(x) != before);
    }
    // k all-ones words: each adds 2^B, which is -1 modulo p, so the residue r
    // falls by one each and meets 0 when 1 <= r <= k.
    void ones(uint64_t k) {
        hit |= uint64_t(residue(x) - 1 < k);
        x += k << B;
    }
    // Meaningful when no hit.
    uint64_t checksum() const { return residue(x) - 1; }
};

// The block rule as the kernels fold blocks of 32-bit words, in one place
// for every path and primitive. The running value x = checksum + 1 + the
// words' (w + 1) so far is kept as y = x - h0, h0 the high half of x where
// the block starts: each word adds at most 2^32, so while y's high half has
// risen by at most `rise`, x is 0 modulo 2^32 + 1 (its low half equal to its
// high half) only where y's low half is at most rise. A block keeps the
// least low half of y after each word (after a run whose values rise by one
// a word, the one after it, the run counted in rise), and meets no multiple
// when that least is above rise; otherwise its words are folded again one by
// one by the word rule.
struct block_sum {
    uint32_t h0;  // x's high half where the block starts
    uint64_t y;   // x - h0
};
inline block_sum block_sum_from(uint64_t x) {
    const uint32_t h0 = uint32_t(x >> 32);
    return block_sum{h0, x - h0};
}
inline block_sum block_sum_after(uint32_t checksum) { return block_sum_from(uint64_t(checksum) + 1); }
inline bool block_may_meet_a_multiple(uint32_t least, uint64_t rise) { return uint64_t(least) <= rise; }
// The checksum after x, meaningful when no running value was a multiple.
inline uint32_t checksum_of_block(uint64_t x) { return uint32_t(fold_sum<32>::residue(x) - 1); }

inline uint32_t fold32_zero_run(uint32_t checksum, uint64_t k) { return uint32_t(fold_zero_run<32>(checksum, k)); }
inline uint32_t fold32_ones_run(uint32_t checksum, uint64_t k) { return uint32_t(fold_ones_run<32>(checksum, k)); }

}  // namespace
