/*
 * Reads a worker's result file back into a result_report, accepting only the exact text of each
 * line and explaining the first mismatch by line number. A file may hold several starts, so
 * parse_result_text runs a small state machine: an evaluation line opens a start, seven report
 * lines follow in fixed order, and a new evaluation line may cut in at any point. The small
 * matchers move a cursor along one line, and report_line combines them. The last complete report
 * is the answer, and consistent then checks its numbers against each other before the caller's
 * report is written.
 */
#include "tool/result_file.h"

#include <fstream>
#include <sstream>

namespace {

// A position in one line and the matchers that advance it.
struct cursor {
    // Only a reference is held, so the line must outlive the cursor and stay unchanged while it is
    // matched.
    const std::string& line;
    size_t at = 0;
};

// The cursor does not move on a mismatch, so a caller can try another text at the same place, as
// the slice test in report_line does. Near the end of the line compare sees only what is left,
// which then differs from the longer text.
bool literal(cursor& c, const char* text) {
    size_t length = std::char_traits<char>::length(text);
    if (c.line.compare(c.at, length, text) != 0) return false;
    c.at += length;
    return true;
}

bool number(cursor& c, uint64_t& value) {
    size_t begin = c.at;
    uint64_t result = 0;
    while (c.at < c.line.size() && c.line[c.at] >= '0' && c.line[c.at] <= '9') {
        uint64_t digit = uint64_t(c.line[c.at] - '0');
        // Tests before multiplying, so the value cannot wrap. 18446744073709551615 passes, while a
        // last digit of 6 makes the limit 1844674407370955160, one below the 1844674407370955161
        // read so far, and is refused.
        if (result > (UINT64_MAX - digit) / 10) return false;
        result = result * 10 + digit;
        ++c.at;
    }
    value = result;
    // At least one digit is required; a sign or a space gives false.
    return c.at > begin;
}

bool at_end(const cursor& c) { return c.at == c.line.size(); }

bool header_line(const std::string& line, result_report& r) {
    cursor c{line};
    uint64_t m, n;
    if (!(literal(c, "max_set_value: ") && number(c, m) && literal(c, ", subset_size: ") && number(c, n) &&
          at_end(c)))
        return false;
    // The numbers are read as 64 bits and checked before narrowing; otherwise 4294967296 would
    // silently become 0.
    if (m > UINT32_MAX || n > UINT32_MAX) return false;
    r.m = uint32_t(m);
    r.n = uint32_t(n);
    return true;
}

bool evaluation_line(const std::string& line, size_t from, uint64_t& count) {
    cursor c{line, from};
    return literal(c, "performing ") && number(c, count) && literal(c, " set evaluations.<br>") && at_end(c);
}

// A line cut by a kill, with the next start's evaluation line glued to it.
bool glued_evaluation_line(const std::string& line, uint64_t& count) {
    // Searches from the right because the complete evaluation line is at the end.
    // "<checksum>12performing 500 set evaluations.<br>" matches at position 12 and yields 500.
    // Position 0 is excluded, as that is an ordinary evaluation line.
    size_t at = line.rfind("performing ");
    return at != std::string::npos && at > 0 && evaluation_line(line, at, count);
}

// Used only in error messages. The order must follow the cases in report_line, since the same
// index selects both.
const char* const report_line_shapes[7] = {
    "<checksum>C</checksum>",
    "<uint32_max>4294967295</uint32_max>",
    "<failed_subsets> I ...</failed_subsets>",
    "<extra_info>",
    "expected to compute K sets' or 'the expected total number of sets is: T",
    "T total sets, P sets passed, F sets failed, R success rate.",
    "</extra_info>",
};

// Report line k (0 to 6) into r.
bool report_line(int k, const std::string& line, result_report& r) {
    cursor c{line};
    uint64_t value;
    switch (k) {
        case 0:
            if (!(literal(c, "<checksum>") && number(c, value) && literal(c, "</checksum>") && at_end(c)))
                return false;
            if (value > UINT32_MAX) return false;
            r.checksum = uint32_t(value);
            return true;
        case 1:
            return literal(c, "<uint32_max>4294967295</uint32_max>") && at_end(c);
        case 2:
            if (!literal(c, "<failed_subsets>")) return false;
            // The same report object is reused after a restart, so indices read from a report that
            // was cut short must be dropped first.
            r.failed.clear();
            // Each index needs exactly one space before it. An empty list, with the closing tag
            // directly after the opening one, is accepted.
            while (literal(c, " ")) {
                if (!number(c, value)) return false;
                r.failed.push_back(value);
            }
            return literal(c, "</failed_subsets>") && at_end(c);
        case 3:
            return literal(c, "<extra_info>") && at_end(c);
        case 4:
            r.expected_line = line;
            if (literal(c, "expected to compute ")) {
                r.sliced = true;
                return number(c, r.expected) && literal(c, " sets") && at_end(c);
            }
            r.sliced = false;
            return literal(c, "the expected total number of sets is: ") && number(c, r.expected) && at_end(c);
        case 5: {
            if (!(number(c, r.total) && literal(c, " total sets, ") && number(c, r.passed) &&
                  literal(c, " sets passed, ") && number(c, r.failed_count) && literal(c, " sets failed, ")))
                return false;
            const std::string tail = " success rate.";
            // The length test keeps the tail from overlapping the text already matched, and so
            // keeps the substr length below from wrapping. The rate is whatever stands between the
            // two, kept as text for consistent to compare.
            if (line.size() < c.at + tail.size() || line.compare(line.size() - tail.size(), tail.size(), tail) != 0)
                return false;
            r.rate = line.substr(c.at, line.size() - tail.size() - c.at);
            return !r.rate.empty();
        }
        default:
            return literal(c, "</extra_info>") && at_end(c);
    }
}

std::string quoted(const std::string& line) {
    const size_t shown = 60;
    return "'" + (line.size() > shown ? line.substr(0, shown) + "..." : line) + "'";
}

std::string at_line(uint64_t number) { return "line " + std::to_string(number) + ": "; }

// A complete report that contradicts itself is not an answer.
bool consistent(const result_report& r, uint64_t evaluation_count, std::string& error) {
    // first_line is the checksum line, so report line k is at first_line + k: the indices at + 2,
    // the expected total at + 4, the counts at + 5.
    const std::string where = at_line(r.first_line + 5);
    // The second test catches a sum that wrapped: 18446744073709551615 passed and 2 failed add up
    // to 1 in 64 bits, which would otherwise agree with a total of 1.
    if (r.passed + r.failed_count != r.total || r.total < r.passed) {
        error = where + std::to_string(r.passed) + " passed and " + std::to_string(r.failed_count) +
                " failed do not make " + std::to_string(r.total) + " total sets";
        return false;
    }
    if (r.failed.size() != r.failed_count) {
        error = where + std::to_string(r.failed_count) + " sets failed, but line " +
                std::to_string(r.first_line + 2) + " lists " + std::to_string(r.failed.size()) + " indices";
        return false;
    }
    if (r.rate != success_rate_text(r.passed, r.failed_count)) {
        error = where + "the success rate " + r.rate + " does not follow from the counts (" +
                success_rate_text(r.passed, r.failed_count) + ")";
        return false;
    }
    // One mismatch is allowed: a slice that expects 0 sets may report a total of 1.
    bool count_zero_slice = r.sliced && r.expected == 0 && r.total == 1;
    if (r.total != r.expected && !count_zero_slice) {
        error = where + std::to_string(r.total) + " total sets, but line " + std::to_string(r.first_line + 4) +
                " expects " + std::to_string(r.expected);
        return false;
    }
    if (evaluation_count != r.expected) {
        error = at_line(r.first_line + 4) + "the report expects " + std::to_string(r.expected) +
                " sets, but the evaluation line before it says " + std::to_string(evaluation_count);
        return false;
    }
    return true;
}

}  // namespace

