// Each vector primitive of one instruction set (the namespace named by
// QUORVEX_TWIN_PRIMITIVES, primitives_*.h) against its scalar twin
// (primitives_scalar.h) on the same inputs: random ones, and ones chosen to
// come near the fold's carry boundary, where the block folds must report a
// possible hit. Included by a file compiled for that instruction set, after
// that set's primitives header. Only C types
// cross to the test program: no copy of a standard library template built
// for the instruction set can then stand in for the program's own.
#pragma once

#include "sets/engine_fast/fold_block.h"
#include "sets/engine_fast/primitives_scalar.h"

#include <cstdint>
#include <cstring>

// What a comparison saw: the name of the first primitive whose results
// differed (nullptr: none), and how often the block folds reported a
// possible hit, reported none, or met a failing set, so that a test can
// tell that each outcome was tried. A plain aggregate: nothing of it is
// compiled for the instruction set.
struct twin_outcome {
    const char* disagreement;
    uint32_t hits, misses, failures;
};

namespace {

namespace P = QUORVEX_TWIN_PRIMITIVES;

struct random_bits {
    uint64_t s;
    uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    uint32_t below(uint32_t n) { return uint32_t(next() % n); }
};

inline void words_of(const scalar_primitives::four_words& x, uint64_t* out) { std::memcpy(out, x.w, 32); }

// A word of a bitmap: all zeros, all ones or anything, as bitmaps mostly are.
inline uint64_t bitmap_word(random_bits& bits) {
    switch (bits.below(4)) {
    case 0: return 0;
    case 1: return ~uint64_t(0);
    default: return bits.next();
    }
}

struct stored_four {
    const uint64_t* f;
    P::four_words four(uint32_t k) const { return P::load_four(f + k); }
};
struct stored_four_scalar {
    const uint64_t* f;
    scalar_primitives::four_words four(uint32_t k) const { return scalar_primitives::load_four(f + k); }
};

const char* compare_four_words(random_bits& bits) {
    uint64_t words[12];
    for (uint64_t& w : words) w = bitmap_word(bits);
    uint64_t x[4], y[4];
    words_of(P::load_four(words + 1), x);
    words_of(scalar_primitives::load_four(words + 1), y);
    if (std::memcmp(x, y, 32)) return "load_four";
    words_of(P::four_of(words[0], words[3], words[5], words[7]), x);
    words_of(scalar_primitives::four_of(words[0], words[3], words[5], words[7]), y);
    if (std::memcmp(x, y, 32)) return "four_of";
    const uint32_t r = bits.below(64);
    words_of(P::shifted_four(words + 8, words + 4, words + 3, r), x);
    words_of(scalar_primitives::shifted_four(words + 8, words + 4, words + 3, r), y);
    if (std::memcmp(x, y, 32)) return "shifted_four";
    return nullptr;
}

const char* compare_fold_eight(random_bits& bits, twin_outcome& seen) {
    uint64_t words[40];
    for (uint64_t& w : words) w = bitmap_word(bits);
    const int64_t c = 2 * int64_t(bits.below(40)) + 1, end = bits.below(uint32_t(c) + 1);
    uint64_t x = bits.next() >> bits.below(33);
    const int64_t blocks = c - 7 >= end ? (c - end + 1) >> 3 : 0;
    if (blocks > 0 && bits.below(2)) {
        // Half the time the running value after a chosen word of the eight
        // at a time has a low half of exactly n - 1, n or n + 1 above its
        // high half on entry: the edge of the hit (n the words folded).
        const uint64_t n = uint64_t(8 * blocks);
        const int64_t chosen = c - int64_t(bits.below(uint32_t(n)));
        uint32_t rise = 0;  // of the low half, up to the chosen word
        for (int64_t i = c; i >= chosen; --i) rise += uint32_t(words[i >> 1] >> (i & 1 ? 32 : 0)) + 1;
        const uint32_t target = uint32_t(n) - 1 + bits.below(3);
        x = (x & ~uint64_t(0xFFFFFFFF)) | uint32_t((x >> 32) + target - rise);
    }
    fold_sum<32> a(0), b(0);
    a.x = b.x = x;
    const int64_t ca = P::fold_eight_at_a_time(a, stored_four{words}, c, end);
    const int64_t cb = scalar_primitives::fold_eight_at_a_time(b, stored_four_scalar{words}, c, end);
    if (ca != cb || a.x != b.x || a.hit != b.hit) return "fold_eight_at_a_time";
    (a.hit ? seen.hits : seen.misses) += ca != c;
    return nullptr;
}

#if defined(__SIZEOF_INT128__)  // two-word windows live in registers only there
const char* compare_fold_four(random_bits& bits, twin_outcome& seen) {
    using bits128 = unsigned __int128;
    const bits128 g = (bits128(bits.next()) << 64 | bits.next()) >> bits.below(64);
    const bits128 r = bits128(bits.next()) << 64 | bits.next();
    const uint32_t v = 1 + bits.below(128), stop = v + bits.below(5);
    const uint32_t tg = 256 + bits.below(4000);
    const uint32_t m = (tg + v) / 2 - 20 + bits.below(40);
    const bits128 tested = bits.below(3) ? (bits128(1) << (64 + bits.below(64))) - (bits128(1) << bits.below(64)) : 0;
    const uint32_t length = (tg + stop) / 32 + 1 + bits.below(3);
    // The block's running value less its high half on entry: the low half
    // starts anywhere, or near 0, where the least low half comes close.
    const uint64_t y0 = bits.below(2) ? bits.below(64) : bits.next() & 0xFFFFFFFF;
    const uint32_t least0 = bits.below(2) ? ~uint32_t(0) : uint32_t(bits.next());
    uint64_t ya = y0, yb = y0;
    uint32_t la = least0, lb = least0;
    const bool pa = P::fold_four_in_two_words(g, r, tg, v, stop, m, tested, length, ya, la);
    const bool pb = scalar_primitives::fold_four_in_two_words(g, r, tg, v, stop, m, tested, length, yb, lb);
    if (pa != pb || ya != yb || la != lb) return "fold_four_in_two_words";
    seen.failures += !pa;
    return nullptr;
}
#endif

const char* compare_sums_of_four(random_bits& bits, twin_outcome& seen) {
    // a < b < v < m, and a + b either side of v.
    const uint32_t a = 1 + bits.below(200), b = a + 1 + bits.below(200), v = b + 1 + bits.below(400),
                   m = v + 1 + bits.below(1000);
    const uint32_t q[4] = {0, a, b, a + b};
    const P::sums_of_four x = P::sort_sums_of_four(q, v, m, a + b);
    const scalar_primitives::sums_of_four y = scalar_primitives::sort_sums_of_four(q, v, m, a + b);
    if (std::memcmp(x.s, y.s, sizeof y.s)) return "sort_sums_of_four";
    // The block sum as evaluate_four starts it; near 0 modulo 2^32 + 1
    // half the time.
    const uint32_t length = (a + b + v + m) / 32 + 1;
    uint64_t x0 = bits.next() >> 1;
    if (bits.below(2)) x0 = (x0 & ~uint64_t(0xFFFFFFFF)) | uint32_t((x0 >> 32) - length - bits.below(64));
    const uint32_t h0 = uint32_t(x0 >> 32);
    uint64_t xa = x0 + length, xb = xa;
    // Only whether it is near counts to the callers.
    const bool na = P::near_a_carry(x, xa, h0, length) != 0;
    const bool nb = scalar_primitives::near_a_carry(y, xb, h0, length) != 0;
    if (na != nb || xa != xb) return "near_a_carry";
    (na ? seen.hits : seen.misses) += 1;
    return nullptr;
}

const char* compare_same_elements(random_bits& bits) {
    uint32_t known[12], set[12];
    for (uint32_t k = 0; k < 12; ++k) known[k] = set[k] = bits.below(1000);
    const uint32_t depth = bits.below(12);
    if (bits.below(2)) set[bits.below(12)] += 1 + bits.below(3);
    if (P::same_elements(known, set, depth) != scalar_primitives::same_elements(known, set, depth))
        return "same_elements";
    return nullptr;
}

const char* compare_shift_or_into(random_bits& bits) {
    // src reads as zero in front, as the bitmaps' padding does.
    uint64_t source[64] = {}, a[40], b[40];
    const uint32_t front = 8, count = 1 + bits.below(40);
    for (uint32_t k = front; k < front + count; ++k) source[k] = bitmap_word(bits);
    const uint32_t e = bits.below(64 * front);
    P::shift_or_into(a, source + front, e, count);
    scalar_primitives::shift_or_into(b, source + front, e, count);
    if (std::memcmp(a, b, 8 * count)) return "shift_or_into";
    return nullptr;
}

inline twin_outcome compare_with_twins(uint64_t seed, uint32_t rounds) {
    random_bits bits{seed | 1};
    twin_outcome seen{nullptr, 0, 0, 0};
    for (uint32_t i = 0; i < rounds && !seen.disagreement; ++i) {
        const char* d = compare_four_words(bits);
        if (!d) d = compare_fold_eight(bits, seen);
#if defined(__SIZEOF_INT128__)
        if (!d) d = compare_fold_four(bits, seen);
#endif
        if (!d) d = compare_sums_of_four(bits, seen);
        if (!d) d = compare_same_elements(bits);
        if (!d) d = compare_shift_or_into(bits);
        seen.disagreement = d;
    }
    return seen;
}

}  // namespace
