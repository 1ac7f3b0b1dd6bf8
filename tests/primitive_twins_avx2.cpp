// The AVX2 primitives against their scalar twins; this file alone of the
// test program is compiled with -mavx2 -mbmi2, and runs only where the CPU
// has both (the caller checks).
#include "sets/engine_fast/primitives_avx2.h"

namespace {
// The four words of a vector, as the scalar twin's four_words holds them.
inline void words_of(const __m256i& x, uint64_t* out) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), x); }
}  // namespace

#define QUORVEX_TWIN_PRIMITIVES avx2_primitives
#include "primitive_twins.h"

twin_outcome avx2_primitives_against_twins(uint64_t seed, uint32_t rounds) {
    return compare_with_twins(seed, rounds);
}
