// Which checkpoints wait for the device, seen in the system calls of the
// built worker: every checkpoint is still written to a temporary file of its
// own and renamed, but only the last one of a batch of failing sets, and
// every one at the sixty-million step, is synced before its rename.
#include "sets/engine.h"
#include "worker_process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct checkpoint_write {
    uint64_t iteration = 0;
    bool exclusive = false;  // created with O_EXCL and O_NOFOLLOW
    bool synced = false;     // fsync or fdatasync before the rename
    bool renamed = false;
};

bool strace_available() { return std::system("strace -V >/dev/null 2>&1") == 0; }

// Runs the worker in `directory` under strace, its calls on checkpoint files
// written to `trace`. Only the main thread is traced: it alone writes files.
// Under an emulator the emulator's calls are traced, which carry out the
// worker's one for one.
worker_run run_traced(const std::string& directory, const std::vector<std::string>& arguments,
                      const std::string& trace) {
    std::vector<std::string> words = {"strace", "-o", trace, "-s", "40", "-e",
                                      "trace=openat,write,fsync,fdatasync,rename,renameat,renameat2"};
    std::vector<std::string> worker = {QUORVEX_BINARY};
    worker.insert(worker.end(), arguments.begin(), arguments.end());
    for (const std::string& w : emulated_command(worker)) words.push_back(w);
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // LeakSanitizer cannot stop a process that is already traced.
        const char* asan = std::getenv("ASAN_OPTIONS");
        std::string options = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0";
        setenv("ASAN_OPTIONS", options.c_str(), 1);
        if (chdir(directory.c_str()) != 0) _exit(127);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (pid < 0) throw std::runtime_error("fork failed");
    worker_run run;
    run.directory = directory;
    wait_worker(pid, run);
    return run;
}

// The checkpoint writes of a trace, in order.
std::vector<checkpoint_write> checkpoint_writes(const std::string& trace_text) {
    static const std::regex open_call(R"re(^openat\(.*"([^"]*kvt_checkpoint\.txt\.tmp)", ([A-Z_|]+).*\) = (\d+))re");
    static const std::regex write_call(R"re(^write\((\d+), "iteration: (\d+)\\n)re");
    static const std::regex sync_call(R"re(^f(?:data)?sync\((\d+)\)\s+= 0)re");
    static const std::regex rename_call(R"re(^rename(?:at2?)?\(.*kvt_checkpoint\.txt\.tmp", .*kvt_checkpoint\.txt".* = 0)re");
    std::vector<checkpoint_write> writes;
    int fd = -1;  // of the checkpoint being written
    std::istringstream in(trace_text);
    std::smatch match;
    for (std::string line; std::getline(in, line);) {
        if (std::regex_search(line, match, open_call)) {
            checkpoint_write w;
            const std::string flags = match[2];
            w.exclusive = flags.find("O_EXCL") != std::string::npos && flags.find("O_NOFOLLOW") != std::string::npos;
            writes.push_back(w);
            fd = std::stoi(match[3]);
        } else if (fd >= 0 && std::regex_search(line, match, write_call) && std::stoi(match[1]) == fd) {
            writes.back().iteration = std::stoull(match[2]);
        } else if (fd >= 0 && std::regex_search(line, match, sync_call) && std::stoi(match[1]) == fd) {
            writes.back().synced = true;
        } else if (fd >= 0 && std::regex_search(line, rename_call)) {
            writes.back().renamed = true;
            fd = -1;
        }
    }
    return writes;
}

std::vector<uint64_t> failing_indices(const std::string& result_text) {
    const std::string report = last_report(result_text);
    const size_t from = report.find("<failed_subsets>") + std::string("<failed_subsets>").size();
    std::istringstream in(report.substr(from, report.find("</failed_subsets>") - from));
    std::vector<uint64_t> indices;
    for (uint64_t index; in >> index;) indices.push_back(index);
    return indices;
}

struct traced_unit {
    const char* what;
    std::vector<std::string> arguments;  // always a slice: M N start count
    std::string planted_checkpoint;      // "" for a fresh start
};

TEST(CheckpointSync, OnlyEachBatchsLastCheckpointAndTheSixtyMillionStepWaitForTheDevice) {
    ASSERT_TRUE(strace_available()) << "strace is missing: scripts/install-deps installs it";
    const traced_unit units[] = {
        // 3,694 failing sets in 20,000.
        {"failure-heavy slice", {"30", "10", "5000000", "20000"}, ""},
        // The slice's last set, 5000025, fails right after 5000021 in the same
        // batch: no checkpoint follows it, so the one before must be synced.
        {"slice ending on a failing set", {"30", "10", "5000000", "26"}, ""},
        // Resumed just short of the sixty-million step, failing sets on both sides.
        {"across the sixty-million step", {"40", "10", "0", "60001000"},
         "iteration: 59999000\npass: 59999000\nfail: 0\nchecksum: 0\nfailed_sets: 0\n\n"},
    };
    for (const traced_unit& u : units) {
        const std::string slot = make_scratch_directory("synced");
        if (!u.planted_checkpoint.empty()) write_file(slot + "/kvt_checkpoint.txt", u.planted_checkpoint);
        const worker_run run = run_traced(slot, u.arguments, slot + "/trace.txt");
        ASSERT_EQ(run.status, 0) << u.what;
        const std::vector<checkpoint_write> writes = checkpoint_writes(read_file(slot + "/trace.txt"));

        // The same checkpoints as ever: after each failing set but the slice's
        // last, and at each sixty-million step.
        const uint64_t start = std::stoull(u.arguments[2]), count = std::stoull(u.arguments[3]);
        const uint64_t resumed_at = u.planted_checkpoint.empty() ? 0 : 59999000;
        std::set<uint64_t> due;
        for (uint64_t index : failing_indices(read_file(slot + "/failed_sets.txt")))
            if (index - start + 1 < count) due.insert(index - start + 1);
        for (uint64_t step = (resumed_at / 60000000 + 1) * 60000000; step < count; step += 60000000) due.insert(step);
        std::vector<uint64_t> written;
        for (const checkpoint_write& w : writes) written.push_back(w.iteration);
        ASSERT_EQ(written, std::vector<uint64_t>(due.begin(), due.end())) << u.what;

        size_t syncs = 0, unsynced_in_a_row = 0, longest_unsynced = 0;
        for (const checkpoint_write& w : writes) {
            EXPECT_TRUE(w.exclusive) << u.what << ": checkpoint " << w.iteration;
            EXPECT_TRUE(w.renamed) << u.what << ": checkpoint " << w.iteration;
            if (w.iteration % 60000000 == 0) {
                EXPECT_TRUE(w.synced) << u.what << ": checkpoint " << w.iteration;
            }
            syncs += w.synced;
            unsynced_in_a_row = w.synced ? 0 : unsynced_in_a_row + 1;
            longest_unsynced = std::max(longest_unsynced, unsynced_in_a_row);
        }
        // A run never ends on a checkpoint that has not reached the device,
        // and one batch's checkpoints end with a synced one.
        ASSERT_FALSE(writes.empty()) << u.what;
        EXPECT_TRUE(writes.back().synced) << u.what;
        EXPECT_LT(longest_unsynced, batch_failure_capacity) << u.what;
        std::printf("%s: %zu checkpoints, %zu synced\n", u.what, writes.size(), syncs);
        if (writes.size() > 1000) {
            EXPECT_LE(syncs * 8, writes.size()) << u.what << ": most checkpoints are left unsynced";
        }
    }
}

}  // namespace
