/*
 * Prints the line before calling boinc_finish, which normally ends the process, so nothing later
 * could report it.
 */
#include "process/fatal.h"

#include <boinc/boinc_api.h>

#include <cstdlib>
#include <iostream>

void error_line(const std::string& line) { std::cerr << line << std::endl; }

void fatal_error(const std::string& line) {
    error_line(line);
    boinc_finish(1);
    std::exit(1);
}

void out_of_memory() { fatal_error("Error out of memory. Quitting."); }
