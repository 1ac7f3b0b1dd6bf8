// merge: the results of the units of one family, checked and combined.
#include "sets/wide_uint.h"
#include "tool/command_line.h"
#include "tool/commands.h"
#include "tool/coverage.h"
#include "tool/kept_results.h"
#include "tool/result_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <tuple>

namespace {

// Turns the words of a merge request into a list of units with their files, checks each file
// against its unit, and adds the usable ones up into one answer for the family. Problems are
// collected instead of ending the run at the first, so one run names them all; the combined answer
// is printed when that list stays empty. A unit given as START=FILE has no count until its file
// has been read, so the coverage check has to come after all the files. The failing indices of the
// units lie one after another in a single shared list, with a pair of offsets for each unit, and
// are sorted just before printing.
const char* const help_text =
    "usage: quorvex-tool merge M N START=FILE...\n"
    "       quorvex-tool merge M N --plan PLAN FILE...\n"
    "       quorvex-tool merge M N --dir DIR [--plan PLAN]\n"
    "\n"
    "Combines the result files of the sliced runs of the family M N. A result\n"
    "file holds its count but not its start, so each FILE comes with the START\n"
    "of its unit; or PLAN, the output of 'quorvex-tool plan', gives the units\n"
    "and the FILEs follow in its order, one for each unit. With --dir, the files\n"
    "are DIR/START.txt, as 'assimilate' keeps them in results/M_N; with a PLAN\n"
    "too, each unit of the plan whose file is missing is named.\n"
    "\n"
    "Each file's answer is its last complete report. merge checks that every\n"
    "file has one, of this family, that each failing index lies inside its\n"
    "unit, that the units cover the family with no gap and no overlap, and\n"
    "that no file stands in for another unit's: one file given twice, two\n"
    "files of the same content, or two answers with the same checksum and\n"
    "counts are refused. A result file does not hold its start, so a file\n"
    "without failing sets given for another unit of its count is caught by\n"
    "that last check only: keep each file under its unit's start, as the\n"
    "assimilator's results/M_N/START.txt does. Each problem is named once per\n"
    "unit, one line each on standard error; past 20 lines the rest is counted.\n"
    "When all is well it prints the combined counts and the failing indices,\n"
    "sorted:\n"
    "\n"
    "  family: M N\n"
    "  units: U\n"
    "  sets: T\n"
    "  passed: P\n"
    "  failed: F\n"
    "  failed_subsets: I I ...\n"
    "\n"
    "options:\n"
    "  --plan PLAN           the units, as plan prints them\n"
    "  --dir DIR             the files START.txt in DIR\n"
    "  --allow-same-answers  accept two units with the same checksum and counts,\n"
    "                        or files of the same content, when each file is\n"
    "                        known to be its unit's: small units of dense\n"
    "                        families can have them honestly\n"
    "  -h, --help            show this text\n"
    "\n"
    "exit status: 0 when the files cover the family exactly, 1 when they do not\n"
    "or a file is malformed, 2 for bad arguments.\n";

// The name handed to the error and usage helpers, so that their messages say which command speaks.
const char* const command = "merge";

// One unit on its way through the merge. A plan gives start and count, a START=FILE word only the
// start; check_file or read_unit then takes the count from the report. unit.name stays empty until
// merge_units writes the path and range into it for the coverage messages.
struct merge_unit {
    work_unit unit;        // start and count; count from the plan or the file
    std::string path;
    // While this is false unit.count means nothing yet, and merge_units keeps the unit out of the
    // coverage check.
    bool count_known = false;
};

// Reads plan lines "M N START COUNT" of the family f.
bool read_plan(const std::string& path, const family& f, std::vector<merge_unit>& units, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = path + ": cannot be read";
        return false;
    }
    std::string line;
    // Numbers lines from 1 for the messages. Units read before a bad line stay in `units`, so a
    // caller must not go on after false.
    for (uint64_t number = 1; std::getline(in, line); ++number) {
        std::istringstream words(line);
        std::string m, n, start, count, extra;
        merge_unit u;
        uint32_t pm, pn;
        // Exactly four words are wanted: reading a fifth with success is an error, and so is a
        // blank line, which fails at its first word. '5 3 0 100' passes, '5 3 0 100 x' does not.
        if (!(words >> m >> n >> start >> count) || (words >> extra) || !parse_decimal32(m, pm) ||
            !parse_decimal32(n, pn) || !parse_decimal(start, u.unit.start) || !parse_decimal(count, u.unit.count)) {
            error = path + ": line " + std::to_string(number) + " is not 'M N START COUNT'";
            return false;
        }
        if (pm != f.m || pn != f.n) {
            error = path + ": line " + std::to_string(number) + " is a unit of the family " + m + " " + n +
                    ", not " + family_name(f);
            return false;
        }
        u.count_known = true;
        units.push_back(u);
    }
    return true;
}

