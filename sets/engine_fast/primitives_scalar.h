// The fast engine's primitives without instruction-set flags: every
// operation that another instruction set's header does with intrinsics, in
// plain C++. Included inside the kernel table's namespace, before the
// kernel; the paths call them as primitives::name. The other headers take
// whatever they do not do better from here (a name declared in their own
// namespace hides the one of this).

namespace {
namespace scalar_primitives {

// The eight-words-at-a-time fold and the four-sets-at-a-time windowed fold
// exist only where vectors make them pay.
constexpr bool folds_four_sets = false;

inline uint32_t smaller_of(uint32_t a, uint32_t b) { return a < b ? a : b; }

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
// end, into s; returns the next word to fold. Here: none.
template <typename Words>
inline int64_t fold_eight_at_a_time(fold_sum<32>&, const Words&, int64_t c, int64_t) {
    return c;
}

// The windowed run's four sets at a time (see the AVX2 header); never taken
// here (folds_four_sets).
template <typename Bits>
inline bool fold_four_in_two_words(Bits, Bits, uint32_t, uint32_t, uint32_t, uint32_t, Bits, uint32_t, uint64_t&,
                                   uint32_t&) {
    return false;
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
        near |= uint32_t(uint32_t(x - at) - h0 <= 16 + (above - at));
        x += value;
        above = at;
    }
    near |= uint32_t(uint32_t(x) - h0 <= 16 + above);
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
