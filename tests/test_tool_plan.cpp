// quorvex-tool plan: work units that cover the family exactly.
#include "tool_runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// A plan line reads M, N, first set and number of sets. The family 10 4 has 84 sets, so units of
// 30 start at 0, 30 and 60 and the last takes the remaining 24; a size of 84 or more gives one
// unit of 84.
TEST(Tool, PlanCoversTheFamilyExactly) {
    EXPECT_EQ(tool({"plan", "10", "4", "--sets-per-unit", "30"}).out, "10 4 0 30\n10 4 30 30\n10 4 60 24\n");
    EXPECT_EQ(tool({"plan", "10", "4", "--sets-per-unit=84"}).out, "10 4 0 84\n");
    EXPECT_EQ(tool({"plan", "10", "4", "--sets-per-unit", "1000"}).out, "10 4 0 84\n");
    std::string ones = tool({"plan", "10", "4", "--sets-per-unit", "1"}).out;
    EXPECT_EQ(std::count(ones.begin(), ones.end(), '\n'), 84);
    EXPECT_EQ(ones.substr(ones.size() - 10), "10 4 83 1\n");
    // The largest families that fit: their counts add up without wrapping.
    captured_run big = tool({"plan", "68", "34", "--sets-per-unit", "2000000000000000000"});
    ASSERT_EQ(big.status, 0) << big.err;
    // Seven units of 2000000000000000000 and the remainder come to 14226520737620288370 sets,
    // still below 2^64, so the starts fit in 64 bits.
    EXPECT_EQ(big.out,
              "68 34 0 2000000000000000000\n68 34 2000000000000000000 2000000000000000000\n"
              "68 34 4000000000000000000 2000000000000000000\n68 34 6000000000000000000 2000000000000000000\n"
              "68 34 8000000000000000000 2000000000000000000\n68 34 10000000000000000000 2000000000000000000\n"
              "68 34 12000000000000000000 2000000000000000000\n68 34 14000000000000000000 226520737620288370\n");
}

}  // namespace
