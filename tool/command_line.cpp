/*
 * Turns argument text into checked values and words the messages the subcommands share. The
 * parsers report failure by returning false and store their result only on success, so a refused
 * argument leaves the caller's value as it was. Those that take an error string fill it without
 * printing; printing goes through error_line, which the other message functions call too. The
 * option parsers also set matched, which the caller must read before taking true to mean that the
 * argument was used.
 */
#include "tool/command_line.h"

#include "sets/family.h"

#include <iostream>
#include <unistd.h>

bool parse_decimal(const std::string& text, uint64_t& value) {
    if (text.empty()) return false;
    uint64_t result = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        uint64_t digit = uint64_t(c - '0');
        // Tests before multiplying, since the product itself could wrap. With 1844674407370955161
        // read so far, a final 5 gives exactly UINT64_MAX and passes, while a 6 lowers the bound
        // to 1844674407370955160 and is refused.
        if (result > (UINT64_MAX - digit) / 10) return false;
        result = result * 10 + digit;
    }
    value = result;
    return true;
}

bool parse_decimal32(const std::string& text, uint32_t& value) {
    uint64_t wide;
    // The order matters: wide has no value until parse_decimal succeeds.
    if (!parse_decimal(text, wide) || wide > UINT32_MAX) return false;
    value = uint32_t(wide);
    return true;
}

bool parse_family(const std::string& m_text, const std::string& n_text, family& f, std::string& error) {
    family result;
    if (!parse_decimal32(m_text, result.m)) {
        error = "M '" + m_text + "' is not a decimal number below 2^32";
        return false;
    }
    if (!parse_decimal32(n_text, result.n)) {
        error = "N '" + n_text + "' is not a decimal number below 2^32";
        return false;
    }
    const family_limits limits = limits_of_family(result.m, result.n);
    if (limits.n_below_2 || limits.m_below_n) {
        error = "no family " + m_text + " " + n_text + ": N must be from 2 to M";
        return false;
    }
    if (!limits.count_fits) {
        error = "the family " + m_text + " " + n_text + " has 2^64 sets or more, which the worker refuses";
        return false;
    }
    result.count = limits.count;
    result.largest_total = limits.largest_total;
    if (!limits.totals_fit) {
        error = "the largest total of the family " + m_text + " " + n_text +
                " reaches 2^32, which the worker refuses";
        return false;
    }
    f = result;
    return true;
}

std::string family_name(const family& f) { return std::to_string(f.m) + " " + std::to_string(f.n); }

bool parse_color_option(const std::string& argument, color_choice& choice, bool& matched, std::string& error) {
    // rfind from position 0 is a prefix test, so "--colors" does not match and stays for the
    // caller to judge.
    matched = argument == "--color" || argument.rfind("--color=", 0) == 0;
    if (!matched) return true;
    // The 8 skips "--color=". With nothing after the sign, the empty word falls through to the
    // error.
    std::string when = argument == "--color" ? "always" : argument.substr(8);
    if (when == "always")
        choice = color_choice::always;
    else if (when == "never")
        choice = color_choice::never;
    else if (when == "auto")
        choice = color_choice::automatic;
    else {
        error = "--color takes always, never or auto, not '" + when + "'";
        return false;
    }
    return true;
}

bool parse_value_option(const std::vector<std::string>& arguments, size_t& i, const std::string& name,
                        const std::string& what, std::string& value, bool& given, bool& matched, std::string& error) {
    const std::string& a = arguments[i];
    matched = a == name || a.rfind(name + "=", 0) == 0;
    if (!matched) return true;
    // The caller keeps given across its loop, so a repeat is caught even when the two uses have
    // different forms.
    if (given) {
        error = name + " given twice";
        return false;
    }
    if (a == name) {
        if (i + 1 == arguments.size()) {
            error = name + " needs " + what;
            return false;
        }
        // Takes the next argument even if it starts with a dash, and leaves i on it, so the
        // caller's own increment moves past.
        value = arguments[++i];
    } else {
        // "NAME=" yields an empty value and still counts as given.
        value = a.substr(name.size() + 1);
    }
    given = true;
    return true;
}

bool use_color(color_choice choice) {
    if (choice == color_choice::automatic) return isatty(STDOUT_FILENO) == 1;
    return choice == color_choice::always;
}

bool wants_help(const std::vector<std::string>& arguments) {
    for (const std::string& a : arguments)
        if (a == "--help" || a == "-h") return true;
    return false;
}

void error_line(const std::string& command, const std::string& message) {
    std::cerr << "quorvex-tool " << command << ": " << message << std::endl;
}

void problem_lines(const std::string& command, const std::vector<std::string>& problems) {
    const size_t shown = 20;
    for (size_t i = 0; i < problems.size() && i < shown; ++i) error_line(command, problems[i]);
    if (problems.size() > shown)
        error_line(command, "... and " + std::to_string(problems.size() - shown) + " more problems");
}

int usage_error(const std::string& command, const std::string& message) {
    error_line(command, message + " (see quorvex-tool " + command + " --help)");
    return exit_usage;
}

std::string sets_text(uint64_t count) { return std::to_string(count) + (count == 1 ? " set" : " sets"); }

std::string range_text(uint64_t first, uint64_t last) {
    return first == last ? std::to_string(first) : std::to_string(first) + " to " + std::to_string(last);
}
