#include "tool/result_file.h"

#include "driver/report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace {

// The bytes of a result file: a string, or a file read in blocks, so that a
// file of any size is read in a fixed amount of memory besides its answer.
struct byte_source {
    std::FILE* file = nullptr;  // null: the string is all there is
    const char* at = nullptr;
    const char* end = nullptr;
    std::vector<char> block;
    bool read_failed = false;
};

bool refill(byte_source& s) {
    if (!s.file) return false;
    size_t got = std::fread(s.block.data(), 1, s.block.size(), s.file);
    if (got == 0) {
        if (std::ferror(s.file)) s.read_failed = true;
        return false;
    }
    s.at = s.block.data();
    s.end = s.at + got;
    return true;
}

// The next byte, or -1 at the end.
inline int peek_byte(byte_source& s) {
    if (s.at == s.end && !refill(s)) return -1;
    return (unsigned char)*s.at;
}

inline int take_byte(byte_source& s) {
    int c = peek_byte(s);
    if (c >= 0) ++s.at;
    return c;
}

// Every line but the failing list's is short; a longer one is not of the
// format, and reading stops there.
constexpr size_t longest_line = 65536;

enum class line_end { newline, end_of_file, too_long };

// The line up to its newline, which is dropped.
line_end read_line(byte_source& s, std::string& line) {
    line.clear();
    while (true) {
        int c = take_byte(s);
        if (c < 0) return line_end::end_of_file;
        if (c == '\n') return line_end::newline;
        if (line.size() == longest_line) return line_end::too_long;
        line.push_back(char(c));
    }
}

// A position in one line and the matchers that advance it. A line cut short
// runs out where its form goes on: `ran_out` tells that apart from a
// mismatch.
struct cursor {
    const std::string& line;
    size_t at = 0;
    bool ran_out = false;
};

bool literal(cursor& c, const char* text) {
    size_t length = std::strlen(text);
    size_t left = c.line.size() - c.at;
    if (left < length) {
        if (c.line.compare(c.at, left, text, left) == 0) c.ran_out = true;
        return false;
    }
    if (c.line.compare(c.at, length, text) != 0) return false;
    c.at += length;
    return true;
}

bool number(cursor& c, uint64_t& value) {
    size_t begin = c.at;
    uint64_t result = 0;
    while (c.at < c.line.size() && c.line[c.at] >= '0' && c.line[c.at] <= '9') {
        uint64_t digit = uint64_t(c.line[c.at] - '0');
        if (result > (UINT64_MAX - digit) / 10) return false;
        result = result * 10 + digit;
        ++c.at;
    }
    if (c.at == c.line.size()) c.ran_out = true;
    value = result;
    return c.at > begin;
}

bool at_end(const cursor& c) { return c.at == c.line.size(); }

// What a line is to a form: all of it, the front of it (cut short), or not.
enum class fit { whole, cut, none };

fit fit_of(bool matched, const cursor& c) {
    if (matched && at_end(c)) return fit::whole;
    return !matched && c.ran_out ? fit::cut : fit::none;
}

fit header_fit(const std::string& line, result_report& r) {
    cursor c{line};
    uint64_t m = 0, n = 0;
    bool matched = literal(c, header_m) && number(c, m) && m <= UINT32_MAX &&
                   literal(c, header_n) && number(c, n) && n <= UINT32_MAX && at_end(c);
    if (matched) {
        r.m = uint32_t(m);
        r.n = uint32_t(n);
    }
    return fit_of(matched, c);
}

fit evaluation_fit(const std::string& line, size_t from, uint64_t& count) {
    cursor c{line, from};
    bool matched = literal(c, evaluation_begin) && number(c, count) && literal(c, evaluation_end) && at_end(c);
    return fit_of(matched, c);
}

bool evaluation_line(const std::string& line, size_t from, uint64_t& count) {
    return evaluation_fit(line, from, count) == fit::whole;
}

const char* const report_line_shapes[7] = {
    "<checksum>C</checksum>",
    marker_line,
    "<failed_subsets> I ...</failed_subsets>",
    "<extra_info>",
    "expected to compute K sets' or 'the expected total number of sets is: T",
    "T total sets, P sets passed, F sets failed, R success rate.",
    "</extra_info>",
};

bool rate_character(char c) { return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == '-' || c == '+'; }