bool parse_result_text(const std::string& text, result_report& report, std::string& error) {
    enum { before_start, after_evaluation, in_report, after_report } state = before_start;
    result_report current, answer;
    bool answered = false;
    int next = 0;                    // report line expected next, in_report
    uint64_t evaluation_count = 0;   // of the last evaluation line
    uint64_t answer_evaluations = 0;
    uint64_t line_number = 0;
    size_t begin = 0;
    std::string line;
    while (true) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) break;  // an unterminated rest is a cut line
        line.assign(text, begin, end - begin);
        begin = end + 1;
        ++line_number;
        uint64_t count;
        if (line_number == 1 && header_line(line, current)) {
            current.has_header = true;
            continue;
        }
        // Tested before the state checks because a restart is valid in every state. The glued form
        // is accepted only while a report is due or under way, when a cut line can precede it.
        if (evaluation_line(line, 0, count) ||
            ((state == after_evaluation || state == in_report) && glued_evaluation_line(line, count))) {
            // Counts a report that was begun and abandoned. In after_evaluation, a glued line
            // starting with "performing " is a cut evaluation line, not a cut report, so it is not
            // counted.
            if (state == in_report || line.compare(0, 11, "performing ") != 0) ++current.partial_reports;
            ++current.starts;
            evaluation_count = count;
            state = after_evaluation;
            continue;
        }
        if (state == before_start) {
            error = at_line(line_number) + "expected the header or an evaluation line, found " + quoted(line);
            return false;
        }
        if (state == after_report) {
            error = at_line(line_number) + "expected an evaluation line after the report, found " + quoted(line);
            return false;
        }
        if (state == after_evaluation) {
            next = 0;
            current.first_line = line_number;
            state = in_report;
        }
        if (!report_line(next, line, current)) {
            error = at_line(line_number) + "expected '" + report_line_shapes[next] + "', found " + quoted(line);
            return false;
        }
        if (++next == 7) {
            // Copied, because a later start goes on overwriting current. Its evaluation count is
            // saved for the same reason; a later complete report replaces both.
            answer = current;
            answer_evaluations = evaluation_count;
            answered = true;
            state = after_report;
        }
    }
    if (!answered) {
        if (text.empty())
            error = "no complete report: the file is empty";
        else if (state == in_report || (state == after_evaluation && begin < text.size()))
            error = "no complete report: the file ends inside the report" +
                    (state == in_report ? " that begins at line " + std::to_string(current.first_line)
                                        : std::string());
        else if (current.starts == 0)
            error = "no complete report: the file holds no evaluation line";
        else
            error = "no complete report: the file ends before one (the run has not finished, or was refused)";
        return false;
    }
    if (!consistent(answer, answer_evaluations, error)) return false;
    // What a later start added after the answer counts too.
    answer.starts = current.starts;
    // The caller's report is assigned only here, so on every failure it keeps its previous
    // contents.
    report = answer;
    return true;
}

bool read_result_file(const std::string& path, result_report& report, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot be read";
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    // An empty file is not a read error: it leaves the text empty, and parse_result_text gives the
    // specific message for it.
    if (in.bad()) {
        error = "cannot be read";
        return false;
    }
    return parse_result_text(text.str(), report, error);
}
