// The text of the result file, in one place: the worker writes it with these
// functions and the tool's parser (tool/result_file.h) reads it with the
// same texts.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// The fixed pieces of the lines, in the order of the file.
constexpr const char* header_m = "max_set_value: ";
constexpr const char* header_n = ", subset_size: ";
constexpr const char* evaluation_begin = "performing ";
constexpr const char* evaluation_end = " set evaluations.<br>";
constexpr const char* checksum_open = "<checksum>";
constexpr const char* checksum_close = "</checksum>";
constexpr const char* marker_line = "<uint32_max>4294967295</uint32_max>";
constexpr const char* failed_subsets_open = "<failed_subsets>";
constexpr const char* failed_subsets_close = "</failed_subsets>";
constexpr const char* extra_info_open = "<extra_info>";
constexpr const char* expected_slice_begin = "expected to compute ";
constexpr const char* expected_slice_end = " sets";
constexpr const char* expected_family_begin = "the expected total number of sets is: ";
constexpr const char* counts_total = " total sets, ";
constexpr const char* counts_passed = " sets passed, ";
constexpr const char* counts_failed = " sets failed, ";
constexpr const char* counts_rate = " success rate.";
constexpr const char* extra_info_close = "</extra_info>";

// "max_set_value: M, subset_size: N", line 1 of a fresh run's file.
std::string header_line(uint32_t m, uint32_t n);

// "performing K set evaluations.<br>", written at every start.
std::string evaluation_line(uint64_t count);

// The seven report lines, without their line ends: checksum, marker, the
// failing list, "<extra_info>", the expected count (slice or family), the
// counts with the success rate, "</extra_info>".
std::vector<std::string> report_lines(uint32_t checksum, const std::vector<uint64_t>& failed_sets, bool sliced,
                                      uint64_t subsets_to_calculate, uint64_t total_subsets, uint64_t pass,
                                      uint64_t fail);

// Writes the report lines to the result file and to standard error, each
// line ended and flushed, the failing list as one line built from pieces.
void write_report(std::ostream& result, std::ostream& diagnostics, const std::vector<std::string>& lines);