// Checks one file against its unit; fills in the unit's count when the plan
// did not give it. Problems go to `problems`; true when the file is usable.
bool check_file(const family& f, merge_unit& u, result_report& report, std::vector<std::string>& problems) {
    const std::string& path = u.path;
    std::string error;
    // The checks run from the file as a whole to its single indices, and the first that fails ends
    // the work on this file, so a file adds at most one problem here.
    if (!read_result_file(path, report, error)) {
        problems.push_back(path + ": " + error);
        return false;
    }
    // A report without a header says nothing about its family, so there is nothing to compare; the
    // checks below still apply to it.
    if (report.has_header && (report.m != f.m || report.n != f.n)) {
        problems.push_back(path + ": holds the family " + std::to_string(report.m) + " " +
                           std::to_string(report.n) + ", not " + family_name(f));
        return false;
    }
    // A full run covers the whole family from set 0, so it fits only a unit that starts at 0, and
    // its set count must be the family's. A sliced report carries no start and cannot be checked
    // this way.
    if (!report.sliced) {
        if (report.expected != f.count) {
            problems.push_back(path + ": a full run of " + sets_text(report.expected) + ", but the family " +
                               family_name(f) + " has " + std::to_string(f.count));
            return false;
        }
        if (u.unit.start != 0) {
            problems.push_back(path + ": a full run (sets 0 to " + std::to_string(f.count - 1) +
                               "), but its unit starts at " + std::to_string(u.unit.start));
            return false;
        }
    }
    const uint64_t covered = covered_sets(report);
    // Without a plan there is no count to hold the report to, and the report's own is adopted
    // below. A wrong one then shows up as a gap or an overlap in the coverage.
    if (u.count_known && covered != u.unit.count) {
        problems.push_back(path + ": the report counts " + sets_text(covered) + ", but its unit " +
                           std::to_string(u.unit.start) + " " + std::to_string(u.unit.count) + " has " +
                           std::to_string(u.unit.count));
        return false;
    }
    // Set before the indices are checked: a file refused below still has a known range, so the
    // coverage does not report a gap on top of the real problem.
    u.unit.count = covered;
    u.count_known = true;
    // The sum can pass 2^64, where a 64-bit end would wrap to a small number and refuse good
    // indices. The end is exclusive: start 100 with 50 sets admits 100 to 149.
    const wide_uint end = wide_uint(u.unit.start) + covered;
    for (size_t i = 0; i < report.failed.size(); ++i) {
        uint64_t index = report.failed[i];
        if (index < u.unit.start || index >= end) {
            problems.push_back(path + ": failing index " + std::to_string(index) + " lies outside its unit, " +
                               unit_sets_text(u.unit.start, covered));
            return false;
        }
        // Strictly rising, so a repeated index is refused as well: 7 7 fails just like 9 7.
        if (i > 0 && index <= report.failed[i - 1]) {
            problems.push_back(path + ": failing index " + std::to_string(index) + " follows " +
                               std::to_string(report.failed[i - 1]) + " (indices must rise)");
            return false;
        }
    }
    return true;
}

// Which file a path names, to catch one file given for two units.
struct file_identity {
    // Both fields are needed, since inode numbers repeat from one file system to another. Two
    // spellings of a path, a symbolic link and a hard link all lead to the same pair, which
    // comparing path texts would miss.
    dev_t device = 0;
    ino_t inode = 0;
    // The order itself has no meaning; std::map needs one for its keys.
    bool operator<(const file_identity& o) const { return std::tie(device, inode) < std::tie(o.device, o.inode); }
};

bool identify_file(const std::string& path, file_identity& id) {
    struct stat status;
    // Pipes and other special files get no identity, and neither does a path that stat cannot
    // reach. read_unit then skips the search for a duplicate and leaves the path to check_file.
    if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    id = {status.st_dev, status.st_ino};
    return true;
}

