// Running a program with its output captured: through pipes, or with its
// standard streams on a pseudo-terminal of its own, as a person at a
// terminal would run it.
#pragma once

#include <string>
#include <vector>

struct captured_run {
    std::string out;   // standard output (on a terminal: everything it wrote there)
    std::string err;   // standard error; empty on a terminal, where it is mixed into out
    int status = -1;   // exit status, or -1 when ended by a signal
};

// Runs `command` (the program and its arguments) in `directory` with standard
// input empty and standard output and error into pipes, or standard output
// into the file `stdout_file` when that is given.
captured_run run_captured(const std::vector<std::string>& command, const std::string& directory,
                          const std::string& stdout_file = "");

// False when this machine cannot open a pseudo-terminal at all (a container
// without /dev/pts), so that the tests that need one can say so and skip.
bool terminals_available();

// Runs each command on a pseudo-terminal of its own, all at once, in its
// directory; output post-processing is off, so the text is as written.
std::vector<captured_run> run_in_terminals(const std::vector<std::vector<std::string>>& commands,
                                           const std::vector<std::string>& directories);
