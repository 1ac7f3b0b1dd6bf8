// status: where each family of a project stands, from the index of its kept
// results, results/failed_units.txt and the plans of its batches; a table at
// a terminal, or one self-contained page for the project's web site.
#include "tool/atomic_file.h"
#include "tool/command_line.h"
#include "tool/commands.h"
#include "tool/coverage.h"
#include "tool/kept_results.h"
#include "tool/results_index.h"
#include "tool/unit_name.h"
#include "tool/result_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace {

// The 100 units and 2000 units named in this text are rate_window and marks_per_family below;
// change them together.
const char* const help_text =
    "usage: quorvex-tool status --root DIR [--plan PLAN]... [--html FILE] [--rebuild-index]\n"
    "\n"
    "Where each family of the project in DIR stands: one row per family with\n"
    "its units planned (the lines of its PLANs), assimilated (the lines of\n"
    "DIR/results_index.txt, which 'assimilate' adds), failed (units named in\n"
    "DIR/results/failed_units.txt and not assimilated since) and still out;\n"
    "the sets done of the family's count, as a percentage and a bar; the\n"
    "failing sets found; and the expected end: the time the last unit came\n"
    "plus the sets left at the rate of the last 100 units, when their times\n"
    "differ. A PLAN is what 'quorvex-tool plan' prints, or a folder of them.\n"
    "\n"
    "With --html the same goes into FILE as one page that needs nothing else\n"
    "(no script, style or font from elsewhere), written beside FILE and renamed\n"
    "over it: per family a progress bar, the numbers, a chart of the failing\n"
    "fraction along the set index (one mark per unit, or per band of units\n"
    "past 2000 units, fewer on pages of many families) and a table of every\n"
    "number the chart shows.\n"
    "\n"
    "status reads the index, not the result files; --rebuild-index makes the\n"
    "index anew from DIR/results/M_N/START.txt first (each line's time from\n"
    "its file), for a project kept before the index, or one whose index is\n"
    "lost. Run it while the assimilator is stopped.\n"
    "\n"
    "Each problem is named on one line on standard error: an index line or a\n"
    "result file that does not parse, a unit outside its family, an index\n"
    "line whose file is gone, a plan that does not match its family or the\n"
    "units kept; the rest is shown. Past 20 lines the rest is counted.\n"
    "\n"
    "options:\n"
    "  --root DIR        the project's root directory (holding results/)\n"
    "  --plan PLAN       a batch's plan, or a folder of plans; may repeat\n"
    "  --html FILE       the page instead of the table\n"
    "  --rebuild-index   make the index from the result files first\n"
    "  -h, --help        show this text\n"
    "\n"
    "exit status: 0 when shown, 1 when nothing could be read (or the page or\n"
    "the index cannot be written), 2 for bad arguments.\n";

const char* const command = "status";

constexpr size_t rate_window = 100;        // units of the recent rate
constexpr size_t marks_per_family = 2000;  // one mark per unit up to here
// Two families get 2000 marks each, ten get 400 each.
constexpr size_t marks_per_page = 4000;    // shared out when families are many
// Takes over past 1000 families, where the equal share would fall below 4. It also keeps the
// budget above zero, which marks_of divides by.
constexpr size_t least_marks = 4;

struct family_key {
    uint32_t m = 0, n = 0;
    // By M, then by N. This is the order of the table's rows, of the page's sections and of the
    // lines in a rebuilt index.
    bool operator<(const family_key& o) const { return m != o.m ? m < o.m : n < o.n; }
};

struct planned {
    uint64_t start, count;
    std::string where;  // "plan.txt line 3"
};

// What the readers gather about one family: read_index fills kept, read_failed_units fills
// failed_starts and read_plan_file fills plan. Within a family a unit is known by its start in all
// three, which is how figures_of and check_plans match them up.
struct family_state {
    family f;
    std::map<uint64_t, index_entry> kept;       // by start
    std::vector<planned> plan;
    std::set<uint64_t> failed_starts;           // from failed_units.txt
    // Set with the first accepted plan line. It separates "no plan read", shown as "-", from a
    // count of zero.
    bool has_plan = false;
};

// With a plan, planned is the planned units kept plus failed plus out. assimilated counts every
// kept unit, even one in no plan, so it can be larger than the kept part of planned. Of 10 planned
// units with 6 kept, 1 failed and 3 out, one more kept unit outside the plan makes assimilated 7.
struct status_figures {
    uint64_t planned = 0, assimilated = 0, failed = 0, out = 0;
    uint64_t sets_done = 0, failing = 0;
    double fraction = 0;  // sets done of the family's count
    bool end_known = false;
    // Seconds since 1970, with a meaning only when end_known is set.
    int64_t end = 0;
};

// One mark of the chart: a unit, or a band of neighbouring units.
struct mark {
    uint64_t first = 0, last = 0;  // set indices, inclusive
    uint64_t units = 0, sets = 0, failed = 0;
};