// Byte for byte, in blocks; only asked for files whose answers agree.
bool same_content(const std::string& a, const std::string& b) {
    std::FILE* fa = std::fopen(a.c_str(), "rb");
    std::FILE* fb = std::fopen(b.c_str(), "rb");
    // A file that cannot be opened counts as different, which makes same_answer_problem fall back
    // to naming the checksum and counts.
    bool same = fa && fb;
    std::vector<char> block_a(1 << 16), block_b(1 << 16);
    while (same) {
        size_t got_a = std::fread(block_a.data(), 1, block_a.size(), fa);
        size_t got_b = std::fread(block_b.data(), 1, block_b.size(), fb);
        // Different block lengths settle it first, so memcmp runs over got_a bytes that both
        // blocks hold. Read errors are looked at too, because two failed reads of zero bytes would
        // otherwise look like two equal ends.
        if (got_a != got_b || std::memcmp(block_a.data(), block_b.data(), got_a) != 0 || std::ferror(fa) ||
            std::ferror(fb))
            same = false;
        // Both files ended together with every earlier block equal, or `same` is already false.
        if (got_a == 0) break;
    }
    if (fa) std::fclose(fa);
    if (fb) std::fclose(fb);
    return same;
}

// What two reports must share to be the same answer, but the failing list.
using answer_key = std::tuple<uint32_t, uint64_t, uint64_t, uint64_t, std::string>;

// Groups reports by their short fields, so that failing lists, which can be long, are compared
// only within a group. A field added to answer_key must be added here in the same place.
answer_key key_of(const result_report& r) {
    return answer_key(r.checksum, r.total, r.passed, r.failed_count, r.expected_line);
}

std::string unit_text(const merge_unit& u) { return u.path + " (unit " + std::to_string(u.unit.start) + ")"; }

// The words as given, before M and N are parsed. With --dir, merge_command has kept_files append
// the file words to `positional`, so the later steps treat them like typed ones.
struct merge_request {
    std::vector<std::string> positional;  // M, N, then the FILE words
    std::string plan, dir;
    bool plan_given = false, dir_given = false, allow_same_answers = false;
};

// The command's words; false with the usage error's text.
bool parse_merge_words(const std::vector<std::string>& arguments, merge_request& r, std::string& error) {
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        // Set by parse_value_option: true when the word was its option, so the loop goes on to the
        // next one. A false return is a usage error, whatever `matched` says.
        bool matched;
        if (a == "--allow-same-answers") {
            r.allow_same_answers = true;
            continue;
        }
        if (!parse_value_option(arguments, i, "--plan", "a PLAN file", r.plan, r.plan_given, matched, error))
            return false;
        if (matched) continue;
        if (!parse_value_option(arguments, i, "--dir", "a DIR", r.dir, r.dir_given, matched, error)) return false;
        if (matched) continue;
        // A lone '-' is not taken for an option and becomes a positional word.
        if (a.size() > 1 && a[0] == '-') {
            error = "unknown option '" + a + "'";
            return false;
        }
        r.positional.push_back(a);
    }
    return true;
}

// The units to merge: the plan's, each given its FILE in order, or one per
// START=FILE word. Returns exit_success, or the status to end with.
int units_of_request(const merge_request& r, const family& f, std::vector<merge_unit>& units) {
    std::string error;
    if (r.plan_given) {
        if (!read_plan(r.plan, f, units, error)) {
            error_line(command, error);
            return exit_failure;
        }
        // merge_command has made sure that M and N are there, so subtracting 2 cannot wrap. The
        // counts must agree because files and units are paired by position alone: one file left
        // out would shift all those after it.
        if (units.size() != r.positional.size() - 2)
            return usage_error(command, "the plan has " + std::to_string(units.size()) + " units, but " +
                                            std::to_string(r.positional.size() - 2) + " files were given");
        // Under a plan each word is a path as a whole, even when it contains '='.
        for (size_t i = 0; i < units.size(); ++i) units[i].path = r.positional[i + 2];
        return exit_success;
    }
    for (size_t i = 2; i < r.positional.size(); ++i) {
        const std::string& a = r.positional[i];
        // Splits at the first '=', so a path may hold more of them: '4096=a=b.txt' is start 4096
        // and path 'a=b.txt'. An empty path is refused, and an empty START is left to
        // parse_decimal.
        size_t equals = a.find('=');
        merge_unit u;
        if (equals == std::string::npos || equals + 1 == a.size())
            return usage_error(command, "'" + a + "' is not START=FILE");
        if (!parse_decimal(a.substr(0, equals), u.unit.start))
            return usage_error(command, "'" + a + "': START is not a decimal number");
        u.path = a.substr(equals + 1);
        units.push_back(u);
    }
    return exit_success;
}

