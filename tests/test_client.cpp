// The worker under a played BOINC client: what the client sees on the status
// channel, and what survives <quit/>, <suspend/>/<resume/> and SIGKILL at
// chosen or random moments followed by restarts in the same slot.
#include "checkpoint/checkpoint.h"
#include "client/boinc_client.h"
#include "worker_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace {

// 736 failing sets spread over 3,000,000: a checkpoint every few thousand
// sets, a few seconds in all.
const std::vector<std::string> spread_unit = {"30", "12", "0", "3000000"};
// 170 failing sets in 20,000,000: seconds of work, nearly all evaluation, so
// that even a fast machine is still busy after the first status messages.
const std::vector<std::string> sparse_unit = {"32", "14", "0", "20000000"};
// 2035 failing sets in 20,000: most of the run is spent writing checkpoints
// whose list grows to 2035 indices.
const std::vector<std::string> failing_unit = {"30", "10", "9000000", "20000"};
// 20,000,000 passing sets but one, index 20058299, 12,058,300 sets in.
const std::vector<std::string> one_failure_unit = {"30", "16", "8000000", "20000000"};

client_task new_task(const std::vector<std::string>& arguments, const std::string& label) {
    client_task task;
    task.slot = make_scratch_directory(label);
    task.arguments = arguments;
    write_init_data(task.slot);
    return task;
}

// The report lines of an uninterrupted standalone run, computed in the background.
std::shared_future<std::string> reference_report(const std::vector<std::string>& arguments) {
    return std::async(std::launch::async, [arguments] {
               worker_run run = run_worker(arguments, "reference");
               return run.status == 0 ? last_report(read_file(run.directory + "/failed_sets.txt")) : std::string();
           })
        .share();
}

std::vector<uint64_t> failing_indices(const std::string& report) {
    size_t from = report.find("<failed_subsets>") + 16;
    std::istringstream in(report.substr(from, report.find("</failed_subsets>") - from));
    std::vector<uint64_t> indices;
    for (uint64_t i; in >> i;) indices.push_back(i);
    return indices;
}

// The iterations after which the loop reports progress: after each failing
// set and at every millionth set. The slice's last set reports nothing.
std::vector<uint64_t> cadence_points(const std::vector<uint64_t>& failing, uint64_t start, uint64_t count) {
    std::vector<uint64_t> points;
    for (uint64_t index : failing) points.push_back(index - start + 1);
    for (uint64_t k = 1000000; k < count; k += 1000000) points.push_back(k);
    std::sort(points.begin(), points.end());
    points.erase(std::remove(points.begin(), points.end(), count), points.end());
    return points;
}

// A fraction as the library prints it (%e) names a cadence point k / count.
bool is_cadence_fraction(double fraction, const std::vector<uint64_t>& points, double count) {
    const double slack = 1e-6 * fraction * count + 1;
    auto at = std::lower_bound(points.begin(), points.end(), uint64_t(std::max(0.0, fraction * count - slack)));
    for (; at != points.end() && double(*at) <= fraction * count + slack; ++at)
        if (std::fabs(double(*at) / count - fraction) <= 1e-6 * fraction) return true;
    return false;
}

// Fractions the worker itself reported: boinc_finish adds a last message with 1.
std::vector<double> loop_fractions(const client_task& task) {
    std::vector<double> fractions;
    for (size_t i = 0; i < task.statuses.size(); ++i) {
        double f = task.statuses[i].fraction_done;
        bool finish_message = task.exited && task.status == 0 && i + 1 == task.statuses.size() && f == 1;
        if (f >= 0 && !finish_message) fractions.push_back(f);
    }
    return fractions;
}

struct checkpoint_state {
    bool present = false, ok = false;
    uint64_t iteration = 0, pass = 0, fail = 0;
    uint32_t checksum = 0;
    std::vector<uint64_t> failed;
    std::vector<std::string> lines;
};

