/*
 * Writes bitmaps and sets as characters on the caller's stream, highest bit first. The marked form
 * walks the bits itself instead of calling print_bits, because a colour can begin or end inside a
 * word.
 */
#include "sets/renderers.h"

#include <cstring>

namespace {

// Unformatted, so that a field width the caller left set pads nothing.
inline void put_text(std::ostream& stream, const char* text) { stream.write(text, std::strlen(text)); }

}  // namespace

std::ostream& print_bits(std::ostream& stream, uint32_t word) {
    char text[32];
    for (int bit = 31; bit >= 0; --bit) text[31 - bit] = (word >> bit) & 1 ? '1' : '0';
    // The text has no terminating zero, so its length is passed.
    return stream.write(text, sizeof text);
}

std::ostream& print_bit_array(std::ostream& stream, const uint32_t* words, uint32_t count) {
    for (uint32_t w = 0; w < count; ++w) print_bits(stream, words[w]);
    return stream;
}

std::ostream& print_marked_bit_array(std::ostream& stream, const uint32_t* words, uint32_t count,
                                     uint32_t high_sum, uint32_t low_sum) {
    // Unsigned 32-bit on purpose: a sum of 0 or above 32*count gives a
    // position that the walk below never reaches.
    const uint32_t start = 32 * count - high_sum;
    // With count = 2, sums 60 down to 5 span positions 4 to 59; position 0 shows the sum 64.
    const uint32_t end = 32 * count - low_sum;
    bool marked = false;
    uint32_t position = 0;
    for (uint32_t w = 0; w < count; ++w) {
        for (int bit = 31; bit >= 0; --bit, ++position) {
            if (position == start) {
                put_text(stream, "\033[32m");
                marked = true;
            }
            if ((words[w] >> bit) & 1)
                stream.put('1');
            else if (marked)
                put_text(stream, "\033[31m0\033[32m");
            else
                stream.put('0');
            // Tested after the character is written, so low_sum's own position is still coloured,
            // even when it equals high_sum's.
            if (position == end) {
                put_text(stream, "\033[0m");
                marked = false;
            }
        }
    }
    return stream;
}

std::ostream& print_subset(std::ostream& stream, const uint32_t* set, uint32_t count) {
    stream.put('[');
    for (uint32_t i = 0; i < count; ++i) {
        // Each formatted insertion resets the width to 0, so it is set again for every value.
        stream.width(4);
        stream << set[i];
    }
    return stream.put(']');
}
