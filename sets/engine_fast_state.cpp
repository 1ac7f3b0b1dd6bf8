#include "sets/engine_fast.h"

#include <cstdlib>
#include <cstring>

bool fast_prefers_sparse(uint32_t n, uint32_t length) {
    // Measured break-even: a sparse set costs a few scattered writes per sum,
    // a dense one a few operations per 64-bit word up to its total; they
    // meet near 6 * 2^N words of bitmap. Four elements take a fixed number
    // of steps whatever the length, fewer than a dense set from about 32
    // words on.
    if (n == 4) return length > 32;
    return n <= 16 && (uint64_t(6) << n) < length;
}

namespace {

void* zeroed(uint64_t bytes) {
    if (bytes == 0) bytes = 8;
    if (bytes > (uint64_t(1) << 36)) return nullptr;
    void* memory = nullptr;
    if (posix_memalign(&memory, 64, size_t(bytes)) != 0) return nullptr;
    std::memset(memory, 0, size_t(bytes));
    return memory;
}

}  // namespace

namespace {

// The window for a dense family: where the prefixes' sums run unbroken past
// a low hole, the window must hold that hole with a word to spare for the
// fold's reads. Measured on such families: with N near M / 2 the holes are a
// few units and one word serves; otherwise two words, whose runs fall back to
// the dense loop when a hole is wider (still faster than the dense path, up
// to M = 250 at least).
uint32_t automatic_window(uint32_t m, uint32_t n, uint32_t length) {
    const bool dense = n >= 40 || (uint64_t(1) << n) >= uint64_t(4) * 32 * length;
    if (!dense) return 0;
    return uint64_t(2) * n + 2 >= m ? 1 : fast_max_window;
}

// Sets up the windows: every prefix's hole and mirror; prefix 0 (M alone)
// whole.
bool init_windows(fast_engine_state* state, uint32_t window) {
    const uint32_t prefixes = state->n - 1, m = state->m;
    state->window = window;
    // Shifted reads look up to M / 64 + 1 words above a mirror, and the fold's
    // reads one word below.
    state->mirror_pad = m / 64 + 3;
    const uint64_t stride = uint64_t(2) + window + state->mirror_pad;
    state->hole = static_cast<uint32_t*>(zeroed(uint64_t(prefixes) * 4));
    state->whole = static_cast<uint8_t*>(zeroed(prefixes));
    state->mirror = static_cast<uint64_t**>(zeroed(uint64_t(prefixes) * sizeof(uint64_t*)));
    state->mirror_storage = static_cast<uint64_t*>(zeroed(stride * prefixes * 8));
    if (!state->hole || !state->whole || !state->mirror || !state->mirror_storage) return false;
    for (uint32_t k = 0; k < prefixes; ++k) state->mirror[k] = state->mirror_storage + stride * k + 2;
    const uint32_t bits = 64 * window;
    uint64_t* r = state->mirror[0];
    r[window - 1] |= uint64_t(1) << 63;  // the sum 0
    if (m < bits) r[(bits - 1 - m) >> 6] |= uint64_t(1) << ((bits - 1 - m) & 63);
    state->hole[0] = m / 2;
    state->whole[0] = 1;
    return true;
}

}  // namespace

