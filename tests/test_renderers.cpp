// The renderers, character for character, escape sequences included.
#include "sets/renderers.h"
#include "sets/sum_bitmap.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string green = "\033[32m";
// Inside the marked range a clear bit switches to red and straight back to green, so the digits
// after it need no marker of their own.
const std::string red_zero = "\033[31m0\033[32m";
const std::string reset = "\033[0m";

std::string repeat(char c, size_t n) { return std::string(n, c); }

std::string bits(uint32_t word) {
    std::ostringstream out;
    print_bits(out, word);
    return out.str();
}

std::string bit_array(const std::vector<uint32_t>& words) {
    std::ostringstream out;
    print_bit_array(out, words.data(), uint32_t(words.size()));
    return out.str();
}

// Sums count down to 1 at the last digit, so sum s stands at digit 32 * words.size() - s, counting
// from 0. Green goes before the digit of high_sum and the reset after that of low_sum: with one
// word, sums 5 and 3 are digits 27 and 29.
std::string marked(const std::vector<uint32_t>& words, uint32_t high_sum, uint32_t low_sum) {
    std::ostringstream out;
    print_marked_bit_array(out, words.data(), uint32_t(words.size()), high_sum, low_sum);
    return out.str();
}

std::string subset(const std::vector<uint32_t>& set) {
    std::ostringstream out;
    print_subset(out, set.data(), uint32_t(set.size()));
    return out.str();
}

TEST(Renderers, PrintBits) {
    struct row {
        uint32_t word;
        std::string text;
    };
    const std::vector<row> rows = {
        {0x00000000u, repeat('0', 32)},
        {0xFFFFFFFFu, repeat('1', 32)},
        {0x80000001u, "1" + repeat('0', 30) + "1"},
        {0x0000007Fu, repeat('0', 25) + repeat('1', 7)},
        {0x80000000u, "1" + repeat('0', 31)},
        {0x00000001u, repeat('0', 31) + "1"},
        {0xA0040300u, "10100000000001000000001100000000"},
    };
    for (const row& r : rows) EXPECT_EQ(bits(r.word), r.text) << std::hex << r.word;
}

// The last word covers sums 1 to 32, with bit b for sum b + 1: 0xA0040300 has bits 8, 9, 18, 29
// and 31 set, the sums 9, 10, 19, 30 and 32.
TEST(Renderers, PrintBitArrayRunsWordsTogetherFromWordZero) {
    EXPECT_EQ(bit_array({}), "");
    EXPECT_EQ(bit_array({0x80000000u, 0x00000001u}), "1" + repeat('0', 62) + "1");
    // The bitmap of 9, 10, 30, 32: highest sum first, the sum 1 last.
    EXPECT_EQ(bit_array({0x00000000u, 0x000100C0u, 0x200503C0u, 0xA0040300u}),
              repeat('0', 32) + "00000000000000010000000011000000" + "00100000000001010000001111000000" +
                  "10100000000001000000001100000000");
}

TEST(Renderers, PrintMarkedBitArray) {
    const std::vector<uint32_t> seven = {0x0000007Fu};
    const std::vector<uint32_t> two = {0x80000001u, 0x00000001u};
    struct row {
        const char* what;
        std::vector<uint32_t> words;
        uint32_t high_sum, low_sum;
        std::string text;
    };
    // The two markers act independently. A high_sum beyond the digits starts no marking, yet the
    // reset still comes. With high_sum 3 and low_sum 5 the reset follows digit 27 and green starts
    // before digit 29, with no reset left to end it.
    const std::vector<row> rows = {
        {"sums 5 to 3 marked", seven, 5, 3,
         repeat('0', 25) + "11" + green + "111" + reset + "11"},
        {"both markers off the output", seven, 0, 0, repeat('0', 25) + repeat('1', 7)},
        {"high above 32*count: no start", seven, 33, 3, repeat('0', 25) + "11111" + reset + "11"},
        {"low 0: no reset, marking runs to the end", seven, 5, 0, repeat('0', 25) + "11" + green + "11111"},
        {"start on a clear bit", seven, 9, 6,
         repeat('0', 23) + green + red_zero + red_zero + "11" + reset + "11111"},
        {"one position, start and end together", seven, 7, 7, repeat('0', 25) + green + "1" + reset + "111111"},
        {"one clear position", seven, 8, 8, repeat('0', 24) + green + red_zero + reset + repeat('1', 7)},
        {"high below low: reset first, marking from the start to the end", seven, 3, 5,
         repeat('0', 25) + "111" + reset + "1" + green + "111"},
        {"whole output", seven, 32, 1,
         green + [] {
             // Bits 7 to 31 of 0x7F are clear, so sums 32 down to 8 give 25 red zeros.
             std::string s;
             for (int i = 0; i < 25; ++i) s += red_zero;
             return s;
         }() + repeat('1', 7) + reset},
        {"marking carries over to the next word", two, 33, 31,
         "1" + repeat('0', 30) + green + "1" + red_zero + red_zero + reset + repeat('0', 29) + "1"},
    };
    for (const row& r : rows) EXPECT_EQ(marked(r.words, r.high_sum, r.low_sum), r.text) << r.what;
}