// What the usable units add up to, and every problem found on the way.
struct merged_units {
    // Grows as units are added, so a unit's part is remembered as offsets, which outlive a
    // reallocation where iterators would not.
    std::vector<uint64_t> failed;  // every unit's failing indices, unit after unit
    // Sums over the accepted units alone; they stand for the family only while `problems` is
    // empty.
    uint64_t passed = 0, failed_count = 0;
    std::vector<std::string> problems;
};

// Reads unit i's file into `report` and says whether it can be merged; a
// file already given for an earlier unit cannot.
bool read_unit(const family& f, std::vector<merge_unit>& units, size_t i,
               std::map<file_identity, size_t>& unit_of_file, result_report& report,
               std::vector<std::string>& problems) {
    merge_unit& u = units[i];
    file_identity id;
    // end() stands for a path without identity, to which the duplicate check does not apply.
    auto earlier = unit_of_file.end();
    // emplace leaves an existing entry as it is, so the result points to the first unit that named
    // this file. For a file given for units 0 and 3, i = 3 gets the entry holding 0 and is
    // refused; a new entry holds i itself.
    if (identify_file(u.path, id)) earlier = unit_of_file.emplace(id, i).first;
    if (earlier == unit_of_file.end() || earlier->second == i) return check_file(f, u, report, problems);
    problems.push_back(unit_text(u) + ": the same file as " + unit_text(units[earlier->second]));
    std::string ignored;
    // The duplicate is read merely for its count, so that its range still enters the coverage and
    // the user is not told of a gap as well. A read error is dropped because the unit already has
    // its problem line.
    if (!u.count_known && read_result_file(u.path, report, ignored)) {
        u.unit.count = covered_sets(report);
        u.count_known = true;
    }
    return false;
}

// The earlier usable unit, apart from unit i and not overlapping it, that
// gives the same answer (`same_key` holds those with the same checksum and
// counts), or SIZE_MAX.
size_t unit_with_same_answer(const std::vector<merge_unit>& units, size_t i, const result_report& report,
                             const std::vector<size_t>& same_key, const merged_units& m,
                             const std::vector<std::pair<size_t, size_t>>& failed_of_unit) {
    const work_unit& u = units[i].unit;
    for (size_t j : same_key) {
        // Overlapping units are replicas, and the coverage names them.
        const work_unit& o = units[j].unit;
        // Two half-open ranges overlap when each ends after the other starts. Units 0 to 99 and
        // 100 to 199 do not: 0 + 100 > 100 is false, so their answers are compared. The sums are
        // wide because a range may end at or past 2^64.
        if (wide_uint(o.start) + o.count > u.start && wide_uint(u.start) + u.count > o.start) continue;
        const auto& other = failed_of_unit[j];
        // The form with four iterators also compares lengths, so a list that is merely the
        // beginning of the other does not match. Two units without failing sets match here through
        // two empty ranges.
        if (std::equal(report.failed.begin(), report.failed.end(), m.failed.begin() + other.first,
                       m.failed.begin() + other.second))
            return j;
    }
    return SIZE_MAX;
}

std::string same_answer_problem(const merge_unit& u, const merge_unit& other, const result_report& report) {
    // Reads both files in full, which is affordable since it happens just for a pair already found
    // to give the same answer. The result changes the wording, not the verdict.
    const bool content = same_content(u.path, other.path);
    return unit_text(u) + ": the same " +
           (content ? std::string("content") : "checksum " + std::to_string(report.checksum) + " and counts") +
           " as " + unit_text(other) + ": one unit's file given for the other? (--allow-same-answers accepts it)";
}

