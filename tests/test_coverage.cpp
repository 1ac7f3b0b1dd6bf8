// The coverage of a family by work units: every gap, overlap and overrun named.
#include "tool/coverage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Every row pairs a list of units with the family's total and the exact texts coverage_problems
// must return. A unit is given as first set, count and name, so {30, 10, "b"} covers sets 30 to
// 39, and a family of 84 has sets 0 to 83.
TEST(Coverage, NamesEveryGapOverlapAndOverrun) {
    struct row {
        // The order given here matters: an overlap is charged to the later unit in first-set order
        // or, when two start at the same set, in list order. The second row lists c first and
        // still has no problem.
        std::vector<work_unit> units;
        uint64_t total;
        std::vector<std::string> problems;
    };
    // The last two rows have ends that do not fit in 64 bits. Two sets from 18446744073709551615
    // end at 18446744073709551616, so adding first and count in a uint64_t would wrap to a small
    // number and hide the overrun.
    const std::vector<row> rows = {
        {{{0, 30, "a"}, {30, 10, "b"}, {40, 44, "c"}}, 84, {}},
        {{{40, 44, "c"}, {0, 30, "a"}, {30, 10, "b"}}, 84, {}},
        {{{0, 84, "all"}}, 84, {}},
        {{{0, 30, "a"}, {40, 44, "c"}}, 84, {"missing sets 30 to 39 (10 sets)"}},
        {{{30, 10, "b"}, {40, 44, "c"}}, 84, {"missing sets 0 to 29 (30 sets)"}},
        {{{0, 30, "a"}, {30, 10, "b"}}, 84, {"missing sets 40 to 83 (44 sets)"}},
        {{{0, 30, "a"}, {30, 10, "b"}, {40, 43, "c"}}, 84, {"missing sets 83 (1 set)"}},
        {{}, 84, {"missing sets 0 to 83 (84 sets)"}},
        {{{0, 30, "a"}, {25, 15, "b"}, {40, 44, "c"}}, 84, {"sets 25 to 29 (5 sets) are in both a and b"}},
        {{{0, 84, "all"}, {30, 10, "b"}}, 84, {"sets 30 to 39 (10 sets) are in both all and b"}},
        {{{0, 30, "a"}, {0, 30, "again"}, {30, 54, "b"}}, 84, {"sets 0 to 29 (30 sets) are in both a and again"}},
        // An overlap is named once, by the later unit, with the earlier ones.
        {{{0, 50, "a"}, {10, 10, "b"}, {15, 69, "c"}}, 84,
         {"sets 10 to 19 (10 sets) are in both a and b", "sets 15 to 49 (35 sets) of c are in other units too: a, b"}},
        {{{0, 20, "a"}, {10, 20, "b"}, {25, 59, "c"}}, 84,
         {"sets 10 to 19 (10 sets) are in both a and b", "sets 25 to 29 (5 sets) are in both b and c"}},
        {{{0, 84, "a"}, {0, 84, "b"}, {0, 84, "c"}, {0, 84, "d"}, {0, 84, "e"}, {0, 84, "f"}}, 84,
         {"sets 0 to 83 (84 sets) are in both a and b", "sets 0 to 83 (84 sets) of c are in other units too: a, b",
          "sets 0 to 83 (84 sets) of d are in other units too: a, b, c",
          "sets 0 to 83 (84 sets) of e are in other units too: a, b, c and 1 more",
          "sets 0 to 83 (84 sets) of f are in other units too: a, b, c and 2 more"}},
        {{{0, 30, "a"}, {30, 60, "b"}}, 84, {"b: sets 84 to 89 (6 sets) lie beyond the family's last set 83"}},
        {{{0, 84, "a"}, {100, 5, "far"}}, 84, {"far: sets 100 to 104 (5 sets) lie beyond the family's last set 83"}},
        {{{0, 10, "a"}, {100, 5, "far"}}, 84,
         {"missing sets 10 to 83 (74 sets)", "far: sets 100 to 104 (5 sets) lie beyond the family's last set 83"}},
        {{{0, 84, "a"}, {5, 0, "empty"}}, 84, {"empty: a unit of 0 sets (the worker would evaluate one set for it)"}},
        // Ends past 2^64 are written exactly.
        {{{UINT64_MAX, 2, "huge"}}, 1,
         {"huge: sets 18446744073709551615 to 18446744073709551616 (2 sets) lie beyond the family's last set 0",
          "missing sets 0 (1 set)"}},
        {{{0, 1, "a"}, {UINT64_MAX, UINT64_MAX, "huge"}}, 1,
         {"huge: sets 18446744073709551615 to 36893488147419103229 (18446744073709551615 sets) lie beyond the "
          "family's last set 0"}},
    };
    // Both lists are sorted before they are compared, so a row fixes which problems are named and
    // how often, but not their order.
    for (const row& r : rows) {
        std::vector<std::string> got = coverage_problems(r.units, r.total);
        std::sort(got.begin(), got.end());
        std::vector<std::string> expected = r.problems;
        std::sort(expected.begin(), expected.end());
        // A failure is labelled with the row's first unit. Several rows begin with "a", so the two
        // printed lists are needed to tell which row failed.
        EXPECT_EQ(got, expected) << (r.units.empty() ? "none" : r.units.front().name);
    }
}

}  // namespace
