// Starting a program as a child process and waiting for it, for the tests
// and the benchmarks: one fork and exec, with the child's folder, standard
// streams and added environment set up between the two.
#pragma once

#include <csignal>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

struct child_setup {
    std::string directory;  // empty: the caller's
    // A stream given as a descriptor (>= 0) is duplicated onto it; else a
    // path opens for it (stdin read-only, the others truncated), "/dev/null"
    // included; else it is the caller's.
    int stdin_fd = -1, stdout_fd = -1, stderr_fd = -1;
    std::string stdin_path, stdout_path, stderr_path;
    std::vector<std::string> environment;  // "NAME=value", set over the caller's
    bool search_path = true;               // execvp: a bare name is looked up in PATH
    int directory_failure_status = 127;    // the child's status when it cannot enter the folder
};

struct child_end {
    bool reaped = false;  // the child was waited for and has ended
    int status = -1;      // exit status, -1 when ended by a signal
    int signal = 0;       // the signal that ended it, 0 when it exited
    rusage usage{};       // its resource use (CPU time, peak resident set)
};

// In a child already forked (by fork or forkpty): applies `setup` and execs
// `command`, the program and its arguments; exits 127 if it cannot.
[[noreturn]] void exec_child(const std::vector<std::string>& command, const child_setup& setup);

// Forks and execs `command`; throws when the fork fails.
pid_t start_child(const std::vector<std::string>& command, const child_setup& setup = {});

// Forks a child that runs `body` and exits with what it returns, standard
// output flushed first so that nothing buffered is written twice; -1 when
// the fork fails.
pid_t start_function_child(const std::function<int()>& body);

// Waits for the child to end, through interrupted waits.
child_end wait_child(pid_t pid);

// The child's end if it has ended, without waiting; `reaped` false otherwise.
child_end poll_child(pid_t pid);

// Sends the child `signal`, without waiting for it.
void kill_child(pid_t pid, int signal = SIGKILL);

// start_child then wait_child; `reaped` false when the fork failed.
child_end run_child_to_end(const std::vector<std::string>& command, const child_setup& setup = {});

// The program as named, its standard output and error thrown away: a run
// measured for its time or memory only.
child_setup quiet_child();
