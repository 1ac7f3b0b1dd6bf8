/*
 * Runs child programs and collects what they write, either through two pipes or on one
 * pseudo-terminal per command. Both ways start the children first, then read all their output in
 * one poll loop, and only then wait for their exit. That order matters: a child blocked on a full
 * pipe or terminal would not exit while nobody reads.
 */
#include "terminal_process.h"
#include "worker_process.h"
#include "child_process.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace {

int wait_status(pid_t pid) { return wait_child(pid).status; }

// Reads every descriptor to its end (or, for a terminal, to EIO).
void drain(std::vector<int> fds, std::vector<std::string*> into) {
    // A closed descriptor stays in `fds` but is skipped through this flag, so index i keeps
    // matching `into[i]`.
    std::vector<bool> open(fds.size(), true);
    size_t left = fds.size();
    while (left > 0) {
        std::vector<pollfd> polled;
        std::vector<size_t> which;
        for (size_t i = 0; i < fds.size(); ++i)
            if (open[i]) {
                polled.push_back({fds[i], POLLIN, 0});
                which.push_back(i);
            }
        if (poll(polled.data(), polled.size(), -1) < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("poll failed");
        }
        for (size_t k = 0; k < polled.size(); ++k) {
            // Any event leads to a read, not just POLLIN: a hang-up without data must reach the
            // read that returns 0 or an error, or the loop would never finish.
            if (polled[k].revents == 0) continue;
            size_t i = which[k];
            char buffer[4096];
            ssize_t got = read(fds[i], buffer, sizeof buffer);
            if (got > 0) {
                into[i]->append(buffer, size_t(got));
            } else if (got == 0 || errno != EINTR) {
                open[i] = false;
                close(fds[i]);
                --left;
            }
        }
    }
}

}  // namespace

bool terminals_available() {
    int master, slave;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return false;
    close(master);
    close(slave);
    return true;
}

captured_run run_captured(const std::vector<std::string>& command, const std::string& directory,
                          const std::string& stdout_file) {
    // Close-on-exec: the child keeps only the ends put on its streams.
    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    child_setup setup;
    setup.directory = directory;
    setup.stdin_path = "/dev/null";
    if (stdout_file.empty()) setup.stdout_fd = out_pipe[1];
    else setup.stdout_path = stdout_file;
    setup.stderr_fd = err_pipe[1];
    const pid_t pid = start_child(emulated_command(command), setup);
    // The parent's write ends must go before draining, since a pipe reports its end only when no
    // writer is left. With a `stdout_file`, this was the last writer, so `run.out` stays empty.
    close(out_pipe[1]);
    close(err_pipe[1]);
    captured_run run;
    drain({out_pipe[0], err_pipe[0]}, {&run.out, &run.err});
    run.status = wait_status(pid);
    return run;
}

std::vector<captured_run> run_in_terminals(const std::vector<std::vector<std::string>>& commands,
                                           const std::vector<std::string>& directories) {
    // Sized once up front, because `into` keeps pointers to the `out` strings inside it.
    std::vector<captured_run> runs(commands.size());
    std::vector<int> masters;
    std::vector<pid_t> pids;
    std::vector<std::string*> into;
    for (size_t i = 0; i < commands.size(); ++i) {
        int master = -1;
        pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
        if (pid < 0) throw std::runtime_error("forkpty failed");
        if (pid == 0) {
            // Set in the child before the program starts, so that its very first output is already
            // unprocessed.
            termios settings;
            if (tcgetattr(STDOUT_FILENO, &settings) == 0) {
                settings.c_oflag &= ~tcflag_t(OPOST);  // no "\n" to "\r\n"
                settings.c_lflag &= ~tcflag_t(ECHO);
                tcsetattr(STDOUT_FILENO, TCSANOW, &settings);
            }
            child_setup setup;
            setup.directory = directories[i];
            exec_child(emulated_command(commands[i]), setup);
        }
        masters.push_back(master);
        pids.push_back(pid);
        into.push_back(&runs[i].out);
    }
    drain(masters, into);
    for (size_t i = 0; i < pids.size(); ++i) runs[i].status = wait_status(pids[i]);
    return runs;
}