// Filled by the readers in turn and then rendered. Problems are collected here instead of being
// printed at once, so that they come out together after the table or page.
struct inputs {
    std::string root;
    std::vector<std::string> plans;
    std::map<family_key, family_state> families;
    std::vector<std::string> problems;
    // Lines of failed_units.txt that give no usable unit name. They belong to no family's row, and
    // status_command reports them as one problem with their number.
    uint64_t unnamed_failures = 0;
    // Set by an accepted index line, failed unit or plan line, or by a plan folder that opens.
    // While it is false nothing is shown and the exit status is 1.
    bool anything_read = false;
};

std::string results_dir(const std::string& root) { return root + "/results"; }

std::string family_folder(const std::string& root, uint32_t m, uint32_t n) {
    return results_dir(root) + "/" + std::to_string(m) + "_" + std::to_string(n);
}

// The family's state, made on first sight; false when M N is no family the
// worker runs.
family_state* state_of(inputs& in, uint32_t m, uint32_t n, std::string& error) {
    // The pointer stays good while more families are added, because a std::map does not move its
    // elements.
    auto found = in.families.find({m, n});
    if (found != in.families.end()) return &found->second;
    family f;
    // Parsed before the map is touched, so that a refused M N leaves no empty family behind to be
    // shown as a row.
    if (!parse_family(std::to_string(m), std::to_string(n), f, error)) return nullptr;
    family_state& s = in.families[{m, n}];
    s.f = f;
    return &s;
}

// --- the index -----------------------------------------------------------

// A kept result's line, checked against its unit as merge checks it. False
// with the problem.
bool entry_of_file(const std::string& path, uint32_t m, uint32_t n, uint64_t start, const family& f,
                   index_entry& e, std::string& problem) {
    result_report report;
    std::string error;
    if (!read_result_file(path, report, error)) {
        problem = path + ": " + error;
        return false;
    }
    // A report without a header cannot be compared here; the range checks below still hold it to
    // its unit.
    if (report.has_header && (report.m != m || report.n != n)) {
        problem = path + ": holds the family " + std::to_string(report.m) + " " + std::to_string(report.n) +
                  ", not " + family_name(f);
        return false;
    }
    // A run that is not sliced covers a whole family, so it can stand only for a unit that starts
    // at 0 and has the family's full count.
    if (!report.sliced && (report.expected != f.count || start != 0)) {
        problem = path + ": a full run, which is no unit starting at " + std::to_string(start) + " of " +
                  family_name(f);
        return false;
    }
    const uint64_t count = covered_sets(report);
    // Written with a subtraction because start + count could wrap, and start is tested first so
    // that the subtraction cannot. In a family of 100 sets, start 90 with 10 sets passes and with
    // 11 is refused.
    if (start > f.count || count > f.count - start) {
        problem = path + ": " + unit_sets_text(start, count) + " lie outside the family " + family_name(f) +
                  " (sets 0 to " + std::to_string(f.count - 1) + ")";
        return false;
    }
    // The indices must rise strictly, which also rules out duplicates. A unit of 10 sets from 90
    // may name 90 to 99; testing index < start first keeps index - start from wrapping.
    for (size_t i = 0; i < report.failed.size(); ++i) {
        const uint64_t index = report.failed[i];
        if (index < start || index - start >= count || (i > 0 && index <= report.failed[i - 1])) {
            problem = path + ": failing index " + std::to_string(index) + " lies outside its unit, " +
                      unit_sets_text(start, count) + ", or does not rise";
            return false;
        }
    }
    struct stat about;
    // e is filled only after the checks have passed, so a false return leaves it as it was.
    e.m = m;
    e.n = n;
    e.start = start;
    e.count = count;
    e.passed = report.passed;
    e.failed = report.failed_count;
    e.checksum = report.checksum;
    // A failed stat does not lose the result: it gets the time 0, which figures_of sorts among the
    // oldest.
    e.time = stat(path.c_str(), &about) == 0 ? int64_t(about.st_mtime) : 0;
    return true;
}

// The family folders M_N of results/.
std::vector<family_key> family_folders(const std::string& root, std::vector<std::string>& problems) {
    std::vector<family_key> found;
    DIR* folder = ::opendir(results_dir(root).c_str());
    if (!folder) {
        problems.push_back(results_dir(root) + ": cannot be read: " + std::strerror(errno));
        return found;
    }
    while (dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        // "12_5" is the family 12 5. A name whose parts are not both numbers, such as
        // failed_units.txt, is passed over without a problem, since results/ holds other things
        // too.
        const size_t bar = name.find('_');
        family_key k;
        if (bar == std::string::npos || !parse_decimal32(name.substr(0, bar), k.m) ||
            !parse_decimal32(name.substr(bar + 1), k.n))
            continue;
        found.push_back(k);
    }
    ::closedir(folder);
    // readdir promises no order.
    std::sort(found.begin(), found.end());
    return found;
}

