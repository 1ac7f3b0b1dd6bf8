// One line of progress on standard output for a person who starts a work
// unit by hand: standalone, standard error goes into stderr.txt, so nothing
// would show until the run ends. Drawn only when the run is standalone and
// standard output is a terminal; otherwise nothing is written there.
//
// The loop calls status_line_update where it already reports progress to the
// client, so the clock is read only there and the per-set path is untouched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct status_line {
    bool active = false;
    uint64_t total = 0;         // sets of the work unit
    uint64_t first_done = 0;    // sets already done when this start began
    double started = 0;         // steady-clock seconds at that moment
    double last_drawn = 0;      // steady-clock seconds of the last redraw
    size_t last_width = 0;      // characters of the last line, to blank them
};

// Redraws come at most this often; progress is also reported after every
// failing set, which can be thousands of times a second.
constexpr double status_redraw_interval = 0.25;

// Decides whether the line is drawn and, if so, draws its first state.
status_line status_line_start(uint64_t done, uint64_t total);

void status_line_redraw(status_line& line, uint64_t done);

inline void status_line_update(status_line& line, uint64_t done) {
    if (line.active) status_line_redraw(line, done);
}

// Draws the final state and ends the line, before the report.
void status_line_finish(status_line& line, uint64_t done);

// The pieces, apart from the terminal and the clock.

// "1000000 of 15380937 sets (6.5%), 9.87 M sets/s, 0:00:01 left"; the rate
// and the time left read "--" until a set has been timed; `finished` gives
// "done in h:mm:ss" in place of the time left.
std::string status_text(uint64_t done, uint64_t total, uint64_t done_this_start, double seconds,
                        bool finished);

// The characters that redraw the line in place: a carriage return, the text,
// and blanks over what is left of a longer previous line.
std::string status_redraw_text(status_line& line, const std::string& text);

// True when a redraw is due at `now`, and then records it as drawn.
bool status_redraw_due(status_line& line, double now);
