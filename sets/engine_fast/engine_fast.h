// The fast engine: the same sets, bitmaps, checksum and verdicts as the
// reference, with the work of one set cut down to what changed since the last.
//
// Dense path: one bitmap per prefix of the set (64-bit words, sum s at bit
// s-1, word 0 lowest, the empty subset's 0 at bit -1 so that a shift by e
// brings in the bit of e), the last element M joining first: prefix k holds
// the subset sums of M and elements 0..k-1, so prefix N-2 is the whole set
// but its inner element v. The set's bitmap, prefix N-2 | prefix N-2 << v, is
// never stored: the range test and the fold form its words as they read
// them. Sums are symmetric (s is a sum exactly when total - s is), so the
// sums of prefix N-2 run unbroken between its highest hole up to half its
// total and the mirror of that hole; the set keeps such a run while v is
// shorter than it, and the words inside are neither tested nor folded one by
// one. The fold is one block sum modulo 2^32 + 1 over the words at either
// end and the runs of zero and all-ones words between (fold_block.h).
// Windowed path, for dense families: a prefix whose run starts inside its low
// few words keeps only those words and their mirror image, from which the
// set's top words are read by symmetry; a set then costs a few words whatever
// the bitmap's length, and a prefix is made whole again when a set leaves
// the run. The small path is the same with every pass over a bitmap of a few words of a
// length fixed when compiling. Sparse path (few elements, wide bitmap): the
// subset sums themselves, folded with closed forms for the zero words between
// them; with four elements, the sixteen sums sorted by a fixed network and
// folded as one block sum.
//
// Instruction sets: the kernels (evaluate and what it calls) are
// one source, sets/engine_fast/kernel.inc, compiled once per instruction set
// into its own namespace (kernels_scalar.cpp, kernels_avx2.cpp,
// kernels_neon.cpp on ARM). Each such file exports one fast_kernels
// table; fast_kernels_best() picks one at run time. A new instruction set is
// one more such file, its lines in CMakeLists.txt and dispatch.cpp.
#pragma once

#include "sets/engine.h"
#include "sets/engine_fast/thresholds.h"

#include <cstdint>

// dense: loops of any length; small: the dense path with every loop of the
// bitmap's fixed length, for bitmaps of up to fast_small_words 64-bit words.
// windowed: the dense path that keeps, for prefixes dense enough, only the
// low window of their bitmap and its mirror image (see below).
enum class fast_path { automatic, dense, small, sparse, windowed };

// Dense path (and the small and windowed paths, which are forms of it).
struct fast_dense_fields {
    uint32_t words = 0;                 // 64-bit words of one bitmap
    uint32_t pad = 0;                   // zero words in front of each bitmap, for shifted reads
    uint64_t* storage = nullptr;        // every stored bitmap with its padding
    uint64_t** prefix = nullptr;        // prefix[k], k = stored_from..N-2; prefix 0 is M alone
    uint32_t top_hole = 0;              // prefix N-2's highest missing sum up to half its total, 0 when none
};

// Small path: the dense path with loops of a length fixed when compiling.
struct fast_small_fields {
    uint32_t words = 0;                 // the fixed length, 0 when not taken
    uint64_t from_last[fast_small_words] = {};  // the bits of sums M and up
    bool holes = false;                 // sets dense enough for the run of sums from top_hole
};

// Sparse path: prefix k as its 2^k subset sums, unordered (the empty
// subset's 0 among them); the set's bitmap as 32-bit words indexed from the
// low end, zero between sets, with one mark per word in use.
struct fast_sparse_fields {
    uint32_t** lists = nullptr;
    uint32_t* storage = nullptr;        // every list
    uint32_t* words = nullptr;
    uint64_t* marks = nullptr;          // one bit per word
};

// Windows (dense path, window > 0). A prefix whose highest hole up to half
// its total lies well inside the low `window` words holds every sum between
// that hole and its mirror, and by symmetry its top words are its low window
// reversed: such a prefix keeps only the window, exact, and mirror[k], the
// window reversed (bit 64 * window - 1 - d for the sum d), which every
// prefix keeps. whole[k]: every word of prefix k is there.
struct fast_windowed_fields {
    uint32_t window = 0;
    uint32_t* hole = nullptr;           // highest missing sum of prefix k up to half its total, 0 when none
    uint8_t* whole = nullptr;
    uint64_t** mirror = nullptr;
    uint64_t* mirror_storage = nullptr;
    uint32_t mirror_pad = 0;            // zero words above each mirror, for shifted reads
    // Prefixes below stored_from whose hole fits the window: prefix k's
    // window and mirror, `window` words each, at 2 * window * k.
    uint64_t* outer_windows = nullptr;
};

// Sets decided by their total (dense families): the head of a set, its
// first elements, when it decides every set it begins, and a table of what
// each total adds to the fold (sets/engine_fast/totals.inc).
constexpr uint32_t totals_max_low_words = 3;                        // a head's sums up to 96
constexpr uint32_t totals_partials = 2 * totals_max_low_words + 2;  // running sums tested per set

struct fast_totals_head {
    uint32_t limit = 0;                         // R: the head's sums up to it are the set's
    uint32_t low_words = 0;                     // the words that hold the sums up to the hole
    uint32_t length = 0;                        // positions 0..length-1 of the set
    uint32_t base = 0;                          // M and the head's elements, added
    uint32_t low[totals_max_low_words] = {};    // the set's low words: the head's sums up to its hole, all above
};

