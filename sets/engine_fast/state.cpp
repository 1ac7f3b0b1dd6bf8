#include "sets/engine_fast/engine_fast.h"

#include "platform/platform.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Zero-filled, 64-byte aligned, counted in state->bytes; null when the size
// does not fit this machine's size_t or the memory cannot be had.
template <typename T>
T* zeroed(fast_engine_state* state, uint64_t bytes) {
    if (bytes == 0) bytes = 8;
    if (bytes > SIZE_MAX - 64) return nullptr;
    void* memory = aligned_allocate(64, size_t(bytes));
    if (!memory) return nullptr;
    std::memset(memory, 0, size_t(bytes));
    state->bytes += bytes;
    return static_cast<T*>(memory);
}

// Bytes of the arrays with one entry per prefix or element, which every
// layout with bitmaps has, and of the words behind the last bitmap.
uint64_t bookkeeping_bytes(uint32_t n, uint32_t window) {
    const uint64_t prefixes = n - 1;
    uint64_t bytes = prefixes * 4 * 2 + uint64_t(n) * 4 + prefixes * sizeof(uint64_t*) + 8 * 8;
    if (window) bytes += prefixes * (4 + 1 + sizeof(uint64_t*) + 2 * uint64_t(window) * 8);
    return bytes;
}

// How many prefixes, the innermost, get bitmaps of their own: as many as fit
// the budget beside the bookkeeping, at least two (or all, if fewer).
uint32_t prefixes_to_store(uint32_t prefixes, uint64_t fixed_bytes, uint64_t slot_bytes, uint64_t budget) {
    const uint64_t least = prefixes < 2 ? prefixes : 2;
    const uint64_t room = budget > fixed_bytes ? budget - fixed_bytes : 0;
    uint64_t fit = room / slot_bytes;
    if (fit < least) fit = least;
    return uint32_t(fit < prefixes ? fit : prefixes);
}

// Sets up the windows for the stored prefixes: their mirrors; prefix 0 (M
// alone), when stored, whole with its hole and mirror. Prefixes below
// stored_from get theirs when built in place of prefix stored_from.
bool init_windows(fast_engine_state* state, uint32_t window, uint32_t stored, uint64_t mirror_stride) {
    const uint32_t prefixes = state->n - 1, m = state->m;
    state->windowed.window = window;
    state->windowed.hole = zeroed<uint32_t>(state, uint64_t(prefixes) * 4);
    state->windowed.whole = zeroed<uint8_t>(state, prefixes);
    state->windowed.mirror = zeroed<uint64_t*>(state, uint64_t(prefixes) * sizeof(uint64_t*));
    state->windowed.mirror_storage = zeroed<uint64_t>(state, mirror_stride * stored * 8);
    if (stored < prefixes)
        state->windowed.outer_windows = zeroed<uint64_t>(state, uint64_t(2) * window * (prefixes - stored) * 8);
    if (!state->windowed.hole || !state->windowed.whole || !state->windowed.mirror || !state->windowed.mirror_storage ||
        (stored < prefixes && !state->windowed.outer_windows))
        return false;
    for (uint32_t k = state->stored_from; k < prefixes; ++k)
        state->windowed.mirror[k] = state->windowed.mirror_storage + mirror_stride * (k - state->stored_from) + 2;
    if (state->stored_from == 0) {
        const uint32_t bits = 64 * window;
        uint64_t* r = state->windowed.mirror[0];
        r[window - 1] |= uint64_t(1) << 63;  // the sum 0
        if (m < bits) r[(bits - 1 - m) >> 6] |= uint64_t(1) << ((bits - 1 - m) & 63);
    }
    state->windowed.hole[0] = m / 2;
    state->windowed.whole[0] = 1;
    return true;
}

// Totals the table of sets decided by their total must hold, 0 where the
// path is not taken: sparse families, whose heads are never dense enough,
// and bitmaps so long that the fold's block test would rarely pass. Every
// total the family can have, where that fits totals_table_limit (the
// memory); else as many as the widest block has (k of the values R + 1..M - 1
// have k * (M - 1 - R - k) + 1 totals, the most for R = 1).
constexpr uint32_t totals_table_limit = 4096;
uint64_t totals_of_family(uint32_t length, uint32_t low_words) {
    const uint64_t least = uint64_t(64) * low_words + 33, greatest = uint64_t(32) * length - 1;
    return greatest >= least ? greatest - least + 1 : 0;
}
uint32_t totals_table_size(uint32_t m, uint32_t n, uint32_t length) {
    if (n < 3 || m <= 4 || length > (uint32_t(1) << 20) || !sums_run_past_m(n, length)) return 0;
    const uint64_t values = m - 2;
    uint64_t k = values / 2;
    if (k > n - 1) k = n - 1;
    uint64_t widest = k * (values - k) + 1;
    if (totals_of_family(length, 1) <= totals_table_limit && totals_of_family(length, 1) > widest)
        widest = totals_of_family(length, 1);
    return uint32_t(widest < totals_table_limit ? widest : totals_table_limit);
}