bool fast_engine_init(fast_engine_state* state, uint32_t m, uint32_t n, uint32_t length, fast_path path,
                      uint32_t window) {
    *state = fast_engine_state();
    state->n = n;
    state->m = m;
    state->length = length;
    state->sparse = path == fast_path::sparse || (path == fast_path::automatic && fast_prefers_sparse(n, length));
    if (state->sparse && n > 24) return false;
    uint32_t prefixes = n - 1;  // prefix 0..N-2
    state->prefix_words = static_cast<uint32_t*>(zeroed(uint64_t(prefixes) * 4));
    state->prefix_total = static_cast<uint32_t*>(zeroed(uint64_t(prefixes) * 4));
    state->known = static_cast<uint32_t*>(zeroed(uint64_t(n) * 4));
    bool ok = state->prefix_words && state->prefix_total && state->known;
    if (ok && state->sparse) {
        state->lists = static_cast<uint32_t**>(zeroed(uint64_t(prefixes) * sizeof(uint32_t*)));
        state->list_storage = static_cast<uint32_t*>(zeroed((uint64_t(1) << (n - 1)) * 4));
        state->sparse_words = static_cast<uint32_t*>(zeroed((uint64_t(length) + 2) * 4));
        state->sparse_marks = static_cast<uint64_t*>(zeroed((uint64_t(length) / 64 + 2) * 8));
        ok = state->lists && state->list_storage && state->sparse_words && state->sparse_marks;
        if (ok) {
            uint64_t at = 0;
            for (uint32_t k = 0; k < prefixes; ++k) {
                state->lists[k] = state->list_storage + at;
                at += uint64_t(1) << k;
            }
            state->lists[0][0] = 0;
        }
    } else if (ok) {
        state->words = (length + 1) / 2;
        if (path == fast_path::small && state->words > fast_small_words) ok = false;
        if (path == fast_path::small || (path == fast_path::automatic && state->words <= fast_small_words))
            state->small_words = state->words;
        // Measured: with many more subsets than sums the sets' sums mostly
        // run unbroken past M, and knowing where saves the range test;
        // otherwise finding it costs more than it saves.
        state->small_holes = n >= 40 || (uint64_t(1) << n) >= uint64_t(4) * 32 * length;
        for (uint32_t k = 0; k < state->small_words; ++k) {
            // Bit m - 1 (the sum m) and above.
            const uint64_t base = uint64_t(k) * 64;
            state->from_last[k] = m - 1 < base ? ~uint64_t(0) : m - 1 >= base + 64 ? 0 : ~uint64_t(0) << (m - 1 - base);
        }
        // Shifts reach v + M < 2M bits; a shifted read looks q + 1 words back.
        state->pad = uint32_t((uint64_t(2) * m) / 64 + 2);
        uint64_t stride = uint64_t(state->pad) + state->words;
        uint64_t count = stride * prefixes + 8;
        state->storage = static_cast<uint64_t*>(zeroed(count * 8));
        state->prefix = static_cast<uint64_t**>(zeroed(uint64_t(prefixes) * sizeof(uint64_t*)));
        ok = ok && state->storage && state->prefix;
        if (ok) {
            for (uint32_t k = 0; k < prefixes; ++k) {
                state->prefix[k] = state->storage + stride * k + state->pad;
                // The empty subset's sum 0 at bit -1: a shift by e then brings
                // in the bit of the sum e by itself.
                state->prefix[k][-1] = uint64_t(1) << 63;
            }
            // Prefix 0 holds M alone: the last element joins first, and
            // prefix N-2 is then all of the set but its inner element.
            state->prefix[0][(m - 1) >> 6] = uint64_t(1) << ((m - 1) & 63);
            state->prefix_total[0] = m;
            state->prefix_words[0] = ((m - 1) >> 6) + 1;
            state->top_hole = m / 2;
        }
        // Windows, where they fit, before the small path: a set read off a
        // window costs a few words whatever the bitmap's length.
        if (ok && (path == fast_path::windowed || path == fast_path::automatic)) {
            if (!window) window = automatic_window(m, n, length);
            if (window > fast_max_window) ok = false;
            // A window as wide as the bitmap saves nothing.
            if (ok && window && window < state->words) ok = init_windows(state, window);
            if (state->window) state->small_words = 0;
            if (path == fast_path::windowed && !state->window) ok = false;
        }
    }
    if (!ok) {
        fast_engine_free(state);
        return false;
    }
    return true;
}

void fast_engine_free(fast_engine_state* state) {
    std::free(state->storage);
    std::free(state->prefix);
    std::free(state->lists);
    std::free(state->list_storage);
    std::free(state->sparse_words);
    std::free(state->sparse_marks);
    std::free(state->prefix_words);
    std::free(state->prefix_total);
    std::free(state->known);
    std::free(state->hole);
    std::free(state->whole);
    std::free(state->mirror);
    std::free(state->mirror_storage);
    *state = fast_engine_state();
}