TEST(Renderers, MarkedArrayShowsTheCoverageRangeOfAFailingSet) {
    // 9, 10, 30, 32 (M = 32): the range is 32..49, and 33..38 and 43..48 are missing.
    const std::vector<uint32_t> words = {0x00000000u, 0x000100C0u, 0x200503C0u, 0xA0040300u};
    // The four values total 81, and the range runs from M to 81 - M, here 32 to 49.
    std::string text = marked(words, 81 - 32, 32);
    // Remove the markers again: the plain bits remain.
    std::string plain = text;
    // red_zero has to go first because it ends with the green sequence: removing green first would
    // leave a red code and a 0 that no later pass matches.
    for (const std::string& s : {red_zero, green, reset}) {
        std::string replacement = s == red_zero ? "0" : "";
        for (size_t at; (at = plain.find(s)) != std::string::npos;) plain.replace(at, s.size(), replacement);
    }
    EXPECT_EQ(plain, bit_array(words));
    size_t missing = 0;
    for (size_t at = 0; (at = text.find(red_zero, at)) != std::string::npos; at += red_zero.size()) ++missing;
    EXPECT_EQ(missing, 12u);
    // Position 128 - 49 = 79 opens the range, position 128 - 32 = 96 closes it.
    EXPECT_EQ(text.find(green), 79u);
    // The last 31 digits are sums 31 to 1, below the range, so they follow the reset unmarked.
    EXPECT_EQ(text.substr(text.size() - reset.size() - 31), reset + bit_array(words).substr(97));
}

TEST(Renderers, PrintSubset) {
    struct row {
        std::vector<uint32_t> set;
        std::string text;
    };
    // Each value is padded to at least four characters with no separator, so a longer one runs
    // into its neighbour, as 12345 does after 1.
    const std::vector<row> rows = {
        {{}, "[]"},
        {{1, 2, 4}, "[   1   2   4]"},
        {{1, 12345, 40}, "[   112345  40]"},
        {{7, 8, 9, 10}, "[   7   8   9  10]"},
        {{4294967295u}, "[4294967295]"},
        {{1000}, "[1000]"},
    };
    for (const row& r : rows) EXPECT_EQ(subset(r.set), r.text);
    // Two brackets and three fields of four characters.
    EXPECT_EQ(subset({1, 2, 4}).size(), 14u);
}

TEST(Renderers, PrintSubsetFollowsTheStreamsFillAndAdjustmentButNotAPendingWidth) {
    std::ostringstream out;
    const uint32_t set[] = {1, 23};
    // A pending width of 10 would pad the first thing written. The bare opening bracket shows that
    // it is dropped, while the fill and left adjustment still shape the fields of four.
    out << std::setfill('.') << std::left << std::setw(10);
    print_subset(out, set, 2);
    EXPECT_EQ(out.str(), "[1...23..]");
    std::ostringstream pending;
    pending << std::setw(10);
    print_bits(pending, 1);
    EXPECT_EQ(pending.str(), repeat('0', 31) + "1");
}

TEST(Renderers, EachReturnsItsStream) {
    std::ostringstream out;
    const uint32_t words[] = {5};
    // Comparing addresses shows that the very same stream comes back, which is what lets calls be
    // chained.
    EXPECT_EQ(&print_bits(out, 1), &out);
    EXPECT_EQ(&print_bit_array(out, words, 1), &out);
    EXPECT_EQ(&print_marked_bit_array(out, words, 1, 3, 1), &out);
    EXPECT_EQ(&print_subset(out, words, 1), &out);
}

}  // namespace
