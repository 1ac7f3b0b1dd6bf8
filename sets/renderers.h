// Renderers for looking at bitmaps and sets while debugging or inspecting a
// result. They write only the characters described, with no line end and no
// flush; the caller picks the stream and ends the line.
#pragma once

#include <cstdint>
#include <ostream>

// The 32 bits of the word as '1' and '0', from bit 31 down to bit 0.
std::ostream& print_bits(std::ostream& stream, uint32_t word);

// print_bits of words[0..count-1] in order, nothing between them.
std::ostream& print_bit_array(std::ostream& stream, const uint32_t* words, uint32_t count);

// The same characters, with the positions that show the sums high_sum down
// to low_sum marked: green from the position of high_sum, a missing sum there
// as a red '0', reset after the position of low_sum. Position p shows the sum
// 32*count - p; positions outside the output never match, so a marker for a
// sum of 0 or above 32*count is not written.
std::ostream& print_marked_bit_array(std::ostream& stream, const uint32_t* words, uint32_t count,
                                     uint32_t high_sum, uint32_t low_sum);

// "[", each value right-aligned in a field of 4 (the stream's fill and
// adjustment), "]". Wider values are written whole, with no separator.
std::ostream& print_subset(std::ostream& stream, const uint32_t* set, uint32_t count);
