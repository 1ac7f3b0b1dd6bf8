// check: what the validator runs on every returned result. Each replica is
// checked alone against its unit (with adaptive replication that is the only
// check), then replicas are compared by their answers, never by their bytes:
// honest replicas differ in evaluation lines and partial reports.
#include "tool/check.h"

#include "tool/command_line.h"
#include "tool/commands.h"
#include "tool/result_file.h"
#include "tool/unit_name.h"

#include "sets/engine.h"
#include "sets/enumeration.h"
#include "sets/sum_bitmap.h"

#include <iostream>

namespace {

// The physical name's form and the exit statuses here are relied on by the validator's scripts;
// check_replica and check_replicas_agree return those statuses unchanged through check_command.
const char* const help_text =
    "usage: quorvex-tool check FILE\n"
    "       quorvex-tool check FILE1 FILE2\n"
    "\n"
    "What a BOINC validator needs (deploy/bin/quorvex_check and quorvex_compare\n"
    "call it so). With one FILE, checks a returned result alone against its work\n"
    "unit, which its physical name gives (quorvex_M_N_START_COUNT_<replica>_r<random>_<i>):\n"
    "a complete last report; a header naming the family M N; the expected-count\n"
    "line of COUNT sets and a total of COUNT (1 for COUNT 0); passed + failed =\n"
    "total; as many indices as failures, strictly ascending and inside the unit;\n"
    "and every listed failing index fails again when evaluated here with the\n"
    "reference arithmetic. With two FILEs, checks that both are complete result\n"
    "files with the same answer: family, checksum, failing indices, counts and\n"
    "expected-count line. Each reason for a rejection is one line on standard\n"
    "error.\n"
    "\n"
    "options:\n"
    "  -h, --help            show this text\n"
    "\n"
    "exit status: 0 valid (or the replicas agree), 1 invalid (or they differ,\n"
    "or a file is missing or malformed), 2 for bad arguments, 3 when a file\n"
    "exists but cannot be read now (a permission or I/O error: try again later).\n";

const char* const command = "check";

// Reads the answer of a file that the probe found readable; a failure to
// read it now is transient, anything else is a rejection.
int read_answer(const std::string& path, result_report& report, std::vector<std::string>& problems) {
    std::string error;
    // Probing first tells a file that is there but unreadable, which is worth another try, from
    // one that is missing. read_result_file answers only true or false, so whatever it refuses
    // after that counts as a rejection.
    file_state state = probe_file(path, error);
    if (state != file_state::readable) {
        problems.push_back(path + ": " + error);
        return state == file_state::unreadable ? exit_transient : exit_failure;
    }
    if (!read_result_file(path, report, error)) {
        problems.push_back(path + ": " + error);
        return exit_failure;
    }
    return exit_success;
}

// Keeps a reason short however many indices a report holds: of 12 indices the first ten are
// written, then " and 2 more".
std::string listed(const std::vector<uint64_t>& indices) {
    const size_t shown = 10;
    std::string text;
    for (size_t i = 0; i < indices.size() && i < shown; ++i) text += (i ? " " : "") + std::to_string(indices[i]);
    if (indices.size() > shown) text += " and " + std::to_string(indices.size() - shown) + " more";
    return text;
}

// The listed indices whose sets pass, evaluated one by one with the
// reference engine. The indices lie inside the family.
std::vector<uint64_t> passing_indices(const family& f, const std::vector<uint64_t>& indices) {
    std::vector<uint64_t> passing;
    // The length comes from the family's largest total, so one bitmap is big enough for every set
    // of the family and is allocated once, outside the loop.
    const uint32_t length = sums_length_for_total(f.largest_total);
    std::vector<uint32_t> bitmap(size_t(length) + slack_words, 0);
    std::vector<uint32_t> set(size_t(f.n) + slack_words, 0);
    for (uint64_t index : indices) {
        generate_ith_subset(index, set.data(), f.n, f.m);
        uint32_t fold = 0;
        // The batch holds one set, so last_failed speaks for this very index. The fold is required
        // by the call but not used here.
        if (!evaluate_batch_reference_in(bitmap.data(), length, set.data(), f.n, f.m, 1, &fold).last_failed)
            passing.push_back(index);
    }
    return passing;
}

std::string counts_text(const result_report& r) {
    return std::to_string(r.total) + " total, " + std::to_string(r.passed) + " passed, " +
           std::to_string(r.failed_count) + " failed";
}

}  // namespace

