// show: a set of the family, its sums and its verdict, for a person.
#include "tool/command_line.h"
#include "tool/commands.h"
#include "tool/result_file.h"

#include "sets/enumeration.h"
#include "sets/renderers.h"
#include "sets/sum_bitmap.h"

#include <iostream>

namespace {

const char* const help_text =
    "usage: quorvex-tool show M N INDEX...\n"
    "       quorvex-tool show M N --from FILE\n"
    "\n"
    "Shows sets of the family M N (M with N - 1 smaller numbers from 1..M-1, in\n"
    "lexicographic order, numbered from 0): for each INDEX, or for every index in\n"
    "the failed-subsets line of the result file FILE (its last complete report),\n"
    "the set, its total T, the range M to T - M that its sums must cover, the\n"
    "verdict with the missing sums, and the bitmap of its sums from the highest\n"
    "down to the sum 1, with the range marked.\n"
    "\n"
    "options:\n"
    "  --from FILE           take the indices from a result file\n"
    "  --color[=WHEN]        colour the range in the bitmap: present sums green,\n"
    "                        missing ones red; WHEN is always (the default of a\n"
    "                        bare --color), never or auto (colour only when\n"
    "                        standard output is a terminal; the default). Without\n"
    "                        colour a line under the bitmap marks the range: '-'\n"
    "                        for a present sum, '^' for a missing one.\n"
    "  -h, --help            show this text\n"
    "\n"
    "exit status: 0 when shown, 1 when FILE is not a complete result file of the\n"
    "family, 2 for bad arguments.\n";

const char* const command = "show";

// "33 to 38, 43 to 48": the sums of low..high without their bit.
std::string missing_sums(const uint32_t* words, uint32_t length, uint32_t low, uint32_t high) {
    std::string text;
    // The words run from the highest sums to the lowest, so the last word holds the sums 1 to 32
    // with the sum 1 in bit 0. With length 2 the sum 32 is bit 31 of words[1] and the sum 33 is
    // bit 0 of words[0]. The sum 0 has no bit, so low must be at least 1.
    auto present = [&](uint32_t s) { return (words[length - 1 - (s - 1) / 32] >> ((s - 1) % 32)) & 1; };
    // s has 64 bits so that it can step past a high of UINT32_MAX and end the loop.
    for (uint64_t s = low; s <= high;) {
        if (present(uint32_t(s))) {
            ++s;
            continue;
        }
        // s moves to the last missing sum of this run, so first and s are its two ends, both
        // included.
        uint64_t first = s;
        while (s + 1 <= high && !present(uint32_t(s + 1))) ++s;
        text += (text.empty() ? "" : ", ") + range_text(first, s);
        ++s;
    }
    return text;
}

// The plain marking under the bitmap: position p shows the sum 32*L - p.
std::string range_marks(const uint32_t* words, uint32_t length, uint32_t low, uint32_t high) {
    std::string marks;
    const uint64_t positions = uint64_t(length) * 32;
    for (uint64_t p = 0; p < positions; ++p) {
        // With length 2, low 5 and high 60, positions 0 to 3 stand for the sums 64 to 61 and stay
        // blank, and position 4 carries the first mark.
        uint64_t s = positions - p;
        if (s > high) {
            marks += ' ';
        } else if (s >= low) {
            bool present = (words[length - 1 - (s - 1) / 32] >> ((s - 1) % 32)) & 1;
            marks += present ? '-' : '^';
        } else {
            // The sums fall from left to right, so nothing after this lies in the range and the
            // line needs no blanks at its end.
            break;
        }
    }
    return marks;
}

// Builds the set from its index, then its bitmap of sums, and derives the verdict and each printed
// line from that bitmap. The index must be below f.count, which show_command checks before the
// first call.
void show_set(const family& f, uint64_t index, bool color) {
    // Sized for the largest total in the family rather than for this set, so the bitmaps of
    // several sets shown together have the same width.
    const uint32_t length = sums_length_for_total(f.largest_total);
    std::vector<uint32_t> storage(size_t(length) + slack_words, 0);
    uint32_t* const bitmap = storage.data();
    std::vector<uint32_t> set(f.n + slack_words, 0);
    generate_ith_subset(index, set.data(), f.n, f.m);
    uint32_t fold = 0;
    const uint32_t total = generate_sums_in(bitmap, length, set.data(), f.n, &fold);
    // The total includes M itself, so the subtraction does not wrap. When the smaller numbers add
    // up to less than M the range is empty: 10 with 1 and 2 has the total 13, which gives 10 to 3.
    const uint32_t low = f.m, high = total - f.m;
    const bool empty = high < low;
    const bool passes = all_sums_present_in(bitmap, length, low, high);
    std::ostream& out = std::cout;
    out << "index:   " << index << "\n";
    out << "set:     ";
    print_subset(out, set.data(), f.n) << "\n";
    out << "total:   " << total << "\n";
    out << "range:   " << low << " to " << high << (empty ? " (empty)" : "") << "\n";
    out << "verdict: ";
    // Green or red for the verdict word alone; the reset after it keeps the colour from running
    // into the lines below.
    if (color) out << (passes ? "\033[32m" : "\033[31m");
    out << (passes ? "passes" : "fails");
    if (color) out << "\033[0m";
    out << "\n";
    if (!passes) out << "missing: " << missing_sums(bitmap, length, low, high) << "\n";
    out << "sums:    ";
    // A range that holds a sum is marked once, either by colour inside the bitmap or by the line
    // of marks below. The labels are all padded to nine characters so that the marks begin in the
    // same column as the bitmap.
    if (color && !empty)
        print_marked_bit_array(out, bitmap, length, high, low);
    else
        print_bit_array(out, bitmap, length);
    out << "\n";
    if (!color && !empty) out << "marked:  " << range_marks(bitmap, length, low, high) << "\n";
}

}  // namespace

