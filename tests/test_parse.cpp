/*
 * Checks the decimal parsers for 64-bit and 32-bit results from both sides: strings they accept
 * and strings they refuse. Each table row goes through both widths, so one text pins down the two
 * outcomes together. Accepted text is compared by value, refused text by the exact error message.
 */
#include "driver/parse.h"

#include <gtest/gtest.h>

namespace {

struct parse_case {
    const char* text;
    uint64_t as_u64;
    uint32_t as_u32;
};

// Too large a number is no error: the parse succeeds and keeps the low bits, so 4294967297 gives 1
// in 32 bits. An empty string also succeeds, with 0.
TEST(Parse, DigitStringsGiveTheirValueModuloTheWidth) {
    const parse_case cases[] = {
        {"0", 0, 0},
        {"", 0, 0},
        {"007", 7, 7},
        {"4294967295", 4294967295u, 4294967295u},
        {"4294967296", 4294967296u, 0},  // 2^32 wraps in 32 bits
        {"4294967297", 4294967297u, 1},
        {"18446744073709551615", UINT64_MAX, uint32_t(UINT64_MAX)},
        {"18446744073709551616", 0, 0},  // 2^64 wraps in 64 bits
        {"123456789012", 123456789012u, uint32_t(123456789012u)},
    };
    for (const auto& c : cases) {
        // Starting from 99, which no row expects, shows that even "0" and "" store their 0.
        uint64_t v64 = 99;
        uint32_t v32 = 99;
        std::string error;
        ASSERT_TRUE(parse_decimal_u64(c.text, &v64, &error)) << c.text;
        ASSERT_TRUE(parse_decimal_u32(c.text, &v32, &error)) << c.text;
        EXPECT_EQ(v64, c.as_u64) << c.text;
        EXPECT_EQ(v32, c.as_u32) << c.text;
    }
}

struct bad_case {
    const char* text;
    char character;
    size_t position;
};

TEST(Parse, RightmostBadCharacterIsReportedWithItsPosition) {
    // Positions count bytes from 0. For 1x2y the report names y at 3, not x at 1.
    const bad_case cases[] = {
        {"12a4", 'a', 2}, {"+5", '+', 0},    {"-5", '-', 0},    {" 5", ' ', 0}, {"5 ", ' ', 1},
        {"1x2y", 'y', 3}, {"1.5", '.', 1},   {"1,000", ',', 1}, {"\t", '\t', 0},
        {"7\xc3\xa9", '\xa9', 2},  // a multi-byte character shows its last byte
    };
    for (const auto& c : cases) {
        for (bool wide : {true, false}) {
            std::string error;
            uint64_t v64;
            uint32_t v32;
            bool ok = wide ? parse_decimal_u64(c.text, &v64, &error) : parse_decimal_u32(c.text, &v32, &error);
            ASSERT_FALSE(ok) << c.text;
            // Both parsers name the 64-bit one.
            std::string expected = std::string("ERROR in parse_uint64_t, unrecognized character in string: '") +
                                   c.character + "', from argument '" + c.text + "', string: '" + c.text +
                                   "', position: " + std::to_string(c.position);
            EXPECT_EQ(error, expected);
        }
    }
}

}  // namespace
