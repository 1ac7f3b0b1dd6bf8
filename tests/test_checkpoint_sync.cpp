// Which checkpoints wait for the device, seen in the system calls of the
// built worker: every checkpoint is still written to a temporary file of its
// own and renamed, but only the first of a run, one whenever the last synced
// one is the client's checkpoint interval old, and the last before the
// report reach the device.
#include "client/boinc_client.h"
#include "driver/checkpoint_sync.h"
#include "worker_process.h"
#include "child_process.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace {

struct checkpoint_write {
    uint64_t iteration = 0;
    bool exclusive = false;  // created with O_EXCL and O_NOFOLLOW
    bool synced = false;     // fsync or fdatasync before the rename
    bool renamed = false;
    bool synced_in_place = false;  // synced later under its own name, before the report
    double opened_at = 0;    // seconds, as strace stamps the temporary file's creation
};

bool strace_available() { return std::system("strace -V >/dev/null 2>&1") == 0; }

// Runs the worker in `directory` under strace, its calls on checkpoint files
// written to `trace`. Only the main thread is traced: it alone writes files.
// Under an emulator the emulator's calls are traced, which carry out the
// worker's one for one.
std::vector<std::string> strace_words(const std::string& trace) {
    return {"strace", "-ttt", "-o", trace, "-s", "40", "-e",
            "trace=openat,write,fsync,fdatasync,rename,renameat,renameat2"};
}

// LeakSanitizer cannot stop a process that is already traced.
std::string options_without_leak_checks() {
    const char* asan = std::getenv("ASAN_OPTIONS");
    return std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0";
}

worker_run run_traced(const std::string& directory, const std::vector<std::string>& arguments,
                      const std::string& trace) {
    std::vector<std::string> words = strace_words(trace);
    std::vector<std::string> worker = {QUORVEX_BINARY};
    worker.insert(worker.end(), arguments.begin(), arguments.end());
    for (const std::string& w : emulated_command(worker)) words.push_back(w);
    child_setup setup;
    setup.directory = directory;
    setup.environment = {"ASAN_OPTIONS=" + options_without_leak_checks()};
    const pid_t pid = start_child(words, setup);
    worker_run run;
    run.directory = directory;
    wait_worker(pid, run);
    return run;
}

