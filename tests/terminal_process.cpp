/*
 * Forks programs, collects what they write until the end of their output, then reaps them.
 * run_captured uses pipes and run_in_terminals a pseudo-terminal for each command; in both the
 * child goes to exec_in and the parent to drain, then wait_status. Reading comes before waiting
 * because a child blocks once a pipe or terminal buffer is full, and a parent waiting for its exit
 * would hang with it.
 */
#include "terminal_process.h"
#include "worker_process.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Runs in the forked child and does not return: _exit(127) ends it without the exit handlers
// copied from the parent.
[[noreturn]] void exec_in(const std::string& directory, const std::vector<std::string>& command) {
    if (chdir(directory.c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    std::vector<std::string> copies = emulated_command(command);
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

int wait_status(pid_t pid) {
    int raw = 0;
    while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Reads every descriptor to its end (or, for a terminal, to EIO).
void drain(std::vector<int> fds, std::vector<std::string*> into) {
    std::vector<bool> open(fds.size(), true);
    size_t left = fds.size();
    while (left > 0) {
        std::vector<pollfd> polled;
        // `which` leads from a place in `polled` back to `fds`: with descriptor 0 of two closed,
        // polled[0] is fds[1] and which[0] is 1.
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
            // A hangup arrives as POLLHUP without being asked for, so any event leads to a read,
            // which then sees the end.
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
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        if (stdout_file.empty()) {
            dup2(out_pipe[1], 1);
        } else {
            // Opened before exec_in changes directory, so a relative path is taken from the
            // caller's directory.
            int file = open(stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (file < 0) _exit(127);
            dup2(file, 1);
        }
        dup2(err_pipe[1], 2);
        close(out_pipe[0]);
        close(err_pipe[0]);
        exec_in(directory, command);
    }
    // While the parent held a write end open, the pipe would have no end and drain would not
    // return.
    close(out_pipe[1]);
    close(err_pipe[1]);
    captured_run run;
    drain({out_pipe[0], err_pipe[0]}, {&run.out, &run.err});
    run.status = wait_status(pid);
    return run;
}

std::vector<captured_run> run_in_terminals(const std::vector<std::vector<std::string>>& commands,
                                           const std::vector<std::string>& directories) {
    // Sized at once, since `into` keeps pointers to its elements and growth would move them.
    std::vector<captured_run> runs(commands.size());
    std::vector<int> masters;
    std::vector<pid_t> pids;
    std::vector<std::string*> into;
    for (size_t i = 0; i < commands.size(); ++i) {
        int master = -1;
        pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
        if (pid < 0) throw std::runtime_error("forkpty failed");
        if (pid == 0) {
            termios settings;
            // Set in the child before exec, so even the first output is unprocessed.
            if (tcgetattr(STDOUT_FILENO, &settings) == 0) {
                settings.c_oflag &= ~tcflag_t(OPOST);  // no "\n" to "\r\n"
                settings.c_lflag &= ~tcflag_t(ECHO);
                tcsetattr(STDOUT_FILENO, TCSANOW, &settings);
            }
            exec_in(directories[i], commands[i]);
        }
        masters.push_back(master);
        pids.push_back(pid);
        into.push_back(&runs[i].out);
    }
    drain(masters, into);
    for (size_t i = 0; i < pids.size(); ++i) runs[i].status = wait_status(pids[i]);
    return runs;
}
