#include "tool/coverage.h"

#include "tool/command_line.h"

#include <algorithm>

namespace {

using wide = unsigned __int128;  // ends of units, which may pass 2^64

std::string sets_between(uint64_t first, uint64_t last) {
    return "sets " + range_text(first, last) + " (" + sets_text(last - first + 1) + ")";
}

}  // namespace

std::vector<std::string> coverage_problems(std::vector<work_unit> units, uint64_t total) {
    std::vector<std::string> problems;
    std::stable_sort(units.begin(), units.end(), [](const work_unit& a, const work_unit& b) {
        return a.start != b.start ? a.start < b.start : a.count < b.count;
    });
    wide covered_to = 0;                   // the sets below are covered
    std::vector<const work_unit*> open;    // earlier units reaching past the current start
    for (const work_unit& u : units) {
        const wide end = wide(u.start) + u.count;
        if (u.count == 0) {
            problems.push_back(u.name + ": a unit of 0 sets (the worker would evaluate one set for it)");
            continue;
        }
        if (end > total) {
            uint64_t first = std::max<uint64_t>(u.start, total);
            uint64_t last = end - 1 > UINT64_MAX ? UINT64_MAX : uint64_t(end - 1);
            problems.push_back(u.name + ": " + sets_between(first, last) + " lie beyond the family's " +
                               (total == 0 ? std::string("end") : "last set " + std::to_string(total - 1)));
        }
        if (wide(u.start) > covered_to && covered_to < total)
            problems.push_back("missing " + sets_between(uint64_t(covered_to),
                                                         std::min<uint64_t>(u.start, total) - 1));
        open.erase(std::remove_if(open.begin(), open.end(),
                                  [&](const work_unit* o) { return wide(o->start) + o->count <= u.start; }),
                   open.end());
        for (const work_unit* o : open) {
            wide overlap_end = std::min(wide(o->start) + o->count, end);
            problems.push_back(sets_between(u.start, uint64_t(overlap_end - 1)) + " are in both " + o->name +
                               " and " + u.name);
        }
        open.push_back(&u);
        covered_to = std::max(covered_to, end);
    }
    if (covered_to < total) problems.push_back("missing " + sets_between(uint64_t(covered_to), total - 1));
    return problems;
}