// Tables kept, each of `table` totals: heads of other low words come and go
// in small families, whose tables are short; at most 256 KiB in all.
uint32_t totals_tables(uint32_t table) {
    const uint64_t fit = (uint64_t(256) << 10) / (uint64_t(table) * (8 + 4 * totals_partials));
    return uint32_t(fit < 1 ? 1 : fit > totals_max_tables ? totals_max_tables : fit);
}

// The table, and the chunk: the block test passes unless some running sum's
// low half falls within (sets * length) of 0, each with a chance of about
// that over 2^32; the chunk keeps the chance of a second fold, 8 sums a set,
// near 1 in 128.
bool init_totals(fast_engine_state* state, uint32_t table) {
    fast_totals_fields& tb = state->totals;
    const uint32_t tables = totals_tables(table);
    tb.step_storage = zeroed<uint64_t>(state, uint64_t(table) * tables * 8);
    tb.partial_storage = zeroed<uint32_t>(state, uint64_t(table) * tables * 4 * totals_partials);
    tb.saved = zeroed<uint32_t>(state, uint64_t(state->n) * 4);
    tb.snapshots = zeroed<uint64_t>(state, uint64_t(totals_snapshots + 1) * (totals_head_words + 2) * 8);
    if (!tb.step_storage || !tb.partial_storage || !tb.saved || !tb.snapshots) return false;
    for (uint32_t k = 0; k < tables; ++k) {
        tb.tables[k].step = tb.step_storage + uint64_t(table) * k;
        tb.tables[k].partial = tb.partial_storage + uint64_t(table) * k * totals_partials;
    }
    tb.table_count = tables;
    tb.capacity = table;
    tb.chunk = 256;
    while (tb.chunk > 1 && uint64_t(8) * tb.chunk * tb.chunk * state->length > (uint64_t(1) << 25)) tb.chunk /= 2;
    return true;
}

void free_totals(fast_totals_fields* totals) {
    aligned_release(totals->step_storage);
    aligned_release(totals->partial_storage);
    aligned_release(totals->saved);
    aligned_release(totals->snapshots);
}

// One per path's fields; the small path's own are no allocations.
void free_dense(fast_dense_fields* dense) {
    aligned_release(dense->storage);
    aligned_release(dense->prefix);
}

void free_sparse(fast_sparse_fields* sparse) {
    aligned_release(sparse->lists);
    aligned_release(sparse->storage);
    aligned_release(sparse->words);
    aligned_release(sparse->marks);
}

void free_windowed(fast_windowed_fields* windowed) {
    aligned_release(windowed->hole);
    aligned_release(windowed->whole);
    aligned_release(windowed->mirror);
    aligned_release(windowed->mirror_storage);
    aligned_release(windowed->outer_windows);
}

}  // namespace

uint64_t fast_engine_budget(uint32_t length) { return budget_for_bitmap(length); }