// The index made anew from the kept files, each unit's line from its file.
bool rebuild_index(const std::string& root, std::vector<std::string>& problems) {
    // The text is built in memory and replaces the old index in one step, so a reader finds either
    // the old file or the new one. A line that add_to_index appends between the scan and the
    // replacement would be lost, hence the help text's advice to stop the assimilator. A result
    // file that fails its checks costs only its own line; false means that the index could not be
    // written.
    std::string text = std::string(index_heading) + "\n";
    for (const family_key& k : family_folders(root, problems)) {
        const std::string folder = family_folder(root, k.m, k.n);
        family f;
        std::string error;
        if (!parse_family(std::to_string(k.m), std::to_string(k.n), f, error)) {
            problems.push_back(folder + ": " + error);
            continue;
        }
        std::vector<kept_result> files;
        if (!kept_results(folder, files, error)) {
            problems.push_back(error);
            continue;
        }
        for (const kept_result& file : files) {
            index_entry e;
            std::string problem;
            if (entry_of_file(file.path, k.m, k.n, file.start, f, e, problem))
                text += index_line(e) + "\n";
            else
                problems.push_back(problem);
        }
    }
    std::string error;
    if (!write_atomically(index_path(root), text, error)) {
        problems.push_back(error);
        return false;
    }
    return true;
}

// The starts of the files START.txt in a family's folder, read once per
// family rather than one stat per line.
std::unordered_set<uint64_t> kept_starts(const std::string& folder) {
    std::unordered_set<uint64_t> starts;
    DIR* d = ::opendir(folder.c_str());
    // An unreadable folder gives the empty set, and read_index then names each of the family's
    // lines as having no file.
    if (!d) return starts;
    while (dirent* entry = ::readdir(d)) {
        const char* name = entry->d_name;
        const size_t length = std::strlen(name);
        // The length test keeps the pointer arithmetic inside the name and also drops a bare
        // ".txt". "1200.txt" gives the start 1200.
        if (length <= 4 || std::strcmp(name + length - 4, ".txt") != 0) continue;
        uint64_t start;
        if (parse_decimal(std::string(name, length - 4), start)) starts.insert(start);
    }
    ::closedir(d);
    return starts;
}

// Whether results/ holds any kept unit: before the first one, no index is
// the empty index, not a problem.
bool any_unit_kept(const std::string& root) {
    // Whatever family_folders complains of is dropped: a project without results/ simply has no
    // kept unit yet.
    std::vector<std::string> ignored;
    for (const family_key& k : family_folders(root, ignored))
        if (!kept_starts(family_folder(root, k.m, k.n)).empty()) return true;
    return false;
}

// Takes a line into kept only if it is whole, parses, names a family, lies inside it, has its
// result file and does not repeat a start. A line that fails one of these is named and skipped,
// and the reading goes on.
void read_index(inputs& in) {
    const std::string path = index_path(in.root);
    std::ifstream file(path);
    if (!file) {
        // errno means something only after access has failed, so the order of these tests matters.
        // A missing index is silent only while no unit is kept; otherwise it is a problem that
        // --rebuild-index can mend.
        if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT && !any_unit_kept(in.root)) return;
        in.problems.push_back(path + ": cannot be read (--rebuild-index makes it from the result files)");
        return;
    }
    // Each family's folder is read at its first line and remembered for the others.
    std::map<family_key, std::unordered_set<uint64_t>> starts_of;
    std::string line;
    // Comments and empty lines are counted too, so that the numbers in the messages match the
    // file.
    for (uint64_t number = 1; std::getline(file, line); ++number) {
        if (line.empty() || line[0] == '#') continue;
        const std::string where = path + ": line " + std::to_string(number);
        index_entry e;
        std::string error;
        // getline reaches the end of the file only when the last line has no line feed. Such a
        // line is refused even if it would parse, because a TIME cut from ten digits to four is
        // still a number.
        if (file.eof()) {
            in.problems.push_back(where + " is cut short");
            continue;
        }
        if (!parse_index_line(line, e, error)) {
            in.problems.push_back(where + " " + error);
            continue;
        }
        family_state* s = state_of(in, e.m, e.n, error);
        if (!s) {
            in.problems.push_back(where + ": " + error);
            continue;
        }
        const family& f = s->f;
        // The family's state exists from here on, so a family whose lines are all refused still
        // gets a row with nothing kept.
        if (e.start > f.count || e.count > f.count - e.start) {
            in.problems.push_back(where + ": " + unit_sets_text(e.start, e.count) + " lie outside the family " +
                                  family_name(f) + " (sets 0 to " + std::to_string(f.count - 1) + ")");
            continue;
        }
        const std::string folder = family_folder(in.root, e.m, e.n);
        auto starts = starts_of.find({e.m, e.n});
        if (starts == starts_of.end()) starts = starts_of.emplace(family_key{e.m, e.n}, kept_starts(folder)).first;
        if (!starts->second.count(e.start)) {
            in.problems.push_back(where + ": " + kept_result_path(folder, e.start) + " is gone");
            continue;
        }
        // emplace does not replace an entry that is there, which is why the first line wins.
        if (!s->kept.emplace(e.start, e).second) {
            in.problems.push_back(where + ": unit " + std::to_string(e.start) + " of " + family_name(f) +
                                  " is indexed twice; the first line is taken");
            continue;
        }
        in.anything_read = true;
    }
}

