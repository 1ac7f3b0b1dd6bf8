// What every subcommand of quorvex-tool shares: strict numbers, the family
// given as M and N, the colour switch, and one-line errors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Exit statuses: usage errors are 2 for every subcommand, as for compare's
// "not a complete result file".
constexpr int exit_success = 0;
constexpr int exit_failure = 1;
constexpr int exit_usage = 2;

// Decimal digits only, at least one, and a value that fits; unlike the
// worker, nothing wraps.
bool parse_decimal(const std::string& text, uint64_t& value);
bool parse_decimal32(const std::string& text, uint32_t& value);

struct family {
    uint32_t m = 0, n = 0;
    uint64_t count = 0;          // sets of the family, (M-1 choose N-1)
    uint64_t largest_total = 0;  // (M-N+1) + ... + M
};

// The family the worker would run for these arguments; otherwise false with
// the reason in `error`.
bool parse_family(const std::string& m_text, const std::string& n_text, family& f, std::string& error);

std::string family_name(const family& f);  // "10 4"

enum class color_choice { automatic, always, never };

// Accepts --color, --color=always|never|auto. False with an error for a bad
// value; `matched` tells whether the argument was a colour option at all.
bool parse_color_option(const std::string& argument, color_choice& choice, bool& matched, std::string& error);

// An option with a value, as "NAME VALUE" or "NAME=VALUE", at arguments[i]
// (i moves past a separate value). `matched` tells whether arguments[i] was
// this option; false with an error when its value is missing or the option
// comes twice. `what` names the value in the error ("a FILE").
bool parse_value_option(const std::vector<std::string>& arguments, size_t& i, const std::string& name,
                        const std::string& what, std::string& value, bool& given, bool& matched, std::string& error);

// auto: colour only when standard output is a terminal.
bool use_color(color_choice choice);

// True when the arguments ask for help (-h or --help anywhere).
bool wants_help(const std::vector<std::string>& arguments);

// "quorvex-tool <command>: <message>" on standard error.
void error_line(const std::string& command, const std::string& message);

// One error line for each of the first 20 problems (a screenful), then one
// that counts the rest.
void problem_lines(const std::string& command, const std::vector<std::string>& problems);

// The error line with a pointer to the help, and the usage exit status.
int usage_error(const std::string& command, const std::string& message);

// "1 set", "2 sets".
std::string sets_text(uint64_t count);

// "30 to 59" or "30" for a single index.
std::string range_text(uint64_t first, uint64_t last);