checkpoint_state read_slot_checkpoint(const std::string& slot) {
    checkpoint_state c;
    std::ifstream in(slot + "/kvt_checkpoint.txt");
    c.present = in.is_open();
    if (c.present) c.ok = parse_checkpoint(in, c.iteration, c.pass, c.fail, c.failed, c.checksum, c.lines);
    return c;
}

size_t count_of(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

bool is_nondecreasing(const std::vector<double>& values) { return std::is_sorted(values.begin(), values.end()); }

TEST(Client, FractionsRiseByTheCadenceAndContinueFromTheCheckpointAfterARestart) {
    auto reference = reference_report(sparse_unit);
    client_task task = new_task(sparse_unit, "fractions");
    start_task(task);
    // Killed once it has reported a fraction and written a checkpoint: the
    // first fraction may come from a millionth set, before any failing one.
    ASSERT_TRUE(serve_task(task, [](const client_task& t) {
        return !loop_fractions(t).empty() && file_exists(t.slot + "/kvt_checkpoint.txt");
    }, 60));
    ASSERT_FALSE(task.exited) << "the work unit ended before the client saw a fraction";
    kill_task(task);
    std::vector<double> first = loop_fractions(task);
    checkpoint_state restored = read_slot_checkpoint(task.slot);
    ASSERT_TRUE(restored.ok);

    start_task(task);
    ASSERT_TRUE(serve_until_exit(task, 120));
    ASSERT_EQ(task.status, 0);
    std::vector<double> second = loop_fractions(task);
    ASSERT_FALSE(second.empty());

    const std::string expected = reference.get();
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(last_report(read_file(task.slot + "/failed_sets.txt")), expected);
    const double count = 20000000;
    std::vector<uint64_t> points = cadence_points(failing_indices(expected), 0, 20000000);
    ASSERT_EQ(points.size(), 170u + 19u);
    EXPECT_TRUE(is_nondecreasing(first));
    EXPECT_TRUE(is_nondecreasing(second));
    for (double f : first) EXPECT_TRUE(is_cadence_fraction(f, points, count)) << f;
    for (double f : second) EXPECT_TRUE(is_cadence_fraction(f, points, count)) << f;
    // The restarted process goes on from the checkpoint: no fraction below it.
    EXPECT_GT(restored.iteration, 0u);
    EXPECT_GE(second.front(), double(restored.iteration) / count * (1 - 1e-6));
    std::printf("fractions seen: %zu before the kill (last %g), %zu after (first %g); restored iteration %llu\n",
                first.size(), first.back(), second.size(), second.front(),
                (unsigned long long)restored.iteration);
}

TEST(Client, CheckpointNotificationArrivesAfterAFailingSet) {
    client_task task = new_task(one_failure_unit, "notification");
    start_task(task);
    const double failure_fraction = 12058300.0 / 20000000.0;
    // Quit once the client has seen the checkpoint.
    ASSERT_TRUE(serve_task(task, [](const client_task& t) {
        return !t.statuses.empty() && t.statuses.back().checkpoint_cpu_time > 0;
    }, 120));
    send_control(task, "<quit/>");
    ASSERT_TRUE(serve_until_exit(task, 60));
    ASSERT_EQ(task.status, 0);
    int before = 0, after = 0;
    for (const task_status& s : task.statuses) {
        if (s.fraction_done < 0 || s.fraction_done == 1) continue;
        if (s.fraction_done < failure_fraction) {
            // Passing sets alone checkpoint only every 60,000,000 sets.
            EXPECT_EQ(s.checkpoint_cpu_time, 0) << s.text;
            ++before;
        } else {
            EXPECT_GT(s.checkpoint_cpu_time, 0) << s.text;
            EXPECT_LE(s.checkpoint_cpu_time, s.current_cpu_time) << s.text;
            ++after;
        }
    }
    EXPECT_GE(after, 1) << "no status message while the loop ran after the failing set";
    std::printf("status messages: %d before the failing set, %d after it\n", before, after);
    checkpoint_state c = read_slot_checkpoint(task.slot);
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(c.iteration, 12058300u);
    EXPECT_EQ(c.failed, std::vector<uint64_t>{20058299});
}

// One slot: a quit at each given moment (seconds after the start; a negative
// moment sends it before the worker has started up), a restart after each,
// then a run to the end.
struct quit_outcome {
    client_task task;
    std::vector<double> quit_latency;
    int episodes = 0;
    std::string failure;
};

quit_outcome quit_at_moments(const std::vector<double>& moments, const std::string& label) {
    quit_outcome out;
    out.task = new_task(spread_unit, label);
    client_task& task = out.task;
    for (double moment : moments) {
        start_task(task);
        ++out.episodes;
        if (moment > 0) serve_task(task, [moment](const client_task& t) { return task_seconds(t) >= moment; }, 60);
        double sent = task_seconds(task);
        send_control(task, "<quit/>");
        if (!serve_until_exit(task, 60)) {
            kill_task(task);
            out.failure = "no exit after a quit";
            return out;
        }
        out.quit_latency.push_back(task_seconds(task) - sent);
        std::string slot = task.slot;
        if (task.status == 0 && finish_called(slot)) break;  // the quit came in the report: done
        if (task.status != 0 || task.signal != 0) out.failure = "quit gave status " + std::to_string(task.status);
        // The quit is acted on between sets, never inside a checkpoint write.
        if (file_exists(slot + "/kvt_checkpoint.txt.tmp")) out.failure = "a checkpoint write was cut by a quit";
        checkpoint_state c = read_slot_checkpoint(slot);
        if (c.present && !c.ok) out.failure = "malformed checkpoint after a quit";
        if (!out.failure.empty()) return out;
    }
    if (!finish_called(task.slot)) {
        start_task(task);
        ++out.episodes;
        if (!serve_until_exit(task, 120)) out.failure = "the last run did not end";
    }
    return out;
}

TEST(Client, QuitAtSeveralMomentsThenRestartGivesTheUninterruptedReport) {
    auto reference = reference_report(spread_unit);
    const std::vector<std::vector<double>> schedules = {
        {-1, 0.3, 1.5},           // before start-up, early, late
        {0.05, 0.2, 0.2, 0.2},    // many short episodes
        {1.0, 2.0},               // the second may reach the report
        {0.6, 0.01, 1.2},
    };
    std::vector<std::future<quit_outcome>> runs;
    for (size_t i = 0; i < schedules.size(); ++i)
        runs.push_back(std::async(std::launch::async, quit_at_moments, schedules[i], "quit"));
    const std::string expected = reference.get();
    ASSERT_FALSE(expected.empty());
    for (size_t i = 0; i < runs.size(); ++i) {
        quit_outcome out = runs[i].get();
        ASSERT_EQ(out.failure, "") << "schedule " << i;
        const std::string& slot = out.task.slot;
        EXPECT_EQ(out.task.status, 0) << i;
        EXPECT_TRUE(finish_called(slot)) << i;
        const std::string result = read_file(slot + "/failed_sets.txt");
        EXPECT_EQ(last_report(result), expected) << "schedule " << i;
        EXPECT_EQ(count_of(result, "<checksum>"), 1u) << "a quit never cuts a report";
        EXPECT_EQ(count_of(program_stderr(slot), "malformed"), 0u);
        double slowest = *std::max_element(out.quit_latency.begin(), out.quit_latency.end());
        std::printf("schedule %zu: %d runs, %zu quits, slowest exit after a quit %.2f s\n", i, out.episodes,
                    out.quit_latency.size(), slowest);
    }
}

TEST(Client, SuspendStopsTheWorkAndResumeGivesTheSameResult) {
    auto reference = reference_report(sparse_unit);
    client_task task = new_task(sparse_unit, "suspend");
    start_task(task);
    ASSERT_TRUE(serve_task(task, [](const client_task& t) { return !loop_fractions(t).empty(); }, 60));
    ASSERT_FALSE(task.exited);
    send_control(task, "<suspend/>");
    serve_task(task, [](const client_task&) { return false; }, 0.5);  // taken within a tick or two
    const double cpu_held = task_cpu_seconds(task);
    const std::string checkpoint_held = read_file(task.slot + "/kvt_checkpoint.txt");
    const size_t messages_held = task.statuses.size();
    serve_task(task, [](const client_task&) { return false; }, 2.0);
    const double cpu_after = task_cpu_seconds(task);
    ASSERT_FALSE(task.exited);
    EXPECT_LT(cpu_after - cpu_held, 0.05) << "CPU time went on while suspended";
    EXPECT_EQ(read_file(task.slot + "/kvt_checkpoint.txt"), checkpoint_held) << "sets were evaluated while suspended";
    EXPECT_EQ(task.statuses.size(), messages_held) << "status messages while suspended";

    send_control(task, "<resume/>");
    ASSERT_TRUE(serve_until_exit(task, 120));
    EXPECT_EQ(task.status, 0);
    EXPECT_GT(task.statuses.back().current_cpu_time, cpu_held - 0.05);
    EXPECT_TRUE(is_nondecreasing(loop_fractions(task)));
    EXPECT_EQ(last_report(read_file(task.slot + "/failed_sets.txt")), reference.get());
    std::printf("CPU time over 2 s suspended: %.3f s; status messages after resume: %zu\n", cpu_after - cpu_held,
                task.statuses.size() - messages_held);
}

// One slot killed at random moments with a fixed seed, restarted after each kill.
struct kill_outcome {
    client_task task;
    int kills = 0, inside_checkpoint_writes = 0, restored_runs = 0;
    std::string failure;
};

kill_outcome kill_at_random_moments(unsigned seed, int kills, const std::string& label) {
    kill_outcome out;
    out.task = new_task(failing_unit, label);
    client_task& task = out.task;
    std::mt19937 random(seed);
    uint64_t last_iteration = 0;
    const double count = 20000;
    for (int k = 0; k <= kills && out.failure.empty(); ++k) {
        start_task(task);
        if (k < kills) {
            // Mostly inside the loop and its checkpoint writes; every fifth
            // within the first few milliseconds, in start-up.
            double moment = (k % 5 == 4) ? (random() % 5000) * 1e-6 : (random() % 250000) * 1e-6;
            moment *= emulation_slowdown();
            serve_task(task, [moment](const client_task& t) { return task_seconds(t) >= moment; }, 60);
            if (task.exited) {
                if (task.status != 0 || !finish_called(task.slot)) out.failure = "a run ended on its own, not whole";
                break;
            }
            kill_task(task);
            ++out.kills;
            if (file_exists(task.slot + "/kvt_checkpoint.txt.tmp")) ++out.inside_checkpoint_writes;
        } else if (!serve_until_exit(task, 120)) {
            out.failure = "the last run did not end";
        }
        checkpoint_state c = read_slot_checkpoint(task.slot);
        if (c.present && !c.ok) out.failure = "malformed checkpoint after kill " + std::to_string(k);
        if (c.present && c.iteration < last_iteration) out.failure = "the checkpoint went back";
        std::vector<double> fractions = loop_fractions(task);
        if (!is_nondecreasing(fractions)) out.failure = "fractions went down within a process";
        // A process never reports less than the checkpoint it started from.
        if (!fractions.empty() && fractions.front() < double(last_iteration) / count * (1 - 1e-6))
            out.failure = "a restarted process reported less than its checkpoint";
        if (last_iteration > 0) ++out.restored_runs;
        last_iteration = c.present ? c.iteration : 0;
    }
    return out;
}

TEST(Client, SigkillAtRandomMomentsInsideCheckpointWritesThenRestartGivesTheUninterruptedReport) {
    auto reference = reference_report(failing_unit);
    const int slots = 4, kills_per_slot = 30;
    std::vector<std::future<kill_outcome>> runs;
    for (int i = 0; i < slots; ++i)
        runs.push_back(std::async(std::launch::async, kill_at_random_moments, 20261222u + i, kills_per_slot, "sigkill"));
    const std::string expected = reference.get();
    ASSERT_FALSE(expected.empty());
    int kills = 0, inside = 0, restored = 0;
    for (int i = 0; i < slots; ++i) {
        kill_outcome out = runs[i].get();
        ASSERT_EQ(out.failure, "") << "slot " << i;
        EXPECT_EQ(out.task.status, 0);
        const std::string slot = out.task.slot;
        EXPECT_EQ(last_report(read_file(slot + "/failed_sets.txt")), expected) << "slot " << i;
        EXPECT_EQ(count_of(program_stderr(slot), "malformed"), 0u);
        kills += out.kills;
        inside += out.inside_checkpoint_writes;
        restored += out.restored_runs;
    }
    EXPECT_GE(inside, 1) << "no kill landed inside a checkpoint write";
    EXPECT_GE(restored, kills / 2);
    std::printf("%d kills, %d of them inside a checkpoint write, %d runs restored from a checkpoint\n", kills,
                inside, restored);
}

// A run whose checkpoint holds 2,000,000 failing indices spends tens of
// milliseconds writing its report: long enough to be killed in the middle.
std::string prepare_long_report_slot(client_task& task) {
    std::vector<uint64_t> failed(2000000);
    for (size_t i = 0; i < failed.size(); ++i) failed[i] = i;
    std::string text = checkpoint_text(2999000, 999000, 2000000, failed, 123456789u);
    write_file(task.slot + "/kvt_checkpoint.txt", text);
    return text;
}

TEST(Client, KillInsideTheReportLeavesAPartialReportThatTheRestartCompletes) {
    client_task reference = new_task(spread_unit, "report-reference");
    prepare_long_report_slot(reference);
    start_task(reference);
    std::thread reference_run([&reference] { serve_until_exit(reference, 120); });

    std::string partial, result;
    client_task task;
    int attempts = 0;
    for (; attempts < 5 && partial.empty(); ++attempts) {
        task = new_task(spread_unit, "report-kill");
        prepare_long_report_slot(task);
        const std::string result_path = task.slot + "/failed_sets.txt";
        start_task(task);
        // The resumed run's evaluation line is 40 bytes; more means the report has begun.
        serve_task(task, [&result_path](const client_task&) {
            struct stat info;
            return stat(result_path.c_str(), &info) == 0 && info.st_size > 40;
        }, 120);
        kill_task(task);
        result = read_file(result_path);
        size_t at = result.find("<checksum>");
        if (at != std::string::npos && result.find("</extra_info>", at) == std::string::npos)
            partial = result.substr(at);
    }
    ASSERT_FALSE(partial.empty()) << "no kill landed inside the report in " << attempts << " attempts";

    start_task(task);
    ASSERT_TRUE(serve_until_exit(task, 120));
    EXPECT_EQ(task.status, 0);
    reference_run.join();
    ASSERT_EQ(reference.status, 0);
    const std::string expected = last_report(read_file(reference.slot + "/failed_sets.txt"));
    ASSERT_NE(expected.find("2000000 sets failed"), std::string::npos);

    const std::string evaluation = "performing 3000000 set evaluations.<br>\n";
    const std::string after = read_file(task.slot + "/failed_sets.txt");
    // The partial report, then the restart's evaluation line and a whole report.
    EXPECT_EQ(after, evaluation + partial + evaluation + expected);
    EXPECT_LT(partial.size(), expected.size());
    EXPECT_EQ(expected.substr(0, partial.size()), partial);
    EXPECT_EQ(last_report(after), expected);
    std::printf("killed inside the report after %zu of its %zu bytes (attempt %d)\n", partial.size(), expected.size(),
                attempts);
}

}  // namespace
