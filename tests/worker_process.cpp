#include "worker_process.h"
#include "child_process.h"

#include "checkpoint/checkpoint.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <ftw.h>
#include <mutex>
#include <gtest/gtest.h>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// Scratch directories go when the test program ends with every test passed;
// after a failure they stay, for a look at what the worker left. Only the
// process that made them removes them (a forked child may exit too). Tests
// make them from several threads at once: the list has a lock.
static std::vector<std::string>& scratch_directories() {
    static std::vector<std::string> made;
    return made;
}
static std::mutex& scratch_lock() {
    static std::mutex lock;
    return lock;
}
// Zero until the first directory is made, then set once, under the lock.
static pid_t scratch_owner = 0;

// Returning 0 lets the walk go on past an entry that could not be removed; another value would
// stop it.
static int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
    remove(path);
    return 0;
}

static void remove_scratch_directories() {
    // A forked child's copy of the lock may be held: it looks at nothing.
    if (getpid() != scratch_owner || std::getenv("QUORVEX_KEEP_SCRATCH")) return;
    std::lock_guard<std::mutex> hold(scratch_lock());
    if (!testing::UnitTest::GetInstance()->Passed()) return;
    // FTW_DEPTH hands over a directory after its contents, so it can be empty when remove reaches
    // it. FTW_PHYS keeps the walk from following symbolic links out of the tree.
    for (const std::string& directory : scratch_directories())
        nftw(directory.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string make_scratch_directory(const std::string& label) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/quorvex-" + label + ".XXXXXX";
    // mkdtemp replaces the six X in place, so it needs a writable, null-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
    std::lock_guard<std::mutex> hold(scratch_lock());
    if (scratch_owner == 0) {
        // All three outlive the handler: made before it is registered.
        testing::UnitTest::GetInstance();
        scratch_directories();
        scratch_owner = getpid();
        std::atexit(remove_scratch_directories);
    }
    if (getpid() == scratch_owner) scratch_directories().push_back(buffer.data());
    return buffer.data();
}

// QUORVEX_EMULATOR, when set, holds the words of a command that runs the
// binary, such as "qemu-aarch64 -L /usr/aarch64-linux-gnu" for a cross-built
// worker; the binary and its arguments follow them.
static std::vector<std::string> emulator_words() {
    std::vector<std::string> words;
    const char* emulator = std::getenv("QUORVEX_EMULATOR");
    std::istringstream in(emulator ? emulator : "");
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

int emulation_slowdown() { return emulator_words().empty() ? 1 : 10; }

std::vector<std::string> emulated_command(const std::vector<std::string>& command) {
    std::vector<std::string> words = emulator_words();
    words.insert(words.end(), command.begin(), command.end());
    return words;
}

pid_t start_worker(const std::string& directory, const std::vector<std::string>& arguments,
                   const std::string& program_path) {
    std::vector<std::string> command = {program_path.empty() ? std::string(QUORVEX_BINARY) : program_path};
    command.insert(command.end(), arguments.begin(), arguments.end());
    child_setup setup;
    setup.directory = directory;
    return start_child(emulated_command(command), setup);
}

void wait_worker(pid_t pid, worker_run& run) {
    const child_end end = wait_child(pid);
    run.status = end.status;
    run.signal = end.signal;
}

worker_run run_worker(const std::vector<std::string>& arguments, const std::string& label,
                      const std::string& program) {
    return run_workers({arguments}, label, program).front();
}

std::vector<worker_run> run_workers(const std::vector<std::vector<std::string>>& argument_lists,
                                    const std::string& label, const std::string& program) {
    std::vector<worker_run> runs(argument_lists.size());
    std::vector<pid_t> pids;
    for (size_t i = 0; i < argument_lists.size(); ++i) {
        runs[i].directory = make_scratch_directory(label);
        pids.push_back(start_worker(runs[i].directory, argument_lists[i], program));
    }
    for (size_t i = 0; i < pids.size(); ++i) wait_worker(pids[i], runs[i]);
    return runs;
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool file_exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string program_stderr(const std::string& directory) {
    static const std::regex library_line(R"(^\d\d:\d\d:\d\d \(\d+\): .*)");
    std::istringstream in(read_file(directory + "/stderr.txt"));
    std::string line, kept;
    // Each kept line gets a newline, so a last line without one compares equal to one that has it.
    while (std::getline(in, line))
        if (!std::regex_match(line, library_line)) kept += line + "\n";
    return kept;
}

std::string last_report(const std::string& result_text) {
    size_t at = result_text.rfind("<checksum>");
    return at == std::string::npos ? std::string() : result_text.substr(at);
}

// True when `pid` has the file `path` open.
static bool holds_open(pid_t pid, const std::string& path) {
    struct stat file;
    if (stat(path.c_str(), &file) != 0) return false;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* listing = opendir(fds.c_str());
    if (!listing) return false;
    bool found = false;
    // stat follows each descriptor's link to the open file, and device plus inode identify it
    // whatever name it was opened by. Names starting with a dot are the directory's own entries.
    while (dirent* entry = readdir(listing)) {
        struct stat target;
        if (entry->d_name[0] != '.' && stat((fds + "/" + entry->d_name).c_str(), &target) == 0 &&
            target.st_dev == file.st_dev && target.st_ino == file.st_ino)
            found = true;
    }
    closedir(listing);
    return found;
}

bool wait_for_loop(const std::string& directory, pid_t pid, double timeout) {
    static const std::string line_end = " set evaluations.<br>\n";
    const std::string path = directory + "/failed_sets.txt";
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    for (;;) {
        // When a directory is used again, the text may be left from an earlier run, so it counts
        // only once this process holds the file open.
        if (holds_open(pid, path)) {
            const std::string text = read_file(path);
            if (text.size() >= line_end.size() &&
                text.compare(text.size() - line_end.size(), line_end.size(), line_end) == 0)
                return true;
        }
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

checkpoint_contents parse_checkpoint_text(const std::string& text) {
    checkpoint_contents c;
    c.present = true;
    std::istringstream in(text);
    c.ok = parse_checkpoint(in, c.iteration, c.pass, c.fail, c.failed, c.checksum, c.lines);
    return c;
}

checkpoint_contents read_directory_checkpoint(const std::string& directory) {
    const std::string path = directory + "/kvt_checkpoint.txt";
    if (!file_exists(path)) return {};
    return parse_checkpoint_text(read_file(path));
}

uint64_t checkpoint_iteration(const std::string& directory) {
    // The first line only: watched often, the file may hold a long list.
    std::ifstream in(directory + "/kvt_checkpoint.txt");
    std::string key;
    uint64_t iteration = 0;
    in >> key >> iteration;
    return key == "iteration:" ? iteration : 0;
}

bool wait_for_checkpoint_past(const std::string& directory, pid_t pid, uint64_t iteration, double timeout) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    for (;;) {
        if (checkpoint_iteration(directory) > iteration) return true;
        // Ended, or a zombie: no checkpoint is coming.
        std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
        std::string pid_field, name, state;
        if (!(stat_file >> pid_field >> name >> state) || state == "Z" || state == "X") return false;
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

std::string kill_repeatedly(const std::string& directory, const std::vector<std::string>& unit, int kills,
                            uint32_t seed, uint32_t max_delay_us) {
    std::mt19937 random(seed);
    worker_run run;
    const double timeout = 120.0 * emulation_slowdown();
    for (int k = 0; k < kills; ++k) {
        const uint64_t before = checkpoint_iteration(directory);
        pid_t pid = start_worker(directory, unit);
        // Kills cycle through moments: one past a checkpoint this run wrote,
        // one anywhere in the loop, one past a checkpoint again, one from the
        // start. However slow the machine, every other run has saved progress
        // before it dies, so the resumes that follow are from a checkpoint.
        std::string missed;
        if (k % 2 == 0) {
            if (!wait_for_checkpoint_past(directory, pid, before, timeout)) missed = "a run wrote no checkpoint";
        } else if (k % 4 == 1) {
            if (!wait_for_loop(directory, pid, timeout)) missed = "a run did not begin its loop";
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % max_delay_us * emulation_slowdown()));
        kill_child(pid);
        wait_worker(pid, run);
        if (run.signal == 0 && run.status == 0 && k >= kills / 2) return "";  // the unit ended in this run
        if (!missed.empty()) return missed + " (kill " + std::to_string(k + 1) + ")";
        if (run.signal != SIGKILL)
            return "a run ended with status " + std::to_string(run.status) + " after " + std::to_string(k) + " kills";
    }
    return "";
}
