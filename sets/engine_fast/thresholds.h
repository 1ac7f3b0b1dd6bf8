// The fast engine's measured thresholds: which path a family takes, how
// wide its window, how much memory its prefixes may take and where a loop
// changes its form, each with the reason it has its value. Functions here
// are static: this header reaches the kernels built for each instruction
// set, none of which may lend a copy to another.
#pragma once

#include <cstdint>

// ---- Path choice ------------------------------------------------------------

// Sparse or dense. Measured break-even: a sparse set costs a few scattered
// writes per sum, a dense one a few operations per 64-bit word up to its
// total; they meet near 6 * 2^N words of bitmap. Four elements take a fixed
// number of steps whatever the length, fewer than a dense set from about 32
// words on.
static inline bool sparse_beats_dense(uint32_t n, uint32_t length) {
    if (n == 4) return length > 32;
    return n <= 16 && (uint64_t(6) << n) < length;
}

// Dense families: many more subsets than sums (2^N at least four times the
// bitmap's bits, or N of 40 and more). Measured: their sets' sums mostly run
// unbroken past M, and knowing where saves the range test (the small path's
// holes) and lets the prefixes keep windows; otherwise finding it costs more
// than it saves.
static inline bool sums_run_past_m(uint32_t n, uint32_t length) {
    return n >= 40 || (uint64_t(1) << n) >= uint64_t(4) * 32 * length;
}

// ---- Windowed path -----------------------------------------------------------

#if defined(__SIZEOF_INT128__)
constexpr uint32_t fast_max_window = 2;  // a window lives in one integer of 64 or 128 bits
#else
constexpr uint32_t fast_max_window = 1;
#endif

// The window for a dense family, 0 for none: where the prefixes' sums run
// unbroken past a low hole, the window must hold that hole with a word to
// spare for the fold's reads. Measured on such families: with N near M / 2
// the holes are a few units and one word serves; otherwise two words, whose
// runs fall back to the dense loop when a hole is wider (still faster than
// the dense path, up to M = 250 at least).
static inline uint32_t window_for_family(uint32_t m, uint32_t n, uint32_t length) {
    if (!sums_run_past_m(n, length)) return 0;
    return uint64_t(2) * n + 2 >= m ? 1 : fast_max_window;
}

// Runs in the window shorter than this fold set by set: a block's set-up
// and final reduction cost more than the chain they save.
constexpr uint32_t block_least_sets = 2;

// ---- Small path and loop lengths ---------------------------------------------

// Bitmaps of up to this many 64-bit words take the small path, every pass
// over them of a length fixed when compiling (one kernel per length).
constexpr uint32_t fast_small_words = 8;

// Bitmaps of up to this many 64-bit words are always built and tested whole:
// loops of one fixed length are predicted, and mispredicted loop ends would
// cost more than the words that a total-dependent length saves.
constexpr uint32_t fixed_length_words = 64;

// ---- Memory -------------------------------------------------------------------

// The memory the engine may take for a bitmap of `length` 32-bit words: four
// such bitmaps or 1 MiB, whichever is more. Measured on families with N
// close to M, where a bitmap per prefix would take up to gigabytes: with the
// windows kept below stored_from, two stored prefixes run as fast as all of
// them, within the noise (all of them are slower at times: they crowd the
// caches). The floor keeps every prefix of the families of the usual sizes,
// whose bitmaps are a few words and whose carries below the stored prefixes
// would cost.
static inline uint64_t budget_for_bitmap(uint32_t length) {
    const uint64_t bitmap = (uint64_t(length) + 4) * 4;
    const uint64_t floor = uint64_t(1) << 20;
    return 4 * bitmap > floor ? 4 * bitmap : floor;
}
