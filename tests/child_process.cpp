/*
 * Forks children, sets up their folder, streams and environment before the exec, and reports how
 * they ended. The setup happens in exec_child, on the child's side of the fork, where a failed
 * open, chdir or exec ends the process with _exit, so the child does not run on in the caller's
 * code. Blocking and polling waits share one helper that turns the raw wait status into a
 * child_end.
 */
#include "child_process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Puts a descriptor, or the file at a path, on the stream `target`.
void redirect(int target, int fd, const std::string& path, int flags) {
    if (fd >= 0) {
        if (fd != target) dup2(fd, target);
        return;
    }
    if (path.empty()) return;
    const int opened = open(path.c_str(), flags, 0644);
    if (opened < 0) _exit(127);
    // open takes the lowest free number, so it can return the target itself when that stream was
    // closed; closing it then would undo the redirection.
    if (opened != target) {
        dup2(opened, target);
        close(opened);
    }
}

child_end reap(pid_t pid, bool block) {
    child_end end;
    int raw = 0;
    pid_t got;
    do {
        got = wait4(pid, &raw, block ? 0 : WNOHANG, &end.usage);
    } while (got < 0 && errno == EINTR);
    // With WNOHANG a child still running gives 0, and a failed wait gives -1; both leave `reaped`
    // false.
    if (got != pid) return end;
    end.reaped = true;
    if (WIFEXITED(raw)) {
        end.status = WEXITSTATUS(raw);
    } else {
        end.status = -1;
        end.signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
    }
    return end;
}

}  // namespace

void exec_child(const std::vector<std::string>& command, const child_setup& setup) {
    std::vector<std::string> copies = command;
    std::vector<char*> argv;
    for (auto& word : copies) argv.push_back(word.data());
    argv.push_back(nullptr);
    // The streams come before chdir, so relative stream paths start from the caller's folder,
    // while a relative program path is resolved in the child's new one.
    redirect(STDIN_FILENO, setup.stdin_fd, setup.stdin_path, O_RDONLY);
    redirect(STDOUT_FILENO, setup.stdout_fd, setup.stdout_path, O_WRONLY | O_CREAT | O_TRUNC);
    redirect(STDERR_FILENO, setup.stderr_fd, setup.stderr_path, O_WRONLY | O_CREAT | O_TRUNC);
    if (!setup.directory.empty() && chdir(setup.directory.c_str()) != 0) _exit(setup.directory_failure_status);
    // putenv keeps the string: the copies live until the exec.
    std::vector<std::string> settings = setup.environment;
    for (std::string& setting : settings) putenv(setting.data());
    if (argv[0]) {
        if (setup.search_path) execvp(argv[0], argv.data());
        else execv(argv[0], argv.data());
    }
    _exit(127);
}

pid_t start_child(const std::vector<std::string>& command, const child_setup& setup) {
    const pid_t pid = fork();
    if (pid == 0) exec_child(command, setup);
    if (pid < 0) throw std::runtime_error("fork failed");
    return pid;
}

pid_t start_function_child(const std::function<int()>& body) {
    std::fflush(stdout);
    const pid_t pid = fork();
    // _exit skips the stdio flush, so whatever `body` leaves buffered is lost.
    if (pid == 0) _exit(body());
    return pid;
}

child_end wait_child(pid_t pid) { return reap(pid, true); }

child_end poll_child(pid_t pid) { return reap(pid, false); }

void kill_child(pid_t pid, int signal) { kill(pid, signal); }

child_end run_child_to_end(const std::vector<std::string>& command, const child_setup& setup) {
    const pid_t pid = fork();
    if (pid == 0) exec_child(command, setup);
    if (pid < 0) return child_end{};
    return wait_child(pid);
}

child_setup quiet_child() {
    child_setup setup;
    setup.stdout_path = setup.stderr_path = "/dev/null";
    setup.search_path = false;
    return setup;
}