// The checkpoint writes of a trace, in order; `in_place_syncs` counts the
// syncs of the checkpoint under its own name.
std::vector<checkpoint_write> checkpoint_writes(const std::string& trace_text, size_t* in_place_syncs = nullptr) {
    static const std::regex open_call(R"re(^openat\(.*"([^"]*kvt_checkpoint\.txt\.tmp)", ([A-Z_|]+).*\) = (\d+))re");
    static const std::regex write_call(R"re(^write\((\d+), "iteration: (\d+)\\n)re");
    static const std::regex open_in_place(R"re(^openat\(.*"([^"]*kvt_checkpoint\.txt)", .*\) = (\d+))re");
    static const std::regex sync_call(R"re(^f(?:data)?sync\((\d+)\)\s+= 0)re");
    static const std::regex rename_call(R"re(^rename(?:at2?)?\(.*kvt_checkpoint\.txt\.tmp", .*kvt_checkpoint\.txt".* = 0)re");
    std::vector<checkpoint_write> writes;
    int fd = -1;           // of the checkpoint being written
    int in_place_fd = -1;  // of the last one opened under its own name
    std::istringstream in(trace_text);
    std::smatch match;
    for (std::string line; std::getline(in, line);) {
        const size_t space = line.find(' ');
        if (space == std::string::npos) continue;
        const double stamp = std::stod(line.substr(0, space));
        line.erase(0, space + 1);
        if (std::regex_search(line, match, open_call)) {
            checkpoint_write w;
            w.opened_at = stamp;
            const std::string flags = match[2];
            w.exclusive = flags.find("O_EXCL") != std::string::npos && flags.find("O_NOFOLLOW") != std::string::npos;
            writes.push_back(w);
            fd = std::stoi(match[3]);
            in_place_fd = -1;
        } else if (std::regex_search(line, match, open_in_place)) {
            in_place_fd = std::stoi(match[2]);
        } else if (in_place_fd >= 0 && std::regex_search(line, match, sync_call) &&
                   std::stoi(match[1]) == in_place_fd) {
            if (!writes.empty()) writes.back().synced_in_place = true;
            if (in_place_syncs) ++*in_place_syncs;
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

// The checkpoints due in the slice [start, start + count) resumed at
// `resumed_at`: after each failing set but the slice's last, and at each
// sixty-million step.
std::vector<uint64_t> due_checkpoints(const std::string& directory, uint64_t start, uint64_t count,
                                      uint64_t resumed_at) {
    std::set<uint64_t> due;
    for (uint64_t index : failing_indices(read_file(directory + "/failed_sets.txt")))
        if (index - start + 1 < count) due.insert(index - start + 1);
    for (uint64_t step = (resumed_at / 60000000 + 1) * 60000000; step < count; step += 60000000) due.insert(step);
    return std::vector<uint64_t>(due.begin(), due.end());
}

// What holds for the checkpoints of every run, whatever the interval: each
// one due is written in order into a file of its own and renamed; the first
// is synced, and so is the last before the report; between them, synced
// ones at least `interval` apart, so no more than the time from the first
// to the last allows (one more for a delay between the worker's reading of
// its clock and the first checkpoint's creation). Returns how many were
// synced between.
size_t check_sync_pace(const char* what, const std::vector<checkpoint_write>& writes,
                       const std::vector<uint64_t>& due, double interval) {
    std::vector<uint64_t> written;
    for (const checkpoint_write& w : writes) written.push_back(w.iteration);
    EXPECT_EQ(written, due) << what;
    if (writes.empty()) {
        ADD_FAILURE() << what << ": no checkpoint";
        return 0;
    }
    size_t between = 0;
    for (size_t k = 0; k < writes.size(); ++k) {
        const checkpoint_write& w = writes[k];
        EXPECT_TRUE(w.exclusive) << what << ": checkpoint " << w.iteration;
        EXPECT_TRUE(w.renamed) << what << ": checkpoint " << w.iteration;
        if (k + 1 < writes.size()) {
            EXPECT_FALSE(w.synced_in_place) << what << ": checkpoint " << w.iteration;
        }
        between += k > 0 && k + 1 < writes.size() && w.synced;
    }
    EXPECT_TRUE(writes.front().synced) << what << ": the first checkpoint of the run";
    EXPECT_TRUE(writes.back().synced || writes.back().synced_in_place) << what << ": the last checkpoint";
    const double span = writes.back().opened_at - writes.front().opened_at;
    EXPECT_LE(double(between), std::floor(span / interval) + 1)
        << what << ": " << between << " synced between the first and the last, " << span << " s apart";
    return between;
}

struct traced_unit {
    const char* what;
    std::vector<std::string> arguments;  // always a slice: M N start count
    std::string planted_checkpoint;      // "" for a fresh start
    bool ends_on_a_failing_set;          // whose checkpoint the one before replaces
};

TEST(CheckpointSync, StandaloneEveryCheckpointIsWrittenTheFirstAndLastSyncedOthersAtTheDefaultInterval) {
    ASSERT_TRUE(strace_available()) << "strace is missing: scripts/install-deps installs it";
    const traced_unit units[] = {
        // 3,694 failing sets in 20,000.
        {"failure-heavy slice", {"30", "10", "5000000", "20000"}, "", false},
        // The slice's last set, 5000025, fails right after 5000021 in the same
        // batch: no checkpoint follows it, so the one before must be synced.
        {"slice ending on a failing set", {"30", "10", "5000000", "26"}, "", true},
        // Resumed just short of the sixty-million step, failing sets on both sides.
        {"across the sixty-million step", {"40", "10", "0", "60001000"},
         "iteration: 59999000\npass: 59999000\nfail: 0\nchecksum: 0\nfailed_sets: 0\n\n", false},
    };
    for (const traced_unit& u : units) {
        const std::string slot = make_scratch_directory("synced");
        if (!u.planted_checkpoint.empty()) write_file(slot + "/kvt_checkpoint.txt", u.planted_checkpoint);
        const worker_run run = run_traced(slot, u.arguments, slot + "/trace.txt");
        ASSERT_EQ(run.status, 0) << u.what;
        const std::vector<checkpoint_write> writes = checkpoint_writes(read_file(slot + "/trace.txt"));
        const uint64_t start = std::stoull(u.arguments[2]), count = std::stoull(u.arguments[3]);
        const std::vector<uint64_t> due =
            due_checkpoints(slot, start, count, u.planted_checkpoint.empty() ? 0 : 59999000);
        const size_t between = check_sync_pace(u.what, writes, due, default_sync_seconds);
        ASSERT_FALSE(writes.empty()) << u.what;
        if (u.ends_on_a_failing_set) {
            EXPECT_TRUE(writes.back().synced) << u.what << ": synced before its rename";
        }
        size_t syncs = 0;
        for (const checkpoint_write& w : writes) syncs += w.synced || w.synced_in_place;
        std::printf("%s: %zu checkpoints, %zu synced (%zu between the first and the last)\n", u.what,
                    writes.size(), syncs, between);
        if (writes.size() > 1000) {
            EXPECT_LE(syncs * 8, writes.size()) << u.what << ": most checkpoints are left unsynced";
        }
    }
}

// Under the played client, a unit whose sets all pass, over sixteen
// sixty-million steps: with an interval longer than any run, only the first
// and the last reach the device; with a quarter of a second, some between,
// never more often than the interval. Its last batch writes no checkpoint,
// so the last one written is synced in place before the report.
TEST(CheckpointSync, PassingUnitSyncsAtTheClientsCheckpointInterval) {
    ASSERT_TRUE(strace_available()) << "strace is missing: scripts/install-deps installs it";
    const std::vector<std::string> passing_unit = {"64", "32", "458156035235647633", "960001000"};
    const struct {
        const char* what;
        double period;
    } intervals[] = {{"a day", 86400}, {"a quarter of a second", 0.25}};
    for (const auto& interval : intervals) {
        client_task task;
        task.slot = make_scratch_directory("paced");
        task.arguments = passing_unit;
        task.wrapper = strace_words(task.slot + "/trace.txt");
        task.environment = {"ASAN_OPTIONS=" + options_without_leak_checks()};
        write_init_data(task.slot, interval.period);
        start_task(task);
        const bool ended = serve_until_exit(task, 900);
        if (!ended) kill_task(task);
        ASSERT_TRUE(ended) << interval.what;
        ASSERT_EQ(task.status, 0) << interval.what;
        const std::vector<checkpoint_write> writes = checkpoint_writes(read_file(task.slot + "/trace.txt"));
        const std::vector<uint64_t> due = due_checkpoints(task.slot, 458156035235647633u, 960001000, 0);
        ASSERT_EQ(due.size(), 16u);
        const size_t between = check_sync_pace(interval.what, writes, due, interval.period);
        ASSERT_FALSE(writes.empty());
        if (interval.period > 3600) {
            EXPECT_EQ(between, 0u) << interval.what;
            EXPECT_FALSE(writes.back().synced) << interval.what << ": left to the sync before the report";
            EXPECT_TRUE(writes.back().synced_in_place) << interval.what;
        } else {
            EXPECT_GE(between, 1u) << interval.what;
        }
        std::printf("interval of %s: %zu checkpoints, %zu synced between the first and the last, %.2f s apart\n",
                    interval.what, writes.size(), between, writes.back().opened_at - writes.front().opened_at);
    }
}

// Resumed on a checkpoint that a quit may have left unsynced, a slice that
// writes none of its own still syncs it before the report.
TEST(CheckpointSync, AResumedRunThatWritesNoCheckpointSyncsTheOneItResumedFrom) {
    ASSERT_TRUE(strace_available()) << "strace is missing: scripts/install-deps installs it";
    const std::string slot = make_scratch_directory("resumed");
    write_file(slot + "/kvt_checkpoint.txt", "iteration: 1000\npass: 1000\nfail: 0\nchecksum: 0\nfailed_sets: 0\n\n");
    const worker_run run = run_traced(slot, {"64", "32", "458156035235647633", "2000"}, slot + "/trace.txt");
    ASSERT_EQ(run.status, 0);
    size_t in_place_syncs = 0;
    EXPECT_TRUE(checkpoint_writes(read_file(slot + "/trace.txt"), &in_place_syncs).empty());
    EXPECT_EQ(in_place_syncs, 1u);
}

TEST(CheckpointSync, AClientPeriodThatIsNoIntervalGivesTheDefault) {
    const struct {
        double period, interval;
    } cases[] = {{0, default_sync_seconds},        {-5, default_sync_seconds},
                 {std::nan(""), default_sync_seconds}, {INFINITY, default_sync_seconds},
                 {0.1, 0.1},                       {600, 600}};
    for (const auto& c : cases) EXPECT_EQ(sync_interval_for(c.period), c.interval) << c.period;
}

}  // namespace
