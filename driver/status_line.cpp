/*
 * Builds the progress text from counts and elapsed seconds, then overwrites one terminal line with
 * it. Start stores the baseline count and time in a status_line, redraws measure against that
 * baseline and are throttled by the clock, and finish draws once more and deactivates the line.
 * The caller passes the same status_line throughout, since it also carries the previous width and
 * draw time.
 */
#include "driver/status_line.h"

#include <boinc/boinc_api.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace {

double clock_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Three significant digits with k, M, G: "850", "12.3 k", "9.87 M".
std::string rate_text(double per_second) {
    const char* prefixes[] = {"", " k", " M", " G", " T"};
    int p = 0;
    // The limit is 999.5 because 999.7 would print as "1000"; divided once it becomes "1.00 k".
    while (per_second >= 999.5 && p < 4) {
        per_second /= 1000;
        ++p;
    }
    // Each limit sits where rounding would add a digit: 9.996 prints as "10.0", not "10.00".
    int decimals = p == 0 || per_second >= 99.95 ? 0 : per_second >= 9.995 ? 1 : 2;
    return fixed(per_second, decimals) + prefixes[p];
}

std::string duration_text(double seconds) {
    uint64_t s = uint64_t(std::llround(seconds));
    char text[64];
    std::snprintf(text, sizeof text, "%llu:%02u:%02u", (unsigned long long)(s / 3600), unsigned(s / 60 % 60),
                  unsigned(s % 60));
    return text;
}

// Truncated, so that the line reads 100% only when the last set is done.
std::string percent_text(uint64_t done, uint64_t total) {
    if (total == 0 || done >= total) return "100%";
    double tenths = std::floor(double(done) * 1000.0 / double(total));
    return fixed(tenths / 10, 1) + "%";
}

void write_to_terminal(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

std::string status_text(uint64_t done, uint64_t total, uint64_t done_this_start, double seconds,
                        bool finished) {
    std::string text = std::to_string(done) + " of " + std::to_string(total) + " sets (" +
                       percent_text(done, total) + "), ";
    bool timed = done_this_start > 0 && seconds > 0;
    double per_second = timed ? double(done_this_start) / seconds : 0;
    text += (timed ? rate_text(per_second) : std::string("--")) + " sets/s, ";
    if (finished) return text + "done in " + duration_text(seconds);
    if (!timed) return text + "-- left";
    // Past the total, the unsigned difference would wrap to a huge time left.
    double left = done >= total ? 0 : double(total - done) / per_second;
    return text + duration_text(left) + " left";
}

std::string status_redraw_text(status_line& line, const std::string& text) {
    std::string out = "\r" + text;
    // After a 40-character line, 37 characters get 3 blanks; the stored width leaves blanks out.
    if (line.last_width > text.size()) out.append(line.last_width - text.size(), ' ');
    line.last_width = text.size();
    return out;
}

bool status_redraw_due(status_line& line, double now) {
    // A refused call leaves last_drawn alone, so frequent calls cannot postpone the next redraw.
    if (now - line.last_drawn < status_redraw_interval) return false;
    line.last_drawn = now;
    return true;
}

status_line status_line_start(uint64_t done, uint64_t total) {
    status_line line;
    line.active = boinc_is_standalone() && isatty(STDOUT_FILENO);
    if (!line.active) return line;
    line.total = total;
    line.first_done = done;
    line.started = clock_seconds();
    // Counts as a draw, so the first update waits a full interval.
    line.last_drawn = line.started;
    write_to_terminal(status_redraw_text(line, status_text(done, total, 0, 0, false)));
    return line;
}

void status_line_redraw(status_line& line, uint64_t done) {
    double now = clock_seconds();
    if (!status_redraw_due(line, now)) return;
    // The rate covers this start alone, so restored sets do not inflate it; done must not be below
    // first_done.
    std::string text = status_text(done, line.total, done - line.first_done, now - line.started, false);
    write_to_terminal(status_redraw_text(line, text));
}

void status_line_finish(status_line& line, uint64_t done) {
    if (!line.active) return;
    double now = clock_seconds();
    std::string text = status_text(done, line.total, done - line.first_done, now - line.started, true);
    write_to_terminal(status_redraw_text(line, text) + "\n");
    // Later updates and a second finish now do nothing.
    line.active = false;
}
