// Whether work units cover a family exactly: no gap, no overlap, nothing
// beyond its last set.
#pragma once

#include "sets/wide_uint.h"

#include <cstdint>
#include <string>
#include <vector>

struct work_unit {
    uint64_t start = 0;
    uint64_t count = 0;
    std::string name;  // how messages name it, such as its file
};

// One line per problem, naming the sets: "missing sets 30 to 59 (30 sets)",
// "sets 25 to 29 (5 sets) are in both a.txt and b.txt", ... An overlap is
// named once, by the later unit (by start), with up to three of the earlier
// units it meets, so that many overlapping units give one line each. Empty
// when the units cover the sets 0 to total - 1 exactly once.
std::vector<std::string> coverage_problems(std::vector<work_unit> units, uint64_t total);

// "sets 30 to 39" for the unit 30 10, "no sets from 30" for a unit of 0.
std::string unit_sets_text(uint64_t start, uint64_t count);
