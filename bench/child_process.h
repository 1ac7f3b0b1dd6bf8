// One program run as a child, for the benchmarks that measure whole
// processes: its exit status and wait4's resource use (CPU time, peak
// resident set) come back to the caller.
#pragma once

#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

struct child_run {
    bool ran = false;  // forked and reaped
    int status = -1;   // exit status, -1 when ended by a signal
    rusage usage{};
};

// Runs `program` with `arguments`, in `directory` when it is not null, its
// standard output and error thrown away when `quiet`.
inline child_run run_child(const std::string& program, const std::vector<std::string>& arguments,
                           const char* directory, bool quiet) {
    child_run result;
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<std::string> copies = arguments;
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (auto& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (directory && chdir(directory) != 0) _exit(127);
        if (quiet) {
            int null = open("/dev/null", O_WRONLY);
            if (null >= 0) {
                dup2(null, STDOUT_FILENO);
                dup2(null, STDERR_FILENO);
            }
        }
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || wait4(pid, &status, 0, &result.usage) != pid) return result;
    result.ran = true;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}