merged_units merge_units(const family& f, std::vector<merge_unit>& units, bool allow_same_answers) {
    merged_units m;
    std::vector<work_unit> covering;
    std::map<file_identity, size_t> unit_of_file;
    // Usable units by their answer; each unit's failing indices in m.failed.
    std::map<answer_key, std::vector<size_t>> units_of_answer;
    // Offsets [first, second) into m.failed, by unit number. Entries of refused units stay {0, 0}
    // and are not looked at, since those units never enter units_of_answer.
    std::vector<std::pair<size_t, size_t>> failed_of_unit(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        merge_unit& u = units[i];
        result_report report;
        const bool usable = read_unit(f, units, i, unit_of_file, report, m.problems);
        // Comes before the test of `usable`: a refused file whose range is known still covers it,
        // which keeps one fault from being reported as two.
        if (u.count_known) {
            u.unit.name = u.path + " (" + unit_sets_text(u.unit.start, u.unit.count) + ")";
            covering.push_back(u.unit);
        }
        if (!usable) continue;
        // Creates an empty group for a new answer. The reference stays good while the map grows,
        // as std::map does not move its elements.
        std::vector<size_t>& same_key = units_of_answer[key_of(report)];
        const size_t same = unit_with_same_answer(units, i, report, same_key, m, failed_of_unit);
        // With allow_same_answers the match is ignored and the unit is added like any other.
        // Otherwise it adds nothing to the totals, though its range is already in `covering`.
        if (same != SIZE_MAX && !allow_same_answers) {
            m.problems.push_back(same_answer_problem(u, units[same], report));
            continue;
        }
        same_key.push_back(i);
        m.passed += report.passed;
        m.failed_count += report.failed_count;
        // Must come before the move below, which would leave report.failed.size() unusable. With 3
        // indices already held and 2 new ones the unit gets {3, 5}.
        failed_of_unit[i] = {m.failed.size(), m.failed.size() + report.failed.size()};
        // Earlier units may have been added without failing sets; their offsets {0, 0} still mean
        // an empty range after the move.
        if (m.failed.empty())
            m.failed = std::move(report.failed);  // one unit's list can be most of the memory
        else
            m.failed.insert(m.failed.end(), report.failed.begin(), report.failed.end());
    }
    // Needs the ranges of all units, so it runs last, and its lines follow those about single
    // files.
    for (const std::string& p : coverage_problems(covering, f.count)) m.problems.push_back(p);
    return m;
}

int print_merged(const family& f, size_t unit_count, merged_units& m) {
    // Each unit's indices rise, but units may be given in any order: 100=b 0=a leaves b's indices
    // in front. With no overlap between the units, sorting leaves no duplicates.
    std::sort(m.failed.begin(), m.failed.end());
    std::string out = "family: " + family_name(f) + "\nunits: " + std::to_string(unit_count) +
                      "\nsets: " + std::to_string(m.passed + m.failed_count) + "\npassed: " + std::to_string(m.passed) +
                      "\nfailed: " + std::to_string(m.failed_count) + "\nfailed_subsets:";
    // Written in pieces: the list's text can be larger than the list.
    for (uint64_t index : m.failed) {
        out += ' ';
        out += std::to_string(index);
        // Hands the text on once it reaches 64 KiB, so the buffer stays near that size however
        // many indices there are.
        if (out.size() >= (1 << 16)) {
            std::cout.write(out.data(), std::streamsize(out.size()));
            out.clear();
        }
    }
    out += '\n';
    std::cout.write(out.data(), std::streamsize(out.size()));
    // Flushes before the stream is tested, so that a write that fails late, on a full disk for
    // instance, still ends in exit_failure.
    std::cout << std::flush;
    return std::cout ? exit_success : exit_failure;
}

}  // namespace

int merge_command(const std::vector<std::string>& arguments) {
    if (wants_help(arguments)) {
        std::cout << help_text;
        return exit_success;
    }
    merge_request r;
    std::string error;
    if (!parse_merge_words(arguments, r, error)) return usage_error(command, error);
    if (r.positional.size() < 2) return usage_error(command, "needs M and N");
    if (r.dir_given) {
        if (r.positional.size() > 2) return usage_error(command, "--dir takes no FILE");
        std::vector<std::string> missing;
        // Runs before M and N are parsed as a family. An empty plan text asks for every kept file
        // as START=FILE; with a plan the bare paths come in its order, which is the form
        // units_of_request expects in each case.
        if (!kept_files(r.dir, r.positional[0], r.positional[1], r.plan_given ? r.plan : "", r.positional, missing)) {
            for (const std::string& p : missing) error_line(command, p);
            return exit_failure;
        }
    }
    family f;
    if (!parse_family(r.positional[0], r.positional[1], f, error)) return usage_error(command, error);
    if (r.positional.size() == 2)
        return usage_error(command, r.plan_given ? "needs a FILE for each unit of the plan" : "needs START=FILE...");
    std::vector<merge_unit> units;
    const int read = units_of_request(r, f, units);
    if (read != exit_success) return read;

    merged_units m = merge_units(f, units, r.allow_same_answers);
    // One problem withholds the whole answer: partial totals could be mistaken for the family's.
    if (!m.problems.empty()) {
        problem_lines(command, m.problems);
        return exit_failure;
    }
    return print_merged(f, units.size(), m);
}