// Kept units of one family that overlap count their sets twice: the later
// one is named and left out.
void drop_overlapping_units(inputs& in) {
    // kept is ordered by start, so comparing each unit with the end of the last one retained finds
    // the overlaps in one pass. With units 0 to 99, 50 to 149 and 120 to 129 the second is
    // dropped, and the third stays because end is still 100.
    for (auto& [key, s] : in.families) {
        uint64_t end = 0;
        const index_entry* previous = nullptr;
        for (auto at = s.kept.begin(); at != s.kept.end();) {
            const index_entry& e = at->second;
            if (previous && e.start < end) {
                in.problems.push_back("unit " + std::to_string(e.start) + " " + std::to_string(e.count) + " of " +
                                      family_name(s.f) + " overlaps the kept unit " + std::to_string(previous->start) +
                                      " " + std::to_string(previous->count) + "; left out");
                // The message above is built first, since e refers to the element erased here.
                // previous points to another element and stays valid.
                at = s.kept.erase(at);
                continue;
            }
            // Cannot wrap: read_index lets in only units that end within the family's count.
            end = e.start + e.count;
            previous = &e;
            ++at;
        }
    }
}

// --- failed units and plans ------------------------------------------------

void read_failed_units(inputs& in) {
    const std::string path = results_dir(in.root) + "/failed_units.txt";
    std::ifstream file(path);
    if (!file) return;  // nothing failed yet
    std::string line;
    for (uint64_t number = 1; std::getline(file, line); ++number) {
        const size_t at = line.find("wu_name=");
        if (line.empty()) continue;
        if (at == std::string::npos) {
            in.problems.push_back(path + ": line " + std::to_string(number) + " names no wu_name");
            continue;
        }
        const size_t end = line.find(' ', at);
        // The name starts 8 characters after at, past "wu_name=", and runs to the next space or
        // the end of the line. In "x wu_name=abc y" at is 2 and end is 13, which leaves 3
        // characters.
        const std::string name = line.substr(at + 8, end == std::string::npos ? std::string::npos : end - at - 8);
        unit_name u;
        std::string error;
        // These lines are only counted, because without a unit there is no family to put them
        // under.
        if (name == "?" || !parse_wu_name(name, u, error)) {
            ++in.unnamed_failures;
            continue;
        }
        family_state* s = state_of(in, u.m, u.n, error);
        if (!s) {
            in.problems.push_back(path + ": line " + std::to_string(number) + ": " + error);
            continue;
        }
        // A set, so a unit that failed several times counts once. Whether it has come in since is
        // decided in figures_of, when kept is at hand.
        s->failed_starts.insert(u.start);
        in.anything_read = true;
    }
}

void read_plan_file(inputs& in, const std::string& path) {
    std::ifstream file(path);
    if (!file) {
        in.problems.push_back(path + ": cannot be read");
        return;
    }
    std::string line;
    for (uint64_t number = 1; std::getline(file, line); ++number) {
        const std::string where = path + " line " + std::to_string(number);
        std::istringstream words(line);
        std::string m, n, start, count, extra;
        uint32_t pm, pn;
        planned p;
        if (line.empty()) continue;
        // The line must hold exactly four words: the first read fails on fewer, and reading extra
        // succeeds on more. Unlike in the index, any run of blanks may separate them.
        if (!(words >> m >> n >> start >> count) || (words >> extra) || !parse_decimal32(m, pm) ||
            !parse_decimal32(n, pn) || !parse_decimal(start, p.start) || !parse_decimal(count, p.count)) {
            in.problems.push_back(where + " is not 'M N START COUNT'");
            continue;
        }
        std::string error;
        family_state* s = state_of(in, pm, pn, error);
        if (!s) {
            in.problems.push_back(where + ": " + error);
            continue;
        }
        // Neither the range nor a repeated start is checked here, since a family's plan may be
        // spread over several files. check_plans looks at it once they have all been read.
        p.where = where;
        s->plan.push_back(p);
        s->has_plan = true;
        in.anything_read = true;
    }
}

