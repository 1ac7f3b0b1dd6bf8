// The NEON primitives against their scalar twins; on 32-bit ARM this file
// alone of the test program is compiled with -mfpu=neon, and runs only where
// the CPU has it (the caller checks).
#include "sets/engine_fast/primitives_neon.h"

#define QUORVEX_TWIN_PRIMITIVES neon_primitives
#include "primitive_twins.h"

twin_outcome neon_primitives_against_twins(uint64_t seed, uint32_t rounds) {
    return compare_with_twins(seed, rounds);
}