// Each early return guards what follows: without a readable report, a unit from the file name, a
// family and a range inside it, the later comparisons would have nothing to stand on. From there
// on the reasons are collected, and the costly evaluation comes last. The caller may pass a vector
// that already holds entries; they are kept.
int check_replica(const std::string& path, std::vector<std::string>& problems) {
    std::string error;
    unit_name u;
    result_report r;
    int status = read_answer(path, r, problems);
    if (status != exit_success) return status;
    if (!parse_output_file_name(path, u, error)) {
        problems.push_back(path + ": " + error);
        return exit_failure;
    }
    family f;
    // parse_family takes text, so the numbers from the name are turned back into strings. It also
    // settles whether the family can be run at all, and fills f with the count and largest total
    // used below.
    if (!parse_family(std::to_string(u.m), std::to_string(u.n), f, error)) {
        problems.push_back(path + ": the unit " + unit_wu_name(u) + " has no family the worker runs: " + error);
        return exit_failure;
    }
    // A unit of COUNT 0 still evaluates one set: its report must say "expected to compute 0 sets"
    // and yet have a total of 1. That is why the expected line is built from u.count and the total
    // is compared with sets.
    const uint64_t sets = u.count == 0 ? 1 : u.count;
    // Comparing with f.count - u.start avoids the sum start + sets, which could wrap round, and
    // the first test keeps the subtraction from going below zero. In a family of 100 sets, START
    // 95 with 5 sets fits and with 6 does not.
    if (u.start >= f.count || sets > f.count - u.start) {
        problems.push_back(path + ": the unit " + unit_wu_name(u) + " lies beyond the family's last set " +
                           std::to_string(f.count - 1));
        return exit_failure;
    }
    // Entries from before are counted so that only the reasons added from here on decide the
    // status.
    const size_t before = problems.size();
    // Only notes the reason and does not return, so one run reports every mismatch of header,
    // line, counts and indices together.
    auto reject = [&](const std::string& reason) { problems.push_back(path + ": " + reason); };
    if (!r.has_header)
        reject("no header line naming the family " + family_name(f));
    else if (r.m != u.m || r.n != u.n)
        reject("the header names the family " + std::to_string(r.m) + " " + std::to_string(r.n) + ", but the unit " +
               unit_wu_name(u) + " is of " + family_name(f));
    const std::string expected_line = "expected to compute " + std::to_string(u.count) + " sets";
    if (r.expected_line != expected_line)
        reject("the report says '" + r.expected_line + "', but the unit " + unit_wu_name(u) + " needs '" +
               expected_line + "'");
    if (r.total != sets)
        reject("the report counts " + sets_text(r.total) + ", but the unit " + unit_wu_name(u) + " evaluates " +
               std::to_string(sets));
    // The second test catches a sum that wraps round: with 64-bit unsigned counts, a huge passed
    // plus a small failed can equal a small total, but that total is then less than passed.
    if (r.passed + r.failed_count != r.total || r.total < r.passed)
        reject(std::to_string(r.passed) + " passed and " + std::to_string(r.failed_count) + " failed do not make " +
               std::to_string(r.total) + " total sets");
    if (r.failed.size() != r.failed_count)
        reject(std::to_string(r.failed_count) + " sets failed, but " + std::to_string(r.failed.size()) +
               " indices are listed");
    // One past the unit's last set; it cannot wrap, since the range was found to lie inside the
    // family. START 300 with 100 sets allows 300 to 399.
    const uint64_t end = u.start + sets;
    std::vector<uint64_t> outside;
    for (uint64_t index : r.failed)
        if (index < u.start || index >= end) outside.push_back(index);
    if (!outside.empty())
        reject("failing indices outside the unit's sets " + range_text(u.start, end - 1) + ": " + listed(outside));
    // Equal neighbours are refused as well, so an index listed twice cannot fill up the failure
    // count. Only the first break in the order is reported.
    for (size_t i = 1; i < r.failed.size(); ++i)
        if (r.failed[i] <= r.failed[i - 1]) {
            reject("failing index " + std::to_string(r.failed[i]) + " follows " + std::to_string(r.failed[i - 1]) +
                   " (indices must rise)");
            break;
        }
    // Evaluation must wait for this return: passing_indices needs indices inside the family, and
    // the range check above has shown that only when nothing was rejected.
    if (problems.size() != before) return exit_failure;
    // A host cannot invent failures: each listed one must fail here too.
    std::vector<uint64_t> passing = passing_indices(f, r.failed);
    if (!passing.empty()) {
        reject(std::to_string(passing.size()) + " listed failing " + (passing.size() == 1 ? "index passes" : "indices pass") +
               " when evaluated again: " + listed(passing));
        return exit_failure;
    }
    return exit_success;
}

