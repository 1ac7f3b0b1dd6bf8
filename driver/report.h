// The text of the result file, in one place: the worker writes it with these
// functions and the tool's parser (driver/result_file.h) reads it with the
// same texts.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// "max_set_value: M, subset_size: N", line 1 of a fresh run's file.
std::string header_line(uint32_t m, uint32_t n);

// "performing K set evaluations.<br>", written at every start.
std::string evaluation_line(uint64_t count);

constexpr const char* failed_subsets_open = "<failed_subsets>";
constexpr const char* failed_subsets_close = "</failed_subsets>";

// The seven report lines, without their line ends: checksum, marker, the
// failing list, "<extra_info>", the expected count (slice or family), the
// counts with the success rate, "</extra_info>".
std::vector<std::string> report_lines(uint32_t checksum, const std::vector<uint64_t>& failed_sets, bool sliced,
                                      uint64_t subsets_to_calculate, uint64_t total_subsets, uint64_t pass,
                                      uint64_t fail);

// Writes the report lines to the result file and to standard error, each
// line ended and flushed, the failing list as one line built from pieces.
void write_report(std::ostream& result, std::ostream& diagnostics, const std::vector<std::string>& lines);