void read_plans(inputs& in) {
    // A folder is read one level deep, leaving out names that begin with a dot.
    for (const std::string& path : in.plans) {
        struct stat about;
        if (stat(path.c_str(), &about) == 0 && S_ISDIR(about.st_mode)) {
            std::vector<std::string> names;
            if (DIR* d = ::opendir(path.c_str())) {
                in.anything_read = true;  // a project with no batch yet has an empty one
                while (dirent* entry = ::readdir(d))
                    if (entry->d_name[0] != '.') names.push_back(path + "/" + entry->d_name);
                ::closedir(d);
            }
            // Sorted because readdir promises no order. Where two plan lines give the same start,
            // check_plans compares against the one read first, so the order shows in its messages.
            std::sort(names.begin(), names.end());
            for (const std::string& name : names) read_plan_file(in, name);
        } else {
            read_plan_file(in, path);
        }
    }
}

// A plan must cover its family, and the kept units must be its units.
void check_plans(inputs& in) {
    // Only reports: a unit that disagrees with its plan stays in kept and in the figures. Families
    // without a plan are passed over, as there is nothing to hold them to.
    for (auto& [key, s] : in.families) {
        if (!s.has_plan) continue;
        std::vector<work_unit> units;
        // Points into s.plan, which must not grow while this map is in use.
        std::map<uint64_t, const planned*> by_start;
        for (const planned& p : s.plan) {
            work_unit w;
            w.start = p.start;
            w.count = p.count;
            w.name = p.where;
            units.push_back(w);
            by_start.emplace(p.start, &p);
        }
        for (const std::string& p : coverage_problems(units, s.f.count))
            in.problems.push_back("the plans of " + family_name(s.f) + ": " + p);
        // A kept unit must match a planned one in both start and count. One kept at 100 with 50
        // sets, where the plan gives 100 with 60, gets the second message; one at 110 gets the
        // first.
        for (const auto& [start, e] : s.kept) {
            auto p = by_start.find(start);
            if (p == by_start.end())
                in.problems.push_back("unit " + std::to_string(start) + " " + std::to_string(e.count) + " of " +
                                      family_name(s.f) + " is kept but in no plan");
            else if (p->second->count != e.count)
                in.problems.push_back("unit " + std::to_string(start) + " of " + family_name(s.f) + " is kept with " +
                                      sets_text(e.count) + ", but " + p->second->where + " gives it " +
                                      std::to_string(p->second->count));
        }
    }
}

// --- figures ---------------------------------------------------------------

status_figures figures_of(const family_state& s) {
    // Derives the numbers of one family's row or section from its state. It expects kept without
    // overlaps, since it simply adds up the counts.
    status_figures r;
    r.assimilated = s.kept.size();
    for (const auto& [start, e] : s.kept) {
        r.sets_done += e.count;
        r.failing += e.failed;
    }
    if (s.has_plan) {
        // A start that appears in two plan lines is one planned unit. Each is counted once as
        // kept, failed or out, and kept is asked first so that a unit that failed and later came
        // in is not called failed. Failed units that are in no plan are not counted here.
        std::set<uint64_t> planned_starts;
        for (const planned& p : s.plan) planned_starts.insert(p.start);
        r.planned = planned_starts.size();
        for (uint64_t start : planned_starts) {
            if (s.kept.count(start)) continue;
            if (s.failed_starts.count(start))
                ++r.failed;
            else
                ++r.out;
        }
    } else {
        // Without a plan nobody knows what is still out, so planned and out stay 0 and are shown
        // as "-" or left unsaid.
        for (uint64_t start : s.failed_starts)
            if (!s.kept.count(start)) ++r.failed;
    }
    r.fraction = s.f.count ? double(r.sets_done) / double(s.f.count) : 0;
    // The recent rate: sets of the last units over the time they took to come.
    std::vector<std::pair<int64_t, uint64_t>> times;
    times.reserve(s.kept.size());
    for (const auto& [start, e] : s.kept) times.push_back({e.time, e.count});
    // A rate needs two arrival times, and a finished family needs no end.
    if (r.sets_done < s.f.count && times.size() >= 2) {
        const size_t window = std::min(times.size(), rate_window);
        // Newest first, and only as far as the window goes; the order of the older units does not
        // matter.
        std::partial_sort(times.begin(), times.begin() + window, times.end(),
                          [](const auto& a, const auto& b) { return a.first > b.first; });
        const int64_t last = times[0].first, first = times[window - 1].first;
        double sets = 0;
        // The oldest unit of the window is left out, because the time measured starts when it
        // arrived. Three units of 100 sets at 0, 60 and 120 seconds make 200 sets in 120 seconds;
        // with 500 sets left that is 300 seconds more, so the end is 420.
        for (size_t i = 0; i + 1 < window; ++i) sets += double(times[i].second);
        // Units that share one time, as after copying the files, give no span to divide by, and
        // the end stays unknown.
        if (last > first && sets > 0) {
            const double rate = sets / double(last - first);
            const double left = double(s.f.count - r.sets_done) / rate;
            // Keeps the cast to int64_t below within range when the rate is tiny.
            if (left < 1e15) {
                r.end_known = true;
                r.end = last + int64_t(std::ceil(left));
            }
        }
    }
    return r;
}

