// The built quorvex-tool, run as an operator would, and result files of the
// real worker for its commands to read.
#pragma once

#include "terminal_process.h"

#include <string>
#include <vector>

// A directory where a result file is expected; it may exist already.
void make_directory(const std::string& path);

// The built tool, run in `directory`.
captured_run tool(const std::vector<std::string>& arguments, const std::string& directory = ".");

// Result files of the real worker, made once per test program, in parallel:
// the full run of 10 4, the family in uneven units, a run resumed from a
// checkpoint written after set 40, and one resumed so after its first start
// left its evaluation line cut ("perfo"); the family 12 7 in units of 100,
// and its unit 0 resumed.
struct real_results {
    std::string directory;  // copies under short names, where the tool runs
};

const real_results& real();

// NAME in the directory of the real results.
std::string in_results(const std::string& name);