// Checks the arguments, the family and the indices before the first set is printed, so that a bad
// last INDEX gives an error and no half of the output. Bad arguments end in usage_error, a bad
// result file in exit_failure.
int show_command(const std::vector<std::string>& arguments) {
    if (wants_help(arguments)) {
        std::cout << help_text;
        return exit_success;
    }
    color_choice choice = color_choice::automatic;
    std::string from;
    bool from_given = false;
    std::vector<std::string> positional;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        bool matched;
        std::string error;
        // A parser returns false for a faulty option and otherwise says through matched whether
        // the argument was its own. Only an argument that neither parser claims can be an INDEX or
        // an unknown option.
        if (!parse_color_option(a, choice, matched, error)) return usage_error(command, error);
        if (matched) continue;
        if (!parse_value_option(arguments, i, "--from", "a FILE", from, from_given, matched, error))
            return usage_error(command, error);
        if (matched) continue;
        // A lone "-" is taken as positional and fails later as a number, while "-3" is refused
        // here as an option.
        if (a.size() > 1 && a[0] == '-') return usage_error(command, "unknown option '" + a + "'");
        positional.push_back(a);
    }
    if (positional.size() < 2) return usage_error(command, "needs M and N");
    family f;
    std::string error;
    if (!parse_family(positional[0], positional[1], f, error)) return usage_error(command, error);

    std::vector<uint64_t> indices;
    if (from_given) {
        if (positional.size() > 2) return usage_error(command, "takes either INDEX... or --from FILE, not both");
        result_report report;
        if (!read_result_file(from, report, error)) {
            error_line(command, from + ": " + error);
            return exit_failure;
        }
        // A report without a header names no family; the bound check on its indices below still
        // applies.
        if (report.has_header && (report.m != f.m || report.n != f.n)) {
            error_line(command, from + ": holds the family " + std::to_string(report.m) + " " +
                                    std::to_string(report.n) + ", not " + family_name(f));
            return exit_failure;
        }
        for (uint64_t index : report.failed) {
            if (index >= f.count) {
                error_line(command, from + ": failing index " + std::to_string(index) +
                                        " is beyond the family " + family_name(f) + " (sets 0 to " +
                                        std::to_string(f.count - 1) + ")");
                return exit_failure;
            }
        }
        // The report is not used after this, so its list can be moved instead of copied.
        indices = std::move(report.failed);
        if (indices.empty()) {
            std::cout << from << ": no failing sets\n";
            return exit_success;
        }
    } else {
        if (positional.size() == 2) return usage_error(command, "needs at least one INDEX, or --from FILE");
        for (size_t i = 2; i < positional.size(); ++i) {
            uint64_t index;
            if (!parse_decimal(positional[i], index))
                return usage_error(command, "INDEX '" + positional[i] + "' is not a decimal number");
            if (index >= f.count)
                return usage_error(command, "index " + positional[i] + " is beyond the family " + family_name(f) +
                                                " (sets 0 to " + std::to_string(f.count - 1) + ")");
            indices.push_back(index);
        }
    }

    const bool color = use_color(choice);
    for (size_t i = 0; i < indices.size(); ++i) {
        if (i > 0) std::cout << "\n";
        show_set(f, indices[i], color);
    }
    // Flushed before the stream is tested, so that a write that fails late, on a full disk for
    // instance, still turns into exit status 1.
    std::cout << std::flush;
    return std::cout ? exit_success : exit_failure;
}