// The chart's marks: one per unit, or per band of index when there are more
// units than `budget`.
std::vector<mark> marks_of(const family_state& s, size_t budget) {
    std::vector<mark> marks;
    if (s.kept.size() <= budget) {
        for (const auto& [start, e] : s.kept) {
            mark k;
            k.first = start;
            // A unit of no sets ends where it starts, instead of at start - 1, which would wrap at
            // 0.
            k.last = start + (e.count ? e.count - 1 : 0);
            k.units = 1;
            k.sets = e.count;
            k.failed = e.failed;
            marks.push_back(k);
        }
        return marks;
    }
    std::vector<mark> bands(budget);
    // A band is an equal stretch of the set index, not an equal number of units. With 1000 sets
    // and 4 bands the width is 250, and a unit that starts at 600 falls into band 2.
    const long double width = (long double)(s.f.count) / (long double)(budget);
    for (const auto& [start, e] : s.kept) {
        size_t b = size_t((long double)(start) / width);
        // A unit of no sets may start at f.count itself, which gives b == budget; rounding near
        // the end could do the same.
        if (b >= budget) b = budget - 1;
        mark& k = bands[b];
        const uint64_t last = start + (e.count ? e.count - 1 : 0);
        // Units come in rising order, so the first to reach a band has its lowest start. A unit
        // belongs to the band it starts in, and last may therefore reach past that band's edge.
        if (k.units == 0) k.first = start;
        k.last = std::max(k.last, last);
        ++k.units;
        k.sets += e.count;
        k.failed += e.failed;
    }
    // A band without units makes no mark, which leaves a gap in the chart.
    for (const mark& k : bands)
        if (k.units) marks.push_back(k);
    return marks;
}

// 0.9996 would print as 100.0% and gives 99.9% instead. family_section uses the result as a CSS
// width and strips its last character to get the bare number, so it must end in one percent sign.
std::string percent_text(double fraction) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%", fraction * 100);
    // Rounded up to 100% only when done.
    if (fraction < 1 && std::strcmp(text, "100.0%") == 0) return "99.9%";
    return text;
}

// 3 of 8 gives 0.3750; a mark without sets gives 0.0000 instead of dividing by zero.
std::string fraction_text(uint64_t failed, uint64_t sets) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", sets ? double(failed) / double(sets) : 0.0);
    return text;
}

std::string time_text(int64_t t) {
    const time_t seconds = time_t(t);
    std::tm parts{};
    char text[40];
    // An index line may carry a time up to INT64_MAX, whose year gmtime_r cannot represent; such a
    // time is shown as "?".
    if (!gmtime_r(&seconds, &parts) || !std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &parts)) return "?";
    return text;
}

std::string end_text(const family_state& s, const status_figures& r) {
    // Asked first, because figures_of works out no end for a family that is complete.
    if (r.sets_done >= s.f.count) return "done";
    return r.end_known ? time_text(r.end) : "-";
}

std::string bar_text(double fraction, size_t width) {
    // Rounded down, so the bar is full only when the family is done: 0.99 of 20 fills 19. The cap
    // at 1 keeps width - filled from wrapping.
    size_t filled = size_t(std::floor(std::min(1.0, fraction) * double(width)));
    return "[" + std::string(filled, '#') + std::string(width - filled, '.') + "]";
}

// --- the table -----------------------------------------------------------

std::string table_text(const inputs& in) {
    std::vector<std::vector<std::string>> rows = {{"family", "planned", "assimilated", "failed", "out", "sets done",
                                                   "of", "done", "bar", "failing sets", "expected end"}};
    for (const auto& [key, s] : in.families) {
        const status_figures r = figures_of(s);
        rows.push_back({family_name(s.f), s.has_plan ? std::to_string(r.planned) : "-", std::to_string(r.assimilated),
                        std::to_string(r.failed), s.has_plan ? std::to_string(r.out) : "-",
                        std::to_string(r.sets_done), std::to_string(s.f.count), percent_text(r.fraction),
                        bar_text(r.fraction, 20), std::to_string(r.failing), end_text(s, r)});
    }
    // Each row must have as many cells as the heading, because widths is sized from it. The
    // alignment below goes by column number (0 the family, 8 the bar, 10 the expected end), so a
    // new column moves those numbers too.
    std::vector<size_t> widths(rows[0].size(), 0);
    for (const auto& row : rows)
        for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    std::string out;
    for (const auto& row : rows) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            // Names and words to the left, figures to the right.
            const bool left = i == 0 || i == 8 || i == 10;
            const std::string pad(widths[i] - row[i].size(), ' ');
            line += (i ? "  " : "") + (left ? row[i] + pad : pad + row[i]);
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
    }
    return out;
}

