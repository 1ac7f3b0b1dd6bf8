#include "tool/coverage.h"

#include "sets/wide_uint.h"
#include "tool/command_line.h"

#include <algorithm>

namespace {

using wide = wide_uint;  // ends of units, which may pass 2^64

wide end_of(const work_unit& u) { return wide(u.start) + u.count; }

std::string wide_range_text(wide first, wide last) {
    return first == last ? decimal_text(first) : decimal_text(first) + " to " + decimal_text(last);
}

std::string sets_between(wide first, wide last) {
    const wide count = last - first + 1;
    return "sets " + wide_range_text(first, last) + " (" + decimal_text(count) + (count == 1 ? " set)" : " sets)");
}

// "a, b" or, for more, "a, b, c and 7 more": three of them (the first three
// of the heap, which are cheap to find), in order of start.
std::string unit_names(const std::vector<const work_unit*>& units) {
    const size_t shown = 3;
    std::vector<const work_unit*> named(units.begin(), units.begin() + std::min(shown, units.size()));
    std::sort(named.begin(), named.end(), [](const work_unit* a, const work_unit* b) { return a->start < b->start; });
    std::string text;
    for (size_t i = 0; i < named.size(); ++i) text += (i ? ", " : "") + named[i]->name;
    if (units.size() > shown) text += " and " + std::to_string(units.size() - shown) + " more";
    return text;
}

}  // namespace

std::string unit_sets_text(uint64_t start, uint64_t count) {
    if (count == 0) return "no sets from " + std::to_string(start);
    return "sets " + wide_range_text(start, wide(start) + count - 1);
}

std::vector<std::string> coverage_problems(std::vector<work_unit> units, uint64_t total) {
    std::vector<std::string> problems;
    std::stable_sort(units.begin(), units.end(), [](const work_unit& a, const work_unit& b) {
        return a.start != b.start ? a.start < b.start : a.count < b.count;
    });
    wide covered_to = 0;  // the sets below are covered
    // Earlier units reaching past the current start, a heap with the
    // earliest end on top: each unit enters and leaves it once.
    std::vector<const work_unit*> open;
    auto ends_later = [](const work_unit* a, const work_unit* b) { return end_of(*a) > end_of(*b); };
    for (const work_unit& u : units) {
        const wide end = end_of(u);
        if (u.count == 0) {
            problems.push_back(u.name + ": a unit of 0 sets (the worker would evaluate one set for it)");
            continue;
        }
        if (end > total) {
            wide first = std::max<wide>(u.start, total);
            problems.push_back(u.name + ": " + sets_between(first, end - 1) + " lie beyond the family's " +
                               (total == 0 ? std::string("end") : "last set " + std::to_string(total - 1)));
        }
        if (wide(u.start) > covered_to && covered_to < total)
            problems.push_back("missing " + sets_between(covered_to, std::min<uint64_t>(u.start, total) - 1));
        while (!open.empty() && end_of(*open.front()) <= u.start) {
            std::pop_heap(open.begin(), open.end(), ends_later);
            open.pop_back();
        }
        // The earlier units cover the sets from u.start up to covered_to.
        if (open.size() == 1)
            problems.push_back(sets_between(u.start, std::min(covered_to, end) - 1) + " are in both " +
                               open.front()->name + " and " + u.name);
        else if (open.size() > 1)
            problems.push_back(sets_between(u.start, std::min(covered_to, end) - 1) + " of " + u.name +
                               " are in other units too: " + unit_names(open));
        open.push_back(&u);
        std::push_heap(open.begin(), open.end(), ends_later);
        covered_to = std::max(covered_to, end);
    }
    if (covered_to < total) problems.push_back("missing " + sets_between(covered_to, total - 1));
    return problems;
}