// Report line k (0 to 6, but 2: the failing list is read as a stream) into r.
fit report_line_fit(int k, const std::string& line, result_report& r) {
    cursor c{line};
    uint64_t value = 0;
    switch (k) {
        case 0: {
            bool matched = literal(c, checksum_open) && number(c, value) && value <= UINT32_MAX &&
                           literal(c, checksum_close) && at_end(c);
            if (matched) r.checksum = uint32_t(value);
            return fit_of(matched, c);
        }
        case 1:
            return fit_of(literal(c, marker_line) && at_end(c), c);
        case 3:
            return fit_of(literal(c, extra_info_open) && at_end(c), c);
        case 4: {
            cursor full{line};
            uint64_t total = 0;
            fit sliced = fit_of(literal(c, expected_slice_begin) && number(c, value) && literal(c, expected_slice_end) &&
                                    at_end(c),
                                c);
            fit whole = fit_of(literal(full, expected_family_begin) && number(full, total) &&
                                   at_end(full),
                               full);
            if (sliced == fit::whole || whole == fit::whole) {
                r.expected_line = line;
                r.sliced = sliced == fit::whole;
                r.expected = r.sliced ? value : total;
                return fit::whole;
            }
            return sliced == fit::cut || whole == fit::cut ? fit::cut : fit::none;
        }
        case 5: {
            uint64_t total = 0, passed = 0, failed = 0;
            bool matched = number(c, total) && literal(c, counts_total) && number(c, passed) &&
                           literal(c, counts_passed) && number(c, failed) && literal(c, counts_failed);
            size_t rate_begins = c.at;
            if (matched) {
                while (c.at < line.size() && rate_character(line[c.at])) ++c.at;
                if (c.at == line.size()) c.ran_out = true;
                matched = c.at > rate_begins && literal(c, counts_rate) && at_end(c);
            }
            if (matched) {
                r.total = total;
                r.passed = passed;
                r.failed_count = failed;
                r.rate = line.substr(rate_begins, line.size() - rate_begins - std::strlen(counts_rate));
            }
            return fit_of(matched, c);
        }
        case 6:
            return fit_of(literal(c, extra_info_close) && at_end(c), c);
        default:
            return fit::none;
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

// Where the reading stands: what the file may hold next.
enum class place { first_line, after_header, after_evaluation, in_report, after_report };

struct reading {
    byte_source source;
    place state = place::first_line;
    int next = 0;                   // report line expected next, in_report
    result_report current, answer;  // the report being read; the last complete one
    bool answered = false;
    uint64_t evaluation_count = 0;  // of the last evaluation line
    uint64_t answer_evaluations = 0;
    uint64_t line_number = 0;
    bool ends_in_report = false;    // the file ends cut inside a report
    std::string error;
};

bool refuse(reading& r, const std::string& found) {
    const std::string where = at_line(r.line_number);
    switch (r.state) {
        case place::first_line:
        case place::after_header:
            r.error = where + "expected the header or an evaluation line, found " + quoted(found);
            break;
        case place::after_report:
            r.error = where + "expected an evaluation line after the report, found " + quoted(found);
            break;
        default:
            r.error = where + "expected '" + report_line_shapes[r.next] + "', found " + quoted(found);
    }
    return false;
}

void begin_start(reading& r, uint64_t count) {
    ++r.current.starts;
    r.evaluation_count = count;
    r.state = place::after_evaluation;
    r.next = 0;  // the report's first line is due
}

void begin_report(reading& r) {
    r.current.failed.clear();
    r.current.first_line = r.line_number;
    r.next = 0;
    r.state = place::in_report;
}

void end_report(reading& r) {
    // The list moves: a second copy of a long one would double the memory.
    std::vector<uint64_t> failed = std::move(r.current.failed);
    r.current.failed.clear();
    r.answer = r.current;
    r.answer.failed = std::move(failed);
    r.answer_evaluations = r.evaluation_count;
    r.answered = true;
    r.state = place::after_report;
}

// The front of a cut line in this state: the start of the line the run was
// writing when it stopped. Evaluation lines are handled apart.
bool front_fits(const reading& r, const std::string& front) {
    result_report scratch;
    switch (r.state) {
        case place::first_line:
            return header_fit(front, scratch) != fit::none;
        case place::after_evaluation:
            return report_line_fit(0, front, scratch) != fit::none;
        case place::in_report:
            return report_line_fit(r.next, front, scratch) != fit::none;
        default:
            return false;
    }
}

// A run stopped by a kill or a full disk leaves its last line cut short, and
// the next start appends its evaluation line right after it; a start cut
// inside that line leaves its front too. So what a line holds before an
// evaluation line (or the file's unterminated end) is the front of the line
// the state expects, then fronts of evaluation lines, each beginning with the
// only 'p' of its form.
struct cut_split {
    bool fits = false;
    bool front = false;               // the front of the expected line comes first
    uint64_t evaluation_pieces = 0;
};

// `front_read`: the front was read already (the failing list, as a stream)
// and `pieces` is what follows it.
cut_split split_cut_pieces(const reading& r, const std::string& pieces, bool front_read) {
    std::vector<size_t> front_lengths = {pieces.size()};  // longest first
    size_t segment_end = pieces.size();
    for (size_t at = pieces.rfind('p'); at != std::string::npos;
         at = at > 0 ? pieces.rfind('p', at - 1) : std::string::npos) {
        uint64_t count;
        if (evaluation_fit(pieces.substr(at, segment_end - at), 0, count) == fit::none) break;
        front_lengths.push_back(at);
        segment_end = at;
    }
    cut_split split;
    for (size_t i = 0; i < front_lengths.size(); ++i) {
        const size_t length = front_lengths[i];
        if (length != 0 && (front_read || !front_fits(r, pieces.substr(0, length)))) continue;
        split.fits = true;
        split.front = front_read || length != 0;
        split.evaluation_pieces = i;
        return split;
    }
    return split;
}

// Counts what the cut pieces stand for: starts cut short, a report cut off.
void take_cut_pieces(reading& r, const cut_split& split) {
    r.current.cut_lines += split.evaluation_pieces + (split.front ? 1 : 0);
    r.current.starts += split.evaluation_pieces;
    if (r.state == place::first_line && split.front) ++r.current.starts;  // cut inside its header
    if (r.state == place::in_report || (r.state == place::after_evaluation && split.front))
        ++r.current.partial_reports;
}

// Cut pieces, then an evaluation line: all of `line`.
bool joined_evaluation_line(reading& r, const std::string& line, bool front_read) {
    uint64_t count;
    size_t at = line.rfind(evaluation_begin);
    if (at == std::string::npos || !evaluation_line(line, at, count)) return false;
    cut_split split = split_cut_pieces(r, line.substr(0, at), front_read);
    if (!split.fits) return false;
    take_cut_pieces(r, split);
    begin_start(r, count);
    return true;
}

// Cut pieces at the file's unterminated end.
bool cut_end(reading& r, const std::string& pieces, bool front_read) {
    cut_split split = split_cut_pieces(r, pieces, front_read);
    if (!split.fits) return false;
    take_cut_pieces(r, split);
    if (split.evaluation_pieces > 0) {
        r.state = place::after_evaluation;  // a start cut inside its evaluation line
        r.next = 0;
    } else
        r.ends_in_report = r.state == place::in_report || (r.state == place::after_evaluation && split.front);
    return true;
}

// A whole line of the format, taken in.
bool whole_line(reading& r, const std::string& line) {
    uint64_t count;
    if (r.state == place::first_line && header_fit(line, r.current) == fit::whole) {
        r.current.has_header = true;
        r.state = place::after_header;
        return true;
    }
    if (evaluation_line(line, 0, count)) {
        if (r.state == place::in_report) ++r.current.partial_reports;
        begin_start(r, count);
        return true;
    }
    if (r.state != place::after_evaluation && r.state != place::in_report) return false;
    const int k = r.state == place::after_evaluation ? 0 : r.next;
    if (report_line_fit(k, line, r.current) != fit::whole) return false;
    if (r.state == place::after_evaluation) begin_report(r);
    if (++r.next == 7) end_report(r);
    return true;
}

// The rest of the failing list's line from a 'p' on: cut pieces, then an
// evaluation line or the file's end. `front_read`: some of the list came
// before it.
bool rest_of_cut_list(reading& r, std::string& head, bool front_read) {
    std::string rest;
    line_end end = read_line(r.source, rest);
    head += rest;
    if (end == line_end::too_long) return refuse(r, head);
    if (end == line_end::end_of_file) return cut_end(r, rest, front_read) || refuse(r, head);
    if (!front_read && whole_line(r, rest)) return true;
    return joined_evaluation_line(r, rest, front_read) || refuse(r, head);
}

// The failing list, read as a stream: it is the one line that can be
// longer than memory should hold twice.
bool failed_list_line(reading& r) {
    byte_source& s = r.source;
    std::string head;  // the line's front, for the message
    auto refused = [&] {
        for (int c = peek_byte(s); c >= 0 && c != '\n' && head.size() <= 60; c = peek_byte(s))
            head.push_back(char(take_byte(s)));
        return refuse(r, head);
    };
    auto take = [&] {
        int c = take_byte(s);
        if (head.size() <= 60) head.push_back(char(c));
    };
    const char* const opening = failed_subsets_open;
    const char* const closing = failed_subsets_close;
    const size_t opening_length = std::strlen(opening), closing_length = std::strlen(closing);
    enum { in_opening, before_index, in_index, in_closing, complete } part = in_opening;
    size_t matched = 0;  // bytes of the tag being matched
    uint64_t value = 0;
    std::vector<uint64_t>& failed = r.current.failed;
    failed.clear();
    while (true) {
        int c = peek_byte(s);
        if (c < 0) {
            if (head.empty())
                --r.line_number;  // the file ends between lines
            else
                cut_end(r, "", true);
            return true;
        }
        if (c == '\n') {
            if (part != complete) return refused();
            take_byte(s);
            ++r.next;
            return true;
        }
        if (c == 'p') {
            // No byte of the list's form is a 'p': here a later start's
            // evaluation line begins.
            return rest_of_cut_list(r, head, !head.empty());
        }
        switch (part) {
            case in_opening:
                if (c != opening[matched]) return refused();
                take();
                if (++matched == opening_length) part = before_index;
                continue;
            case before_index:
                if (c == ' ') {
                    take();
                    part = in_index;
                    value = 0;
                    matched = 0;
                    continue;
                }
                if (c != '<') return refused();
                take();
                matched = 1;
                part = in_closing;
                continue;
            case in_index:
                if (c >= '0' && c <= '9') {
                    uint64_t digit = uint64_t(c - '0');
                    if (value > (UINT64_MAX - digit) / 10) return refused();
                    take();
                    value = value * 10 + digit;
                    ++matched;
                    continue;
                }
                if (matched == 0 || (c != ' ' && c != '<')) return refused();
                failed.push_back(value);
                part = before_index;
                continue;
            case in_closing:
                if (c != closing[matched]) return refused();
                take();
                if (++matched == closing_length) part = complete;
                continue;
            case complete:
                return refused();
        }
    }
}

bool read_next_line(reading& r, bool& finished) {
    ++r.line_number;
    if (r.state == place::in_report && r.next == 2) {
        if (!failed_list_line(r)) return false;
        finished = peek_byte(r.source) < 0;
        return true;
    }
    std::string line;
    line_end end = read_line(r.source, line);
    if (end == line_end::too_long) return refuse(r, line);
    if (end == line_end::end_of_file) {
        finished = true;
        if (line.empty()) {
            --r.line_number;
            return true;
        }
        // An unterminated end is a cut line.
        return cut_end(r, line, false) || refuse(r, line);
    }
    return whole_line(r, line) || joined_evaluation_line(r, line, false) || refuse(r, line);
}

bool parse_source(reading& r, result_report& report, std::string& error) {
    bool finished = peek_byte(r.source) < 0;
    const bool empty = finished;
    while (!finished) {
        if (!read_next_line(r, finished)) {
            error = r.error;
            return false;
        }
    }
    if (r.source.read_failed) {
        error = "cannot be read";
        return false;
    }
    if (!r.answered) {
        if (empty)
            error = "no complete report: the file is empty";
        else if (r.state == place::in_report || r.ends_in_report)
            error = "no complete report: the file ends inside the report" +
                    (r.state == place::in_report ? " that begins at line " + std::to_string(r.current.first_line)
                                                 : std::string());
        else if (r.current.starts == 0)
            error = "no complete report: the file holds no evaluation line";
        else
            error = "no complete report: the file ends before one (the run has not finished, or was refused)";
        return false;
    }
    if (!consistent(r.answer, r.answer_evaluations, error)) return false;
    // What a later start added after the answer counts too.
    r.answer.starts = r.current.starts;
    r.answer.cut_lines = r.current.cut_lines;
    report = std::move(r.answer);
    return true;
}

}  // namespace

bool parse_result_text(const std::string& text, result_report& report, std::string& error) {
    reading r;
    r.source.at = text.data();
    r.source.end = text.data() + text.size();
    return parse_source(r, report, error);
}

bool read_result_file(const std::string& path, result_report& report, std::string& error) {
    struct stat status;
    if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        error = "is a directory, not a result file";
        return false;
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        error = "cannot be read";
        return false;
    }
    reading r;
    r.source.file = file;
    r.source.block.resize(1 << 16);
    r.source.at = r.source.end = r.source.block.data();
    bool ok = parse_source(r, report, error);
    std::fclose(file);
    return ok;
}