// --- the page ------------------------------------------------------------

std::string escaped(const std::string& text) {
    // One pass over the input, so the '&' of a replacement is not escaped again. Single quotes
    // stay as they are, so in an attribute the result belongs between double quotes.
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// Tied to the markup made below: the bar with its inner i element, the axis line, and the svg with
// a single path. Everything is inline so that the page needs no other file.
const char* const page_style =
    "body{font:15px/1.4 sans-serif;margin:1.5em auto;max-width:62em;padding:0 1em;color:#222;background:#fff}"
    "h1{font-size:1.5em}h2{font-size:1.2em;margin:1.6em 0 .3em}"
    ".bar{height:1.1em;background:#e4e4e4;border:1px solid #999;margin:.3em 0}.bar i{display:block;height:100%;"
    "background:#3a7}"
    "svg{width:100%;height:9em;background:#f6f6f6;border:1px solid #ccc;margin-top:.5em}svg path{fill:#c33}"
    ".axis{font-size:.8em;color:#555;margin-bottom:.4em}"
    "table{border-collapse:collapse}td,th{padding:.1em .6em;text-align:right;border-bottom:1px solid #ddd}"
    "th{background:#eee}td:first-child,th:first-child{text-align:left}small{color:#555}";

// The chart: x is the set index over the whole family, y the failing
// fraction (0 at the bottom, 1 at the top), one filled path for all marks.
std::string chart_svg(const family_state& s, const std::vector<mark>& marks) {
    // These are the sizes in the viewBox below, and the path's literal 100 is the same height;
    // change them together. The style sheet stretches the picture to the page's width.
    constexpr double width = 2000, height = 100;
    std::string d;
    char piece[96];
    const long double count = (long double)(s.f.count);
    for (const mark& k : marks) {
        // In a family of 1000 sets, a mark from 100 to 199 with 25 of its 100 sets failing has x0
        // = 200, x1 = 400 and y = 75, and its piece is "M200.0 100V75.0H400.0V100Z". y is counted
        // from the top in SVG, hence the subtraction.
        const double x0 = double((long double)(k.first) / count * width);
        // last is inclusive, so the right edge is that of last + 1. The least width of 0.5 keeps a
        // small unit of a huge family from vanishing.
        const double x1 = std::max(x0 + 0.5, double((long double)(k.last + 1) / count * width));
        const double y = height - height * (k.sets ? double(k.failed) / double(k.sets) : 0);
        std::snprintf(piece, sizeof piece, "M%.1f 100V%.1fH%.1fV100Z", x0, y, x1);
        d += piece;
    }
    return "<svg viewBox=\"0 0 2000 100\" preserveAspectRatio=\"none\" role=\"img\" aria-label=\"failing fraction "
           "along the set index of " +
           family_name(s.f) + "; the numbers are in the table below\"><path d=\"" + d + "\"/></svg>\n";
}

std::string family_section(const family_state& s, size_t budget) {
    const status_figures r = figures_of(s);
    const std::vector<mark> marks = marks_of(s, budget);
    const std::string name = family_name(s.f);
    // The id, "f12_5" for the family 12 5, lets a link lead straight to the section.
    std::string out = "<h2 id=\"f" + std::to_string(s.f.m) + "_" + std::to_string(s.f.n) + "\">Family " + name +
                      "</h2>\n";
    const std::string percent = percent_text(r.fraction);
    // aria-valuenow takes a bare number, so the percent sign is cut off there and kept in the
    // width.
    out += "<div class=\"bar\" role=\"progressbar\" aria-valuenow=\"" + percent.substr(0, percent.size() - 1) +
           "\" aria-valuemin=\"0\" aria-valuemax=\"100\"><i style=\"width:" + percent + "\"></i></div>\n";
    out += "<p class=\"numbers\">" + std::to_string(r.sets_done) + " of " + std::to_string(s.f.count) +
           " sets done (" + percent + "); " + std::to_string(r.failing) + " failing sets found; " +
           std::to_string(r.assimilated) + " units assimilated, " + std::to_string(r.failed) + " failed, " +
           (s.has_plan ? std::to_string(r.out) + " still out of " + std::to_string(r.planned) + " planned"
                       : std::string("no plan read")) +
           "; expected end: " + end_text(s, r) + "</p>\n";
    if (marks.empty()) return out + "<p>No unit kept yet.</p>\n";
    out += chart_svg(s, marks);
    out += "<div class=\"axis\">sets 0 to " + std::to_string(s.f.count - 1) +
           " from left to right; height: the failing fraction, 0 to 1</div>\n";
    // marks_of makes bands only when there are more units than the budget, and then returns at
    // most budget marks. Equal sizes therefore mean one mark per unit.
    out += "<details><summary>The chart's numbers (" + std::to_string(marks.size()) +
           (marks.size() == s.kept.size() ? " units" : " bands of units") +
           ")</summary>\n<table><tr><th>sets<th>units<th>sets done<th>failing<th>fraction\n";
    // HTML lets the end tags of rows and cells be left out, which keeps a table of up to 2000 rows
    // shorter.
    for (const mark& k : marks)
        out += "<tr><td>" + range_text(k.first, k.last) + "<td>" + std::to_string(k.units) + "<td>" +
               std::to_string(k.sets) + "<td>" + std::to_string(k.failed) + "<td>" + fraction_text(k.failed, k.sets) +
               "\n";
    return out + "</table></details>\n";
}

std::string page_text(const inputs& in, const std::string& shown_root) {
    // At least 1, so that a page without families does not divide by zero.
    const size_t families = std::max<size_t>(1, in.families.size());
    // One family gets 2000 marks and ten get 400 each; with 2000 families the share would be 2 and
    // is raised to 4.
    const size_t budget = std::max(least_marks, std::min(marks_per_family, marks_per_page / families));
    std::string out =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\"><title>quorvex: progress</title><style>";
    out += page_style;
    // The root is the one free text on the page and the only part that goes through escaped; the
    // family names and figures are made from numbers.
    out += "</style></head><body>\n<h1>quorvex: the search's progress</h1>\n<p><small>Made " +
           time_text(int64_t(std::time(nullptr))) + " from " + escaped(shown_root) + ". Each chart shows, along a "
           "family's set index, the fraction of failing sets in each unit kept so far (or band of units); gaps are "
           "units not yet in.</small></p>\n";
    if (in.families.empty()) out += "<p>No family yet.</p>\n";
    for (const auto& [key, s] : in.families) out += family_section(s, budget);
    return out + "</body></html>\n";
}

std::string shown_folder(const std::string& root) {
    // Given a null buffer, realpath allocates the result, which must be freed once it is copied.
    // If the path cannot be resolved, it is shown as it was given.
    char* real = ::realpath(root.c_str(), nullptr);
    if (!real) return root;
    std::string shown = real;
    std::free(real);
    return shown;
}

}  // namespace

