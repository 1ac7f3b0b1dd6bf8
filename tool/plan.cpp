// plan: the work units that cover a family exactly, for a work generator.
#include "tool/command_line.h"
#include "tool/commands.h"

#include <cstdio>
#include <iostream>

namespace {

const char* const help_text =
    "usage: quorvex-tool plan M N --sets-per-unit K\n"
    "\n"
    "Cuts the family M N into work units of K sets (the last one may be\n"
    "smaller) that cover it exactly, and prints one unit per line as the\n"
    "worker's four arguments:\n"
    "\n"
    "  M N START COUNT\n"
    "\n"
    "so that a work generator can read the lines with, for example,\n"
    "'while read m n start count'. merge --plan reads the same lines back.\n"
    "Families of 2^64 sets or more, and others the worker refuses, are refused.\n"
    "\n"
    "options:\n"
    "  --sets-per-unit K     sets in each unit, at least 1\n"
    "  -h, --help            show this text\n"
    "\n"
    "exit status: 0 when planned, 1 when the plan cannot be written, 2 for bad\n"
    "arguments.\n";

const char* const command = "plan";

}  // namespace

int plan_command(const std::vector<std::string>& arguments) {
    if (wants_help(arguments)) {
        std::cout << help_text;
        return exit_success;
    }
    std::vector<std::string> positional;
    std::string per_unit_text;
    bool per_unit_given = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        bool matched;
        std::string error;
        if (!parse_value_option(arguments, i, "--sets-per-unit", "K", per_unit_text, per_unit_given, matched, error))
            return usage_error(command, error);
        if (matched) continue;
        if (a.size() > 1 && a[0] == '-') return usage_error(command, "unknown option '" + a + "'");
        positional.push_back(a);
    }
    if (positional.size() != 2) return usage_error(command, "needs M and N");
    family f;
    std::string error;
    if (!parse_family(positional[0], positional[1], f, error)) return usage_error(command, error);
    if (!per_unit_given) return usage_error(command, "needs --sets-per-unit K");
    uint64_t per_unit;
    if (!parse_decimal(per_unit_text, per_unit) || per_unit == 0)
        return usage_error(command, "--sets-per-unit '" + per_unit_text + "' is not a decimal number of at least 1");

    const std::string prefix = family_name(f) + " ";
    for (uint64_t start = 0; start < f.count;) {
        uint64_t count = f.count - start < per_unit ? f.count - start : per_unit;
        std::string line = prefix + std::to_string(start) + " " + std::to_string(count) + "\n";
        if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size()) break;
        start += count;
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        error_line(command, "cannot write the plan");
        return exit_failure;
    }
    return exit_success;
}
