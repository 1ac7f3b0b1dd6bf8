// Every vector primitive against its scalar twin, so that each kernel table
// takes the same path with the same results; the kernel tables themselves
// are compared with the reference engine in test_engine_*.
#include "sets/engine_fast/engine_fast.h"

#include <gtest/gtest.h>

// As primitive_twins.h reports it.
struct twin_outcome {
    const char* disagreement;
    uint32_t hits, misses, failures;
};

#if defined(QUORVEX_AVX2_TWINS)
twin_outcome avx2_primitives_against_twins(uint64_t seed, uint32_t rounds);
#endif
#if defined(QUORVEX_NEON_TWINS)
twin_outcome neon_primitives_against_twins(uint64_t seed, uint32_t rounds);
#endif

namespace {

constexpr uint32_t rounds = 200000;

void expect_twins_agree(twin_outcome (*against_twins)(uint64_t, uint32_t)) {
    for (uint64_t seed : {1ull, 0x9E3779B97F4A7C15ull, 20270104ull}) {
        const twin_outcome seen = against_twins(seed, rounds);
        EXPECT_EQ(seen.disagreement, nullptr) << seen.disagreement << " differs from its twin, seed " << seed;
        // Each side of the carry boundary, and failing sets, were met.
        EXPECT_GT(seen.hits, 0u);
        EXPECT_GT(seen.misses, 0u);
#if defined(__SIZEOF_INT128__)
        EXPECT_GT(seen.failures, 0u);
#endif
    }
}

}  // namespace

TEST(Primitives, Avx2PrimitivesGiveWhatTheirScalarTwinsGive) {
#if defined(QUORVEX_AVX2_TWINS)
    if (!fast_kernels_avx2()) GTEST_SKIP() << "this CPU has no AVX2 and BMI2";
    expect_twins_agree(&avx2_primitives_against_twins);
#else
    GTEST_SKIP() << "no AVX2 kernels in this build";
#endif
}

TEST(Primitives, NeonPrimitivesGiveWhatTheirScalarTwinsGive) {
#if defined(QUORVEX_NEON_TWINS)
    if (!fast_kernels_neon()) GTEST_SKIP() << "this CPU has no NEON";
    expect_twins_agree(&neon_primitives_against_twins);
#else
    GTEST_SKIP() << "no NEON kernels in this build";
#endif
}
