// One program run to its end, quietly, with its wall time and peak memory:
// what the tool's benchmarks print.
#pragma once

#include "tests/child_process.h"

#include <chrono>
#include <string>
#include <vector>

struct measured {
    int status = -1;  // -1 when the run could not be reaped
    double seconds = 0, peak_mb = 0;
};

inline measured run_measured(const std::string& program, const std::vector<std::string>& arguments) {
    measured result;
    auto began = std::chrono::steady_clock::now();
    std::vector<std::string> command = {program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const child_end child = run_child_to_end(command, quiet_child());
    if (!child.reaped) return result;
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    result.status = child.status;
    result.peak_mb = double(child.usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
    return result;
}