// A table of totals: what a set of each total adds to the block sum, and
// the low halves of its running sums to test.
struct fast_totals_table {
    uint64_t* step = nullptr;           // per total from `first`: what a set adds to the block sum
    uint32_t* partial = nullptr;        // per total: totals_partials low halves of running sums
    fast_totals_head head;              // the low words the table was made for
    uint32_t first = 0, last = 0;       // the totals it holds; none while last < first
};

constexpr uint32_t totals_max_tables = 8;
constexpr uint32_t totals_head_words = 64;   // 64-bit words of the bitmap of M and a head, at most
constexpr uint32_t totals_snapshots = 32;    // heads whose bitmaps are kept from one look to the next
constexpr uint32_t totals_least_block = 16;  // fewer sets than this cost more to find than they save

struct fast_totals_fields {
    uint32_t capacity = 0;              // totals a table can hold; 0: the path is not taken
    uint32_t chunk = 0;                 // sets between two tests of the carry boundary
    fast_totals_table tables[totals_max_tables];  // the last few made, for heads of other low words
    uint32_t table_count = 0, next_table = 0;     // tables allocated; the one to make next
    uint32_t* saved = nullptr;          // a tail, to fold a chunk again word by word
    uint64_t declined = 0;              // a mark of the last set whose heads decide nothing
    uint64_t* snapshots = nullptr;      // the bitmaps of M and heads 0..snapshot_count, totals_head_words + 2 words each
    uint32_t snapshot_elements[totals_snapshots] = {};  // the heads' elements
    uint32_t snapshot_count = 0, snapshot_words = 0;     // heads kept; words made in each
    uint32_t misses = 0, backoff = 0;   // looks in a row that found no block; looks still to skip
    uint64_t evaluated = 0;             // sets folded from a table
    uint64_t built = 0;                 // totals the tables were made for
    uint64_t refolded = 0;              // of them, folded again by the word rule
    uint32_t low_words_seen = 0;        // bit w - 1: a table made for heads of w low words
    uint64_t* step_storage = nullptr;
    uint32_t* partial_storage = nullptr;
};

struct fast_engine_state {
    uint32_t n = 0, m = 0;
    uint32_t length = 0;  // bitmap length in 32-bit words, as the reference's
    bool sparse = false;

    fast_dense_fields dense;
    fast_small_fields small;
    fast_sparse_fields subset_sums;
    fast_windowed_fields windowed;
    fast_totals_fields totals;

    // Both paths: which prefixes are stored. Only the innermost ones change often,
    // and a bitmap each for all N - 1 would cost N times the reference's
    // memory: prefixes stored_from..N-2 have bitmaps (and mirrors) of their
    // own, within the memory budget; when an element below stored_from
    // changes, prefix stored_from is built again in place, from M alone or,
    // on the windowed path, from the changed prefix's outer window.
    // prefix[k] and mirror[k] are null for k < stored_from.
    uint32_t stored_from = 0;
    uint64_t bytes = 0;                 // everything the state allocated

    // Both paths: what the prefixes were built from.
    uint32_t* prefix_words = nullptr;   // words of prefix k that can be non-zero
    uint32_t* prefix_total = nullptr;   // total of prefix k (with M on the dense path)
    uint32_t* known = nullptr;          // elements the prefixes were built for
    uint32_t known_depth = 0;           // prefixes 0..known_depth are valid
};

// The memory the engine may take for a bitmap of `length` 32-bit words: four
// such bitmaps or 1 MiB, whichever is more.
uint64_t fast_engine_budget(uint32_t length);

// Sizes the state for (M, N) with a bitmap of `length` 32-bit words; false
// (state left empty) when the memory cannot be had or the path does not fit.
// window: the windowed path's window in 64-bit words (1..fast_max_window), 0
// for the automatic choice. budget: bytes the state may take, 0 for
// fast_engine_budget(length); the state keeps as many prefixes as fit, but
// never fewer than two (or N - 1, if fewer), so that a tiny budget gives the
// smallest layout.
// by_totals: sets decided by their total are folded from a table where the
// family is dense (false keeps every set on the path's own loop).
bool fast_engine_init(fast_engine_state* state, uint32_t m, uint32_t n, uint32_t length,
                      fast_path path = fast_path::automatic, uint32_t window = 0, uint64_t budget = 0,
                      bool by_totals = true);
void fast_engine_free(fast_engine_state* state);

struct fast_kernels {
    const char* name;
    // As evaluate_batch: the batch goes on past failing sets until the notes
    // are full. The state must have been initialised for (m, n); `set` alone
    // decides where it starts.
    batch_result (*evaluate)(fast_engine_state* state, uint32_t* set, uint32_t n, uint32_t m,
                             uint64_t limit, uint32_t* checksum, failure_notes* notes);
    // Folds the 32-bit words high..low (high >= low, in that order) of a
    // bitmap of 64-bit words, word k holding words 2k (low half) and 2k + 1.
    uint32_t (*fold)(uint32_t checksum, const uint64_t* words, uint32_t high, uint32_t low);
    // Folds a whole bitmap of `length` 32-bit words: zero above word top,
    // words top..hi+1 from `words`, all ones in hi..lo, words lo-1..0 from
    // `words` (hi < top; hi < lo: words top..0 from `words`).
    uint32_t (*fold_runs)(uint32_t checksum, uint32_t length, const uint64_t* words, uint32_t top, uint32_t lo,
                          int64_t hi);
};

const fast_kernels* fast_kernels_scalar();
const fast_kernels* fast_kernels_avx2();  // nullptr when not built or not supported here
const fast_kernels* fast_kernels_neon();  // likewise
const fast_kernels* fast_kernels_best();
