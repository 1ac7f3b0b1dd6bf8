// compare: whether two replicas of one work unit agree, as a validator needs.
#include "tool/command_line.h"
#include "tool/commands.h"
#include "tool/result_file.h"

#include <algorithm>
#include <iostream>

namespace {

const char* const help_text =
    "usage: quorvex-tool compare FILE1 FILE2\n"
    "\n"
    "Decides whether two result files of one work unit agree. Their bytes may\n"
    "differ on honest results: a resumed run holds one more evaluation line per\n"
    "restart, and a run killed inside its report holds a partial report before\n"
    "the complete one. So each file's answer is its last complete report, and\n"
    "the files agree when their answers have the same checksum, failing\n"
    "indices, counts and expected-count line (and the same family, when both\n"
    "files name it in their header). Prints 'agree' or one line per\n"
    "difference.\n"
    "\n"
    "options:\n"
    "  -h, --help            show this text\n"
    "\n"
    "exit status: 0 when they agree, 1 when they differ, 2 when a file is not a\n"
    "complete result file or for bad arguments.\n";

const char* const command = "compare";

std::string counts_text(const result_report& r) {
    return std::to_string(r.total) + " total, " + std::to_string(r.passed) + " passed, " +
           std::to_string(r.failed_count) + " failed";
}

std::string starts_text(uint64_t starts) { return std::to_string(starts) + (starts == 1 ? " start" : " starts"); }

// "2 in a.txt, 3 in b.txt; 18 only in b.txt". Sorts both lists in place:
// copies of lists of millions of indices would cost more than the files.
std::string index_difference(result_report& a, result_report& b, const std::string& name_a,
                             const std::string& name_b) {
    const size_t shown = 10;
    // Sorting loses the order in the files, so the caller has to compare the lists as read before
    // it calls this.
    std::sort(a.failed.begin(), a.failed.end());
    std::sort(b.failed.begin(), b.failed.end());
    struct only_in {
        std::string listed;
        uint64_t count = 0;
        void add(uint64_t index) {
            // The count goes on after the listing stops: 13 indices list the first ten, and text()
            // then adds "and 3 more".
            if (count++ < shown) listed += (listed.empty() ? "" : " ") + std::to_string(index);
        }
        std::string text(const std::string& name) const {
            if (count == 0) return "";
            return "; " + listed + (count > shown ? " and " + std::to_string(count - shown) + " more" : "") +
                   " only in " + name;
        }
    } only_a, only_b;
    auto i = a.failed.begin(), j = b.failed.begin();
    // Walks both sorted lists together, stepping past equal indices in pairs. For 2 5 9 against 5
    // 7, the 2 is only in a, the 5 is in both, the 7 is only in b, and the 9 is left for a once b
    // has ended. Pairing is one to one, so an index held twice in one file and once in the other
    // is listed once as extra.
    while (i != a.failed.end() || j != b.failed.end()) {
        // The end tests come first in each condition, so neither iterator is dereferenced at its
        // end.
        if (j == b.failed.end() || (i != a.failed.end() && *i < *j))
            only_a.add(*i++);
        else if (i == a.failed.end() || *j < *i)
            only_b.add(*j++);
        else
            ++i, ++j;
    }
    std::string text = std::to_string(a.failed.size()) + " in " + name_a + ", " + std::to_string(b.failed.size()) +
                       " in " + name_b + only_a.text(name_a) + only_b.text(name_b);
    // Reached only for lists that differ as read. If sorting leaves nothing on either side, just
    // the order was different, and without this note the line would show no difference at all.
    if (only_a.count == 0 && only_b.count == 0) text += "; the same indices in another order";
    return text;
}

}  // namespace

int compare_command(const std::vector<std::string>& arguments) {
    // Comes before the other checks, so help is shown even beside a bad option or a wrong number
    // of files.
    if (wants_help(arguments)) {
        std::cout << help_text;
        return exit_success;
    }
    // A lone "-" passes as a file name. A file whose name starts with a dash has to be given with
    // a path, such as ./-x.
    for (const std::string& a : arguments)
        if (a.size() > 1 && a[0] == '-') return usage_error(command, "unknown option '" + a + "'");
    if (arguments.size() != 2) return usage_error(command, "needs FILE1 and FILE2");
    const std::string& name_a = arguments[0];
    const std::string& name_b = arguments[1];
    result_report a, b;
    std::string error;
    // An unreadable file returns 2 rather than 1, so a script can tell "no answer" from "the
    // answers differ". The second file is not read when the first fails.
    if (!read_result_file(name_a, a, error)) {
        error_line(command, name_a + ": " + error);
        return exit_usage;
    }
    if (!read_result_file(name_b, b, error)) {
        error_line(command, name_b + ": " + error);
        return exit_usage;
    }

    // The checks below do not stop at the first mismatch, so one run reports each kind of
    // difference found.
    std::vector<std::string> differences;
    // A file without a header gives no family to compare, so a missing header alone is not a
    // difference.
    if (a.has_header && b.has_header && (a.m != b.m || a.n != b.n))
        differences.push_back("family: " + std::to_string(a.m) + " " + std::to_string(a.n) + " in " + name_a + ", " +
                              std::to_string(b.m) + " " + std::to_string(b.n) + " in " + name_b);
    if (a.checksum != b.checksum)
        differences.push_back("checksum: " + std::to_string(a.checksum) + " in " + name_a + ", " +
                              std::to_string(b.checksum) + " in " + name_b);
    // The comparison is by position, so the same indices in another order count as a difference.
    // It must run before index_difference, which sorts both lists in place; the checks after it no
    // longer use them.
    if (a.failed != b.failed) differences.push_back("failing indices: " + index_difference(a, b, name_a, name_b));
    if (a.total != b.total || a.passed != b.passed || a.failed_count != b.failed_count)
        differences.push_back("counts: " + counts_text(a) + " in " + name_a + ", " + counts_text(b) + " in " + name_b);
    if (a.expected_line != b.expected_line)
        differences.push_back("expected-count line: '" + a.expected_line + "' in " + name_a + ", '" +
                              b.expected_line + "' in " + name_b);

    // The numbers of starts are printed for information and never compared, since a resumed
    // replica may still agree. One checksum and one set of counts stand for both files, as they
    // are equal here.
    if (differences.empty()) {
        std::cout << "agree: checksum " << a.checksum << ", " << counts_text(a) << " (" << name_a << ": "
                  << starts_text(a.starts) << ", " << name_b << ": " << starts_text(b.starts) << ")\n";
        return exit_success;
    }
    // Differences are the command's result, so they go to standard output, while the errors above
    // go to standard error.
    std::cout << "differ:\n";
    for (const std::string& d : differences) std::cout << "  " << d << "\n";
    return exit_failure;
}
