// Reading the worker's result file. Its answer is its last complete report:
// every start adds one evaluation line; a run killed (or stopped by a full
// disk) leaves its last line cut short, a partial report or a cut header or
// evaluation line, and the restarted run appends its evaluation line right
// behind the cut piece and later a complete report. Anything else is refused.
#pragma once

#include "driver/success_rate.h"

#include <cstdint>
#include <string>
#include <vector>

struct result_report {
    bool has_header = false;  // "max_set_value: M, subset_size: N" on line 1
    uint32_t m = 0, n = 0;
    uint64_t starts = 0;         // evaluation lines: one per start of the worker
    uint64_t partial_reports = 0;  // reports cut off by a kill before the answer
    uint64_t cut_lines = 0;      // lines cut short, each followed by a later start's line
    uint64_t evaluations = 0;    // K of the evaluation line before the answer
    uint32_t checksum = 0;
    std::vector<uint64_t> failed;  // failing indices, in the file's order
    bool sliced = false;         // "expected to compute K sets"; else a full run
    uint64_t expected = 0;       // K, or the family's count on a full run
    std::string expected_line;   // that line as written
    uint64_t total = 0, passed = 0, failed_count = 0;
    std::string rate;            // as written
    uint64_t first_line = 0;     // line number of the answer's "<checksum>"
};

// Finds the answer and checks it against itself (counts that add up, as
// many indices as failures, the rate, the evaluation line before it). False
// with a one-line reason when the text holds no complete report or is not a
// result file.
bool parse_result_text(const std::string& text, result_report& report, std::string& error);

// The same for a file, read as a stream: besides a small buffer, only the
// failing indices are held (8 bytes each, twice while a second report's list
// is read). A directory or an unreadable file is an error too.
bool read_result_file(const std::string& path, result_report& report, std::string& error);

// The sets a unit's report stands for: its counts (a slice of count 0 still
// evaluates one set).
inline uint64_t covered_sets(const result_report& report) { return report.total; }

