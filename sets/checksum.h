// The checksum fold: every bitmap word of every evaluated set, in order.
#pragma once

#include <cstdint>

// Adds w + 1 modulo 2^32 and takes one back when that addition carried out of
// 32 bits; t = 2^32 exactly therefore gives 0xFFFFFFFF.
inline uint32_t fold_word(uint32_t checksum, uint32_t w) {
    uint64_t t = uint64_t(checksum) + w + 1;
    return t < (uint64_t(1) << 32) ? uint32_t(t) : uint32_t(t - 1);
}

inline uint32_t fold_words(uint32_t checksum, const uint32_t* words, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) checksum = fold_word(checksum, words[i]);
    return checksum;
}
