// Strict decimal parsers for the command line: digits only, wrapping modulo
// 2^W without an overflow check.
#pragma once

#include <cstdint>
#include <string>

// Checked forms: false when the text holds a non-digit; *error_line then holds
// the line the program writes for it (the rightmost bad character).
bool parse_decimal_u64(const char* text, uint64_t* value, std::string* error_line);
bool parse_decimal_u32(const char* text, uint32_t* value, std::string* error_line);

// The program's parsers: a bad character ends the run with status 1.
uint64_t parse_uint64_t(const char* text);
uint32_t parse_uint32_t(const char* text);