bool fast_engine_init(fast_engine_state* state, uint32_t m, uint32_t n, uint32_t length, fast_path path,
                      uint32_t window, uint64_t budget, bool by_totals) {
    *state = fast_engine_state();
    state->n = n;
    state->m = m;
    state->length = length;
    if (budget == 0) budget = fast_engine_budget(length);
    state->sparse = path == fast_path::sparse || (path == fast_path::automatic && sparse_beats_dense(n, length));
    if (state->sparse && n > 24) return false;
    uint32_t prefixes = n - 1;  // prefix 0..N-2
    state->prefix_words = zeroed<uint32_t>(state, uint64_t(prefixes) * 4);
    state->prefix_total = zeroed<uint32_t>(state, uint64_t(prefixes) * 4);
    state->known = zeroed<uint32_t>(state, uint64_t(n) * 4);
    bool ok = state->prefix_words && state->prefix_total && state->known;
    if (ok && state->sparse) {
        state->subset_sums.lists = zeroed<uint32_t*>(state, uint64_t(prefixes) * sizeof(uint32_t*));
        state->subset_sums.storage = zeroed<uint32_t>(state, (uint64_t(1) << (n - 1)) * 4);
        state->subset_sums.words = zeroed<uint32_t>(state, (uint64_t(length) + 2) * 4);
        state->subset_sums.marks = zeroed<uint64_t>(state, (uint64_t(length) / 64 + 2) * 8);
        ok = state->subset_sums.lists && state->subset_sums.storage && state->subset_sums.words && state->subset_sums.marks;
        if (ok) {
            uint64_t at = 0;
            for (uint32_t k = 0; k < prefixes; ++k) {
                state->subset_sums.lists[k] = state->subset_sums.storage + at;
                at += uint64_t(1) << k;
            }
            state->subset_sums.lists[0][0] = 0;
        }
    } else if (ok) {
        state->dense.words = (length + 1) / 2;
        if (path == fast_path::small && state->dense.words > fast_small_words) ok = false;
        if (path == fast_path::small || (path == fast_path::automatic && state->dense.words <= fast_small_words))
            state->small.words = state->dense.words;
        state->small.holes = sums_run_past_m(n, length);
        for (uint32_t k = 0; k < state->small.words; ++k) {
            // Bit m - 1 (the sum m) and above.
            const uint64_t base = uint64_t(k) * 64;
            state->small.from_last[k] = m - 1 < base ? ~uint64_t(0) : m - 1 >= base + 64 ? 0 : ~uint64_t(0) << (m - 1 - base);
        }
        // Windows, where they fit, before the small path: a set read off a
        // window costs a few words whatever the bitmap's length. A window as
        // wide as the bitmap saves nothing.
        if (path == fast_path::windowed || path == fast_path::automatic) {
            if (!window) window = window_for_family(m, n, length);
            if (window > fast_max_window) ok = false;
            if (window >= state->dense.words) window = 0;
            if (path == fast_path::windowed && !window) ok = false;
        } else {
            window = 0;
        }
        // Shifts reach v + M < 2M bits; a shifted read looks q + 1 words back.
        state->dense.pad = uint32_t((uint64_t(2) * m) / 64 + 2);
        const uint64_t stride = uint64_t(state->dense.pad) + state->dense.words;
        // Shifted reads look up to M / 64 + 1 words above a mirror, and the
        // fold's reads one word below.
        state->windowed.mirror_pad = window ? m / 64 + 3 : 0;
        const uint64_t mirror_stride = window ? uint64_t(2) + window + state->windowed.mirror_pad : 0;
        // A stored prefix has a bitmap and a mirror, and no window below.
        const uint64_t slot_bytes = (stride + mirror_stride - 2 * uint64_t(window)) * 8;
        const uint32_t table = by_totals ? totals_table_size(m, n, length) : 0;
        const uint64_t table_bytes =
            table ? uint64_t(table) * totals_tables(table) * (8 + 4 * totals_partials) + uint64_t(n) * 4 +
                        uint64_t(totals_snapshots + 1) * (totals_head_words + 2) * 8
                  : 0;
        const uint32_t stored =
            prefixes_to_store(prefixes, bookkeeping_bytes(n, window) + table_bytes, slot_bytes, budget);
        state->stored_from = prefixes - stored;
        state->dense.storage = ok ? zeroed<uint64_t>(state, (stride * stored + 8) * 8) : nullptr;
        state->dense.prefix = ok ? zeroed<uint64_t*>(state, uint64_t(prefixes) * sizeof(uint64_t*)) : nullptr;
        ok = ok && state->dense.storage && state->dense.prefix;
        if (ok) {
            for (uint32_t k = state->stored_from; k < prefixes; ++k) {
                state->dense.prefix[k] = state->dense.storage + stride * (k - state->stored_from) + state->dense.pad;
                // The empty subset's sum 0 at bit -1: a shift by e then brings
                // in the bit of the sum e by itself.
                state->dense.prefix[k][-1] = uint64_t(1) << 63;
            }
            // Prefix 0 holds M alone: the last element joins first, and
            // prefix N-2 is then all of the set but its inner element.
            if (state->stored_from == 0) state->dense.prefix[0][(m - 1) >> 6] = uint64_t(1) << ((m - 1) & 63);
            state->prefix_total[0] = m;
            state->prefix_words[0] = ((m - 1) >> 6) + 1;
            state->dense.top_hole = m / 2;
        }
        if (ok && window) ok = init_windows(state, window, stored, mirror_stride);
        if (ok && table) ok = init_totals(state, table);
        if (state->windowed.window) state->small.words = 0;
    }
    if (!ok) {
        fast_engine_free(state);
        return false;
    }
    return true;
}

void fast_engine_free(fast_engine_state* state) {
    free_dense(&state->dense);
    free_sparse(&state->subset_sums);
    free_windowed(&state->windowed);
    free_totals(&state->totals);
    aligned_release(state->prefix_words);
    aligned_release(state->prefix_total);
    aligned_release(state->known);
    *state = fast_engine_state();
}