// Compares two reports field by field and collects each difference. Neither file is checked
// against a unit here; that is the work of check_replica.
int check_replicas_agree(const std::string& path_a, const std::string& path_b, std::vector<std::string>& problems) {
    result_report a, b;
    int status_a = read_answer(path_a, a, problems);
    // The second file is read even when the first one failed, so the reasons for both are listed.
    int status_b = read_answer(path_b, b, problems);
    // Transient outranks a rejection: with one file malformed and the other unreadable for now,
    // the status is 3, and no verdict is given until both can be read.
    if (status_a == exit_transient || status_b == exit_transient) return exit_transient;
    if (status_a != exit_success || status_b != exit_success) return exit_failure;
    const size_t before = problems.size();
    auto differ = [&](const std::string& what, const std::string& in_a, const std::string& in_b) {
        problems.push_back("the replicas differ in their " + what + ": " + in_a + " in " + path_a + ", " + in_b +
                           " in " + path_b);
    };
    auto family_text = [](const result_report& r) {
        return r.has_header ? std::to_string(r.m) + " " + std::to_string(r.n) : std::string("none");
    };
    if (a.has_header != b.has_header || a.m != b.m || a.n != b.n) differ("family", family_text(a), family_text(b));
    if (a.checksum != b.checksum) differ("checksum", std::to_string(a.checksum), std::to_string(b.checksum));
    // The lists are compared element by element, in order, but the message gives only their sizes;
    // it can say "3 listed" for both files when the indices themselves differ.
    if (a.failed != b.failed)
        differ("failing indices", std::to_string(a.failed.size()) + " listed", std::to_string(b.failed.size()) + " listed");
    if (a.total != b.total || a.passed != b.passed || a.failed_count != b.failed_count)
        differ("counts", counts_text(a), counts_text(b));
    if (a.expected_line != b.expected_line) differ("expected-count line", "'" + a.expected_line + "'", "'" + b.expected_line + "'");
    return problems.size() == before ? exit_success : exit_failure;
}

int check_command(const std::vector<std::string>& arguments) {
    if (wants_help(arguments)) {
        std::cout << help_text;
        return exit_success;
    }
    // A word that starts with a dash is refused wherever it stands, except a lone "-", which is
    // taken as a file name.
    for (const std::string& a : arguments)
        if (a.size() > 1 && a[0] == '-') return usage_error(command, "unknown option '" + a + "'");
    if (arguments.empty() || arguments.size() > 2) return usage_error(command, "needs FILE, or FILE1 and FILE2");
    std::vector<std::string> problems;
    int status = arguments.size() == 1 ? check_replica(arguments[0], problems)
                                       : check_replicas_agree(arguments[0], arguments[1], problems);
    // The check functions only collect reasons and leave the printing to their caller, which lets
    // assimilate put the same reasons into its failed list.
    for (const std::string& p : problems) error_line(command, p);
    return status;
}
