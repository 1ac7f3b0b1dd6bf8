/*
 * Turns decimal text into unsigned 32- or 64-bit numbers through one template shared by both
 * widths. The checked forms return false with a message, and the plain forms pass that message to
 * fatal_error.
 */
#include "driver/parse.h"

#include "process/fatal.h"

#include <cstring>

namespace {

// Writes *value only on success and *error_line only on failure. An empty string skips the loop
// and gives 0.
template <typename Word>
bool parse_decimal(const char* text, Word* value, std::string* error_line) {
    Word result = 0;
    Word place = 1;
    // Right to left, so the character reported is the rightmost bad one.
    for (size_t position = std::strlen(text); position-- > 0;) {
        char c = text[position];
        if (c < '0' || c > '9') {
            // Both parsers report under the 64-bit parser's name.
            *error_line = std::string("ERROR in parse_uint64_t, unrecognized character in string: '") + c +
                          "', from argument '" + text + "', string: '" + text +
                          "', position: " + std::to_string(position);
            return false;
        }
        // "305" adds 5, then 0 * 10, then 3 * 100. Sums wrap: "4294967297" gives 1 in 32 bits.
        result = Word(result + Word(c - '0') * place);
        place = Word(place * 10);
    }
    *value = result;
    return true;
}

}  // namespace

bool parse_decimal_u64(const char* text, uint64_t* value, std::string* error_line) {
    return parse_decimal<uint64_t>(text, value, error_line);
}

bool parse_decimal_u32(const char* text, uint32_t* value, std::string* error_line) {
    return parse_decimal<uint32_t>(text, value, error_line);
}

uint64_t parse_uint64_t(const char* text) {
    uint64_t value;
    std::string line;
    // value is unset after a failed parse, so the return relies on fatal_error ending the run.
    if (!parse_decimal_u64(text, &value, &line)) fatal_error(line);
    return value;
}

uint32_t parse_uint32_t(const char* text) {
    uint32_t value;
    std::string line;
    if (!parse_decimal_u32(text, &value, &line)) fatal_error(line);
    return value;
}