// Reads the arguments, gathers everything into in, then renders it once. Problems alone do not
// change the exit status; it is 1 when nothing was read or a file could not be written.
int status_command(const std::vector<std::string>& arguments) {
    if (wants_help(arguments)) {
        std::cout << help_text;
        return exit_success;
    }
    inputs in;
    std::string html;
    bool root_given = false, html_given = false, rebuild = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        // plan_given starts afresh for each argument, which lets --plan repeat; root_given and
        // html_given last for the whole loop.
        bool matched, plan_given = false;
        std::string error, plan;
        if (arguments[i] == "--rebuild-index") {
            rebuild = true;
            continue;
        }
        if (!parse_value_option(arguments, i, "--root", "a DIR", in.root, root_given, matched, error))
            return usage_error(command, error);
        if (matched) continue;
        if (!parse_value_option(arguments, i, "--html", "a FILE", html, html_given, matched, error))
            return usage_error(command, error);
        if (matched) continue;
        if (!parse_value_option(arguments, i, "--plan", "a PLAN", plan, plan_given, matched, error))
            return usage_error(command, error);
        if (matched) {
            in.plans.push_back(plan);
            continue;
        }
        return usage_error(command, "unknown argument '" + arguments[i] + "'");
    }
    if (!root_given) return usage_error(command, "needs --root DIR");

    // Goes false when the index or the page cannot be written. What could be read is still
    // gathered, but the exit status is then 1.
    bool written = true;
    // The order matters from here. The rebuild comes before read_index, which reads its result,
    // and overlapping units go before check_plans, so that a unit left out is not also compared
    // with the plan.
    if (rebuild) written = rebuild_index(in.root, in.problems);
    read_index(in);
    drop_overlapping_units(in);
    read_failed_units(in);
    read_plans(in);
    check_plans(in);
    if (in.unnamed_failures)
        in.problems.push_back(results_dir(in.root) + "/failed_units.txt: " + std::to_string(in.unnamed_failures) +
                              " lines name no unit, counted in no family");

    // With --html the page takes the place of the table, and standard output stays empty.
    if (in.anything_read && html_given) {
        std::string error;
        if (!write_atomically(html, page_text(in, shown_folder(in.root)), error)) {
            in.problems.push_back(error);
            written = false;
        }
    } else if (in.anything_read) {
        std::cout << table_text(in) << std::flush;
    }
    // Comes after the rendering so that a failure to write the page is among the problems listed.
    problem_lines(command, in.problems);
    if (!in.anything_read) error_line(command, "nothing could be read under " + in.root);
    return in.anything_read && written ? exit_success : exit_failure;
}
