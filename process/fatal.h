// The ending of the run on an error and its diagnostic lines, shared by the
// driver and the checkpoint reader.
#pragma once

#include <string>

// Writes one line on standard error and ends the run with status 1 through
// boinc_finish (a plain exit follows should that call return).
[[noreturn]] void fatal_error(const std::string& line);

// Writes one line on standard error, flushed.
void error_line(const std::string& line);

// "Error out of memory. Quitting.", fatal.
[[noreturn]] void out_of_memory();
