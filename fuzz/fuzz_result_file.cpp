// Any bytes as a result file. The reader must not fail on them, an answer it
// takes must agree with itself, and since a start can stop anywhere and the
// next one appends its evaluation line, every prefix of a taken file followed
// by that line and the answer's report must be taken with the same answer.
#include "tool/result_file.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

std::string report_text(const result_report& r) {
    std::string list;
    for (uint64_t index : r.failed) list += " " + std::to_string(index);
    return "<checksum>" + std::to_string(r.checksum) + "</checksum>\n<uint32_max>4294967295</uint32_max>\n" +
           "<failed_subsets>" + list + "</failed_subsets>\n<extra_info>\n" + r.expected_line + "\n" +
           std::to_string(r.total) + " total sets, " + std::to_string(r.passed) + " sets passed, " +
           std::to_string(r.failed_count) + " sets failed, " + r.rate + " success rate.\n</extra_info>\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    result_report answer;
    std::string error;
    if (!parse_result_text(text, answer, error)) {
        require(!error.empty() && error.find('\n') == std::string::npos);
        return 0;
    }
    require(answer.failed.size() == answer.failed_count && answer.passed + answer.failed_count == answer.total);
    require(answer.starts >= 1);
    const std::string restart =
        "performing " + std::to_string(answer.expected) + " set evaluations.<br>\n" + report_text(answer);
    for (size_t cut = 0; cut < text.size(); ++cut) {
        result_report again;
        std::string again_error;
        require(parse_result_text(text.substr(0, cut) + restart, again, again_error));
        require(again.checksum == answer.checksum && again.failed == answer.failed && again.total == answer.total &&
                again.expected_line == answer.expected_line);
    }
    return 0;
}
