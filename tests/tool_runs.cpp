/*
 * Runs the built tool for the tests and prepares the result files its commands read. The first
 * call of real() starts the worker on a dozen units at once, three of them resumed from
 * checkpoints computed here with the reference engine, and copies the results into one directory
 * under short names. Cut and repeated reports are then made by slicing those texts. Later calls
 * return the same directory, so tests share its files and should add new names rather than change
 * existing ones.
 */
#include "tool_runs.h"

#include "result_texts.h"
#include "worker_process.h"

#include "checkpoint/checkpoint.h"
#include "sets/engine.h"
#include "sets/enumeration.h"
#include "sets/sum_bitmap.h"

#include <stdexcept>

#include <sys/stat.h>

void make_directory(const std::string& path) { mkdir(path.c_str(), 0755); }

captured_run tool(const std::vector<std::string>& arguments, const std::string& directory) {
    std::vector<std::string> command = {QUORVEX_TOOL_BINARY};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return run_captured(command, directory);
}

namespace {

// The state after the first `count` sets of the family, as a checkpoint holds it.
std::string checkpoint_after(uint64_t count, uint32_t m = 10, uint32_t n = 4) {
    std::vector<uint32_t> storage;
    // The engine works through the globals max_sums_length and sums, which must be set before a
    // batch is evaluated. Sizing by the largest total of the family lets one buffer serve all its
    // sets.
    max_sums_length = sums_length_for_total(largest_total(m, n));
    storage.assign(max_sums_length + 4, 0);
    sums = storage.data();
    std::vector<uint32_t> set(n + 4, 0);
    generate_ith_subset(0, set.data(), n, m);
    uint32_t fold = 0;
    uint64_t done = 0, pass = 0, fail = 0;
    std::vector<uint64_t> failed;
    while (done < count) {
        batch_result b = evaluate_batch_reference(set.data(), n, m, count - done, &fold);
        done += b.evaluated;
        // Only the last set of a batch can have failed, so the others count as passes. If the
        // first batch of 10 4 runs to set 17, it adds 17 passes and one failure, and done - 1
        // gives the index 17.
        pass += b.evaluated - (b.last_failed ? 1 : 0);
        if (b.last_failed) {
            ++fail;
            failed.push_back(done - 1);
        }
    }
    // The buffer is local, so the global pointer must not outlive it.
    sums = nullptr;
    return checkpoint_text(done, pass, fail, failed, fold);
}

}  // namespace

const real_results& real() {
    static real_results results = [] {
        real_results r;
        r.directory = make_scratch_directory("tool-results");
        // Entries pair with names by position, and the prepared directories 4, 5 and 11 below are
        // positions too: a run inserted earlier shifts them. The units of 10 4 add up to 30 + 10 +
        // 44 = 84 sets, those of 12 7 to 4 * 100 + 62 = 462.
        const std::vector<std::vector<std::string>> runs = {
            {"10", "4"}, {"10", "4", "0", "30"}, {"10", "4", "30", "10"}, {"10", "4", "40", "44"}, {"10", "4"},
            {"10", "4"}, {"12", "7", "0", "100"}, {"12", "7", "100", "100"}, {"12", "7", "200", "100"},
            {"12", "7", "300", "100"}, {"12", "7", "400", "62"}, {"12", "7", "0", "100"}};
        const std::vector<std::string> names = {"full.txt", "u0.txt",     "u30.txt",    "u40.txt",
                                                "resumed.txt", "torn.txt", "s0.txt",     "s100.txt",
                                                "s200.txt",  "s300.txt",   "s400.txt",   "s0-resumed.txt"};
        std::vector<std::string> directories;
        std::vector<pid_t> pids;
        for (size_t i = 0; i < runs.size(); ++i) directories.push_back(make_scratch_directory("tool-unit"));
        // Checkpoints and begun result files must be in place before the workers start. 41 sets
        // done means sets 0 to 40, so the run goes on at 41.
        write_file(directories[4] + "/kvt_checkpoint.txt", checkpoint_after(41));
        write_file(directories[4] + "/failed_sets.txt",
                   "max_set_value: 10, subset_size: 4\nperforming 84 set evaluations.<br>\n");
        write_file(directories[5] + "/kvt_checkpoint.txt", checkpoint_after(41));
        write_file(directories[5] + "/failed_sets.txt", "max_set_value: 10, subset_size: 4\nperfo");
        write_file(directories[11] + "/kvt_checkpoint.txt", checkpoint_after(50, 12, 7));
        write_file(directories[11] + "/failed_sets.txt",
                   "max_set_value: 12, subset_size: 7\nperforming 100 set evaluations.<br>\n");
        for (size_t i = 0; i < runs.size(); ++i) pids.push_back(start_worker(directories[i], runs[i]));
        for (size_t i = 0; i < runs.size(); ++i) {
            worker_run run;
            wait_worker(pids[i], run);
            if (run.status != 0) throw std::runtime_error("the worker failed for " + names[i]);
            write_file(r.directory + "/" + names[i], read_file(directories[i] + "/failed_sets.txt"));
        }
        // A kill inside the report of u30, then a restart.
        std::string u30 = read_file(r.directory + "/u30.txt");
        size_t report = u30.find("<checksum>");
        write_file(r.directory + "/partial.txt",
                   partial_then_complete(u30.substr(0, u30.find("performing")),
                                         u30.substr(u30.find("performing"), report - u30.find("performing")),
                                         u30.substr(report)));
        // Cutting before " 35" leaves the list of failing sets ending after 31.
        write_file(r.directory + "/truncated.txt", u30.substr(0, u30.find(" 35")));
        std::string full = read_file(r.directory + "/full.txt");
        size_t full_report = full.find("<checksum>");
        write_file(r.directory + "/full-partial.txt",
                   partial_then_complete(full.substr(0, full.find("performing")),
                                         full.substr(full.find("performing"), full_report - full.find("performing")),
                                         full.substr(full_report)));
        return r;
    }();
    return results;
}

// The first use runs the workers, through real().
std::string in_results(const std::string& name) { return real().directory + "/" + name; }
