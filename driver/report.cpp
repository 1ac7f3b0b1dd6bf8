/*
 * Builds the text of a run's report and writes it to two streams. report_lines returns its strings
 * in a fixed order, and write_report depends on that order: it picks the failing list out by
 * position and cuts the tags off by their length. The header and evaluation lines are only formed
 * here; writing them is left to the caller.
 */
#include "driver/report.h"

#include "driver/success_rate.h"

#include <cstring>

std::string header_line(uint32_t m, uint32_t n) {
    return header_m + std::to_string(m) + header_n + std::to_string(n);
}

std::string evaluation_line(uint64_t count) { return evaluation_begin + std::to_string(count) + evaluation_end; }

std::vector<std::string> report_lines(uint32_t checksum, const std::vector<uint64_t>& failed_sets, bool sliced,
                                      uint64_t subsets_to_calculate, uint64_t total_subsets, uint64_t pass,
                                      uint64_t fail) {
    std::string failed_list = failed_subsets_open;
    // Each index brings its own leading space, so 3 and 17 give "<failed_subsets> 3
    // 17</failed_subsets>", and an empty list leaves the two tags touching.
    for (uint64_t index : failed_sets) {
        failed_list += ' ';
        failed_list += std::to_string(index);
    }
    failed_list += failed_subsets_close;
    return {
        checksum_open + std::to_string(checksum) + checksum_close,
        marker_line,
        failed_list,
        extra_info_open,
        sliced ? expected_slice_begin + std::to_string(subsets_to_calculate) + expected_slice_end
               : expected_family_begin + std::to_string(total_subsets),
        std::to_string(pass + fail) + counts_total + std::to_string(pass) + counts_passed + std::to_string(fail) +
            counts_failed + success_rate_text(pass, fail) + counts_rate,
        extra_info_close,
    };
}

void write_report(std::ostream& result, std::ostream& diagnostics, const std::vector<std::string>& lines) {
    // The streams take turns as they always have: the head of the list on
    // both, its indices, its end with "<extra_info>", then line by line.
    const size_t open = std::strlen(failed_subsets_open), close = std::strlen(failed_subsets_close);
    const std::string& list = lines[2];
    for (std::ostream* out : {&result, &diagnostics})
        *out << lines[0] << std::endl << lines[1] << std::endl << failed_subsets_open;
    // Only the part between the tags is written, straight from the string without a copy. For " 3
    // 17" the list has 38 bytes, less 16 and 17 for the tags, which leaves 5.
    for (std::ostream* out : {&result, &diagnostics})
        out->write(list.data() + open, std::streamsize(list.size() - open - close));
    for (std::ostream* out : {&result, &diagnostics})
        *out << failed_subsets_close << std::endl << lines[3] << std::endl;
    for (size_t k = 4; k < lines.size(); ++k) {
        diagnostics << lines[k] << std::endl;
        result << lines[k] << std::endl;
    }
}
