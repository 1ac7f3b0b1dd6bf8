// The worker under a played BOINC client: what the client sees on the status
// channel, and what survives <quit/>, <suspend/>/<resume/> and SIGKILL at
// chosen or random moments followed by restarts in the same slot.
#include "checkpoint/checkpoint.h"
#include "client/boinc_client.h"
#include "expected_report.h"
#include "worker_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace {

// Long units: no machine comes near their end while a test watches, so each
// test ends the task itself once it has seen what it needs. Where a test needs
// the report, it restarts the slot on a slice with the same start that ends a
// little after the checkpoint (shortened_unit) and compares with the report
// computed in this process.

// Failing sets in clusters every few million sets from the 9746th on, with
// millionth-set fractions between them; minutes of work at 15,000,000 sets a
// second.
const std::vector<std::string> mixed_unit = {"44", "18", "416117588972", "4000000000"};
// About one set in fourteen fails, from the 5467th on: every failure writes a
// checkpoint of the whole list, so each write takes longer than the last
// and a run spends most of its time writing.
const std::vector<std::string> failing_unit = {"44", "14", "32919163351", "1000000000"};
// Set 416715866653 of 44 18 fails after 81,000,000 passing sets; 15 more
// fail within the next 2,100,000 sets, then 37,000,000 pass.
const uint64_t lone_failure = 416715866653;
// How far past the checkpoint, and past every fraction seen, a slot's
// shortened slice ends: a few failures and a millionth set on each unit.
const uint64_t mixed_margin = 2000000, failing_margin = 2000;

client_task new_task(const std::vector<std::string>& arguments, const std::string& label) {
    client_task task;
    task.slot = make_scratch_directory(label);
    task.arguments = arguments;
    write_init_data(task.slot);
    return task;
}

// The report of an uninterrupted run of a sliced unit, computed in the background.
std::shared_future<std::string> expected_report(const std::vector<std::string>& sliced_unit) {
    return std::async(std::launch::async, [sliced_unit] { return uninterrupted_report(sliced_unit); }).share();
}

std::vector<uint64_t> failing_indices(const std::string& report) {
    size_t from = report.find("<failed_subsets>") + 16;
    std::istringstream in(report.substr(from, report.find("</failed_subsets>") - from));
    std::vector<uint64_t> indices;
    for (uint64_t i; in >> i;) indices.push_back(i);
    return indices;
}

// The iterations below `up_to` after which the loop of a slice of `count`
// sets reports progress: after each failing set and at every millionth set.
// The slice's last set reports nothing.
std::vector<uint64_t> cadence_points(const std::vector<uint64_t>& failing, uint64_t start, uint64_t count,
                                     uint64_t up_to) {
    std::vector<uint64_t> points;
    for (uint64_t index : failing) points.push_back(index - start + 1);
    for (uint64_t k = 1000000; k < std::min(count, up_to); k += 1000000) points.push_back(k);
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

size_t count_of(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

bool is_nondecreasing(const std::vector<double>& values) { return std::is_sorted(values.begin(), values.end()); }

bool checkpoint_seen(const client_task& task) {
    return std::any_of(task.statuses.begin(), task.statuses.end(),
                       [](const task_status& s) { return s.checkpoint_cpu_time > 0; });
}

uint64_t unit_count(const std::vector<std::string>& unit) { return std::stoull(unit.at(3)); }

// Restarts the slot on the shortened slice and serves it to its end.
bool finish_shortened(client_task& task, const std::vector<std::string>& long_unit, uint64_t count) {
    task.arguments = shortened_unit(long_unit, count);
    start_task(task);
    return serve_until_exit(task, 120);
}

TEST(Client, FractionsRiseByTheCadenceAndContinueFromTheCheckpointAfterARestart) {
    const uint64_t start = std::stoull(mixed_unit[2]);
    const double count = double(unit_count(mixed_unit));
    client_task task = new_task(mixed_unit, "fractions");
    start_task(task);
    // Killed once it has reported a fraction and the client has seen a checkpoint.
    ASSERT_TRUE(serve_task(task, [](const client_task& t) { return !loop_fractions(t).empty() && checkpoint_seen(t); },
                           120));
    ASSERT_FALSE(task.exited) << "the work unit ended before the client saw a fraction";
    kill_task(task);
    std::vector<double> first = loop_fractions(task);
    checkpoint_contents restored = read_directory_checkpoint(task.slot);
    ASSERT_TRUE(restored.ok);

    // Restarted and quit once it has reported two fractions.
    start_task(task);
    ASSERT_TRUE(serve_task(task, [](const client_task& t) { return loop_fractions(t).size() >= 2; }, 120));
    ASSERT_FALSE(task.exited);
    send_control(task, "<quit/>");
    ASSERT_TRUE(serve_until_exit(task, 60));
    ASSERT_EQ(task.status, 0);
    std::vector<double> second = loop_fractions(task);
    ASSERT_GE(second.size(), 2u);
    checkpoint_contents saved = read_directory_checkpoint(task.slot);
    ASSERT_TRUE(saved.ok);

    // Ended on a slice that reaches past every fraction seen.
    const uint64_t seen = uint64_t(std::max(first.back(), second.back()) * count);
    const uint64_t slice = std::max(saved.iteration, seen) + mixed_margin;
    auto reference = expected_report(shortened_unit(mixed_unit, slice));
    ASSERT_TRUE(finish_shortened(task, mixed_unit, slice));
    ASSERT_EQ(task.status, 0);
    const std::string expected = reference.get();
    EXPECT_EQ(last_report(read_file(task.slot + "/failed_sets.txt")), expected);

    std::vector<uint64_t> points = cadence_points(failing_indices(expected), start, uint64_t(count), slice);
    ASSERT_FALSE(failing_indices(expected).empty());
    EXPECT_TRUE(is_nondecreasing(first));
    EXPECT_TRUE(is_nondecreasing(second));
    for (double f : first) EXPECT_TRUE(is_cadence_fraction(f, points, count)) << f;
    for (double f : second) EXPECT_TRUE(is_cadence_fraction(f, points, count)) << f;
    // The restarted process goes on from the checkpoint: no fraction below it.
    EXPECT_GT(restored.iteration, 0u);
    EXPECT_GE(second.front(), double(restored.iteration) / count * (1 - 1e-6));
    std::printf("fractions seen: %zu before the kill (last %g), %zu after (first %g); restored iteration %llu, "
                "finished on a slice of %llu sets\n",
                first.size(), first.back(), second.size(), second.front(), (unsigned long long)restored.iteration,
                (unsigned long long)slice);
}

TEST(Client, CheckpointNotificationArrivesAfterAFailingSet) {
    // About a second and a half of passing sets before the failure here, so
    // that the client sees messages on both sides of it on most machines.
    const uint64_t passing_before = 24000000 / uint64_t(emulation_slowdown());
    const std::vector<std::string> unit = {"44", "18", std::to_string(lone_failure - passing_before), "4000000000"};
    client_task task = new_task(unit, "notification");
    start_task(task);
    const double count = double(unit_count(unit));
    const double failure_fraction = double(passing_before + 1) / count;
    // Quit once the client has seen a checkpoint.
    ASSERT_TRUE(serve_task(task, checkpoint_seen, 120));
    ASSERT_FALSE(task.exited);
    send_control(task, "<quit/>");
    ASSERT_TRUE(serve_until_exit(task, 60));
    ASSERT_EQ(task.status, 0);
    int before = 0, after = 0, pinned = 0;
    bool first_after = true;
    for (const task_status& s : task.statuses) {
        if (s.fraction_done < 0) continue;
        if (s.fraction_done < failure_fraction * (1 - 1e-6)) {
            // Passing sets alone checkpoint only every 60,000,000 sets.
            EXPECT_EQ(s.checkpoint_cpu_time, 0) << s.text;
            ++before;
            continue;
        }
        // The failing set's fraction is reported just before its checkpoint
        // is written: the first message past it may come in between.
        const bool in_first_write = first_after && s.checkpoint_cpu_time == 0;
        first_after = false;
        if (in_first_write) continue;
        EXPECT_GT(s.checkpoint_cpu_time, 0) << s.text;
        EXPECT_LE(s.checkpoint_cpu_time, s.current_cpu_time) << s.text;
        ++after;
        // Short of the sixty-millionth set, only failing sets have checkpointed.
        if (s.fraction_done * count < 60000000) ++pinned;
    }
    EXPECT_GE(after, 1) << "no status message while the loop ran after the failing set";
    std::printf("status messages: %d before the failing set, %d after it (%d before the sixty-millionth set)\n",
                before, after, pinned);
    checkpoint_contents c = read_directory_checkpoint(task.slot);
    ASSERT_TRUE(c.ok);
    ASSERT_FALSE(c.failed.empty());
    EXPECT_EQ(c.failed.front(), lone_failure);
    // The last checkpoint followed a failing set at once, or the sixty-millionth set.
    const uint64_t after_last_failure = c.failed.back() - (lone_failure - passing_before) + 1;
    EXPECT_TRUE(c.iteration == after_last_failure || c.iteration % 60000000 == 0) << c.iteration;
}

// One slot on the failing unit: a quit at each given moment (seconds after
// the start, scaled under emulation; a negative moment sends it before the
// worker has started up) and a restart after each, then a restart on the
// shortened slice that runs to the end.
struct quit_outcome {
    client_task task;
    std::vector<double> quit_latency;
    int episodes = 0;
    uint64_t slice = 0;
    std::string failure;
};

quit_outcome quit_at_moments(const std::vector<double>& moments, const std::string& label) {
    quit_outcome out;
    out.task = new_task(failing_unit, label);
    client_task& task = out.task;
    uint64_t last_iteration = 0;
    for (double moment : moments) {
        start_task(task);
        ++out.episodes;
        const double at = moment * emulation_slowdown();
        if (moment > 0) serve_task(task, [at](const client_task& t) { return task_seconds(t) >= at; }, 60);
        if (task.exited) {
            out.failure = "the long unit ended before its quit";
            return out;
        }
        double sent = task_seconds(task);
        send_control(task, "<quit/>");
        if (!serve_until_exit(task, 60)) {
            kill_task(task);
            out.failure = "no exit after a quit";
            return out;
        }
        out.quit_latency.push_back(task_seconds(task) - sent);
        const std::string& slot = task.slot;
        if (task.status != 0 || task.signal != 0) out.failure = "quit gave status " + std::to_string(task.status);
        if (finish_called(slot)) out.failure = "a quit ended the task as finished";
        // The quit is acted on between sets, never inside a checkpoint write.
        if (file_exists(slot + "/kvt_checkpoint.txt.tmp")) out.failure = "a checkpoint write was cut by a quit";
        checkpoint_contents c = read_directory_checkpoint(slot);
        if (c.present && !c.ok) out.failure = "malformed checkpoint after a quit";
        if (c.iteration < last_iteration) out.failure = "the checkpoint went back";
        last_iteration = c.iteration;
        if (!out.failure.empty()) return out;
    }
    out.slice = last_iteration + failing_margin;
    ++out.episodes;
    if (!finish_shortened(task, failing_unit, out.slice)) out.failure = "the last run did not end";
    return out;
}

TEST(Client, QuitAtSeveralMomentsThenRestartGivesTheUninterruptedReport) {
    const std::vector<std::vector<double>> schedules = {
        {-1, 0.3, 1.5},           // before start-up, early, late
        {0.05, 0.2, 0.2, 0.2},    // many short episodes
        {1.0, 2.0},               // long episodes, long lists
        {0.6, 0.01, 1.2},
    };
    std::vector<std::future<quit_outcome>> runs;
    for (size_t i = 0; i < schedules.size(); ++i)
        runs.push_back(std::async(std::launch::async, quit_at_moments, schedules[i], "quit"));
    for (size_t i = 0; i < runs.size(); ++i) {
        quit_outcome out = runs[i].get();
        ASSERT_EQ(out.failure, "") << "schedule " << i;
        const std::string& slot = out.task.slot;
        EXPECT_EQ(out.task.status, 0) << i;
        EXPECT_TRUE(finish_called(slot)) << i;
        const std::string result = read_file(slot + "/failed_sets.txt");
        EXPECT_EQ(last_report(result), uninterrupted_report(shortened_unit(failing_unit, out.slice)))
            << "schedule " << i;
        EXPECT_EQ(count_of(result, "<checksum>"), 1u) << "a quit never cuts a report";
        EXPECT_EQ(count_of(program_stderr(slot), "malformed"), 0u);
        double slowest = *std::max_element(out.quit_latency.begin(), out.quit_latency.end());
        std::printf("schedule %zu: %d runs, %zu quits, slowest exit after a quit %.2f s, finished on %llu sets\n", i,
                    out.episodes, out.quit_latency.size(), slowest, (unsigned long long)out.slice);
    }
}

// After a <suspend/> sent to a task of mixed_unit: the worker holds still, uses
// no CPU, evaluates no set and sends no status while suspended; resumed, it
// goes on and, quit and restarted on a shortened slice, ends with the
// uninterrupted report.
void expect_suspend_then_resume(client_task& task) {
    const double count = double(unit_count(mixed_unit));
    // Taken at a tick outside a checkpoint write: held once the CPU time
    // stands still (a clock tick at most) over two spans of a few ticks of the
    // library, with no checkpoint write open (one may wait on the disk).
    int still = 0;
    for (double waited = 0; still < 2 && !task.exited && waited < 60; waited += 0.3 * emulation_slowdown()) {
        const double cpu = task_cpu_seconds(task);
        serve_task(task, [](const client_task&) { return false; }, 0.3 * emulation_slowdown());
        const bool writing = file_exists(task.slot + "/kvt_checkpoint.txt.tmp");
        still = (task_cpu_seconds(task) - cpu < 0.015 && !writing) ? still + 1 : 0;
    }
    ASSERT_EQ(still, 2) << "the worker went on after <suspend/>";
    const double cpu_held = task_cpu_seconds(task);
    const std::string checkpoint_held = read_file(task.slot + "/kvt_checkpoint.txt");
    const size_t messages_held = task.statuses.size();
    const double fraction_held = loop_fractions(task).back();
    serve_task(task, [](const client_task&) { return false; }, 2.0);
    const double cpu_after = task_cpu_seconds(task);
    ASSERT_FALSE(task.exited);
    EXPECT_LT(cpu_after - cpu_held, 0.05) << "CPU time went on while suspended";
    EXPECT_EQ(read_file(task.slot + "/kvt_checkpoint.txt"), checkpoint_held) << "sets were evaluated while suspended";
    EXPECT_EQ(task.statuses.size(), messages_held) << "status messages while suspended";

    // Resumed: served until it reports progress beyond where it was held and
    // CPU time beyond what the process had used when held, then quit. The
    // library samples the process's CPU time in the worker's alarm handler,
    // which does not run while the worker sleeps suspended, so the first
    // reports after a resume may still lack the timer thread's time over the
    // suspension; they must never go below the last report before it.
    const double cpu_reported_held = task.statuses.empty() ? 0 : task.statuses.back().current_cpu_time;
    send_control(task, "<resume/>");
    ASSERT_TRUE(serve_task(task, [fraction_held, cpu_held](const client_task& t) {
        std::vector<double> fractions = loop_fractions(t);
        return !fractions.empty() && fractions.back() > fraction_held &&
               t.statuses.back().current_cpu_time > cpu_held;
    }, 120)) << "no report of work done after <resume/>";
    ASSERT_FALSE(task.exited);
    const size_t messages_resumed = task.statuses.size() - messages_held;
    std::vector<double> reported_cpu;
    for (const task_status& s : task.statuses) reported_cpu.push_back(s.current_cpu_time);
    EXPECT_TRUE(is_nondecreasing(reported_cpu)) << "the reported CPU time went back";
    EXPECT_GE(task.statuses[messages_held].current_cpu_time, cpu_reported_held);
    EXPECT_TRUE(is_nondecreasing(loop_fractions(task)));
    send_control(task, "<quit/>");
    ASSERT_TRUE(serve_until_exit(task, 60));
    ASSERT_EQ(task.status, 0);

    checkpoint_contents saved = read_directory_checkpoint(task.slot);
    ASSERT_TRUE(saved.ok);
    const uint64_t slice = std::max(saved.iteration, uint64_t(loop_fractions(task).back() * count)) + mixed_margin;
    auto reference = expected_report(shortened_unit(mixed_unit, slice));
    ASSERT_TRUE(finish_shortened(task, mixed_unit, slice));
    EXPECT_EQ(task.status, 0);
    EXPECT_EQ(last_report(read_file(task.slot + "/failed_sets.txt")), reference.get());
    std::printf("CPU time over 2 s suspended: %.3f s; status messages after resume: %zu, the first %.3f s below the "
                "process's CPU time when held\n",
                cpu_after - cpu_held, messages_resumed, cpu_held - task.statuses[messages_held].current_cpu_time);
}

TEST(Client, SuspendStopsTheWorkAndResumeGivesTheSameResult) {
    client_task task = new_task(mixed_unit, "suspend");
    start_task(task);
    ASSERT_TRUE(serve_task(task, [](const client_task& t) { return !loop_fractions(t).empty(); }, 120));
    ASSERT_FALSE(task.exited);
    send_control(task, "<suspend/>");
    expect_suspend_then_resume(task);
}

// The library's timer thread takes the suspend while the worker is between
// two batches, outside its section, and the worker enters its section before
// the next alarm signal: the preloaded hold makes that moment as long as the
// test needs.
TEST(Client, SuspendTakenBetweenTwoBatchesStillHoldsTheWorker) {
#ifndef QUORVEX_SECTION_HOLD
    GTEST_SKIP() << "the worker is linked statically: nothing can be preloaded into it";
#else
    client_task task = new_task(mixed_unit, "suspend_between");
    // A sanitizer runtime otherwise refuses a library preloaded before it.
    const char* asan_options = std::getenv("ASAN_OPTIONS");
    task.environment = {std::string("LD_PRELOAD=") + QUORVEX_SECTION_HOLD,
                        std::string("ASAN_OPTIONS=") + (asan_options ? asan_options : "") + ":verify_asan_link_order=0"};
    start_task(task);
    ASSERT_TRUE(serve_task(task, [](const client_task& t) { return !loop_fractions(t).empty(); }, 120));
    write_file(task.slot + "/hold_between_sections", "");
    ASSERT_TRUE(serve_task(task, [](const client_task& t) {
        return file_exists(t.slot + "/held_between_sections");
    }, 120)) << "the worker never came between two batches";
    ASSERT_FALSE(task.exited);
    send_control(task, "<suspend/>");
    ASSERT_TRUE(serve_task(task, [](const client_task& t) {
        return !t.shared->process_control_request.has_msg();
    }, 60)) << "the library never took the suspend";
    std::remove((task.slot + "/hold_between_sections").c_str());
    expect_suspend_then_resume(task);
#endif
}

// One slot on the failing unit killed at random moments with a fixed seed,
// restarted after each kill, then restarted on the shortened slice to the end.
struct kill_outcome {
    client_task task;
    int kills = 0, inside_checkpoint_writes = 0, restored_runs = 0;
    uint64_t slice = 0;
    std::string failure;
};

// What tells one version of a file from another: inode, change time, size;
// empty when there is no file.
std::string file_identity(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return "";
    return std::to_string(info.st_ino) + " " + std::to_string(info.st_ctim.tv_sec) + "." +
           std::to_string(info.st_ctim.tv_nsec) + " " + std::to_string(info.st_size);
}

char process_state(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = text.rfind(')');
    return at == std::string::npos || at + 2 >= text.size() ? 'X' : text[at + 2];
}

// Stops the worker once this run's checkpoint write is seen under way (a
// temporary file other than the one a killed run left) and tells whether
// it is still inside it once the process stands still; if not, lets it go
// on. A kill that follows lands inside a write however slow the machine.
bool stopped_inside_checkpoint_write(const client_task& t, const std::string& left_behind) {
    const std::string temporary = t.slot + "/kvt_checkpoint.txt.tmp";
    const std::string seen = file_identity(temporary);
    if (seen.empty() || seen == left_behind) return false;
    kill(t.pid, SIGSTOP);
    for (char state = process_state(t.pid); state != 'T' && state != 't'; state = process_state(t.pid)) {
        if (state == 'Z' || state == 'X') return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    const std::string now = file_identity(temporary);
    if (!now.empty() && now != left_behind) return true;
    kill(t.pid, SIGCONT);
    return false;
}

kill_outcome kill_at_random_moments(unsigned seed, int kills, const std::string& label) {
    kill_outcome out;
    out.task = new_task(failing_unit, label);
    client_task& task = out.task;
    std::mt19937 random(seed);
    uint64_t last_iteration = 0;
    const double count = double(unit_count(failing_unit));
    for (int k = 0; k <= kills && out.failure.empty(); ++k) {
        if (k < kills) {
            const uint64_t before = checkpoint_iteration(task.slot);
            const std::string left_behind = file_identity(task.slot + "/kvt_checkpoint.txt.tmp");
            start_task(task);
            // Mostly inside the loop and its checkpoint writes: timed from a
            // checkpoint this run wrote (so that however slow the machine,
            // runs resume from saved progress), from the loop's start, or
            // held inside a checkpoint write; every fifth within the first
            // few milliseconds of the run, in start-up.
            double moment = ((k % 5 == 4) ? (random() % 5000) * 1e-6 : (random() % 250000) * 1e-6) * emulation_slowdown();
            if (k % 5 == 0) {
                serve_task(task, [before](const client_task& t) { return checkpoint_iteration(t.slot) > before; },
                           120 * emulation_slowdown(), 0.0005);
                moment += task_seconds(task);
            } else if (k % 5 == 2) {
                serve_task(task, [&left_behind](const client_task& t) {
                    return stopped_inside_checkpoint_write(t, left_behind);
                }, 120 * emulation_slowdown(), 0.0001);
                moment = 0;
            } else if (k % 5 != 4) {
                serve_task(task, [](const client_task& t) { return wait_for_loop(t.slot, t.pid, 0); }, 60, 0.0002);
                moment += task_seconds(task);
            }
            if (moment > 0) serve_task(task, [moment](const client_task& t) { return task_seconds(t) >= moment; }, 60);
            if (task.exited) {
                out.failure = "the long unit ended on its own";
                break;
            }
            kill_task(task);
            ++out.kills;
            const std::string temporary = file_identity(task.slot + "/kvt_checkpoint.txt.tmp");
            if (!temporary.empty() && temporary != left_behind) ++out.inside_checkpoint_writes;
        } else {
            out.slice = last_iteration + failing_margin;
            if (!finish_shortened(task, failing_unit, out.slice)) out.failure = "the last run did not end";
        }
        checkpoint_contents c = read_directory_checkpoint(task.slot);
        if (c.present && !c.ok) out.failure = "malformed checkpoint after kill " + std::to_string(k);
        if (c.present && c.iteration < last_iteration) out.failure = "the checkpoint went back";
        std::vector<double> fractions = loop_fractions(task);
        if (!is_nondecreasing(fractions)) out.failure = "fractions went down within a process";
        // A process never reports less than the checkpoint it started from.
        const double denominator = k < kills ? count : double(out.slice);
        if (!fractions.empty() && fractions.front() < double(last_iteration) / denominator * (1 - 1e-6))
            out.failure = "a restarted process reported less than its checkpoint";
        if (last_iteration > 0) ++out.restored_runs;
        last_iteration = c.present ? c.iteration : 0;
    }
    return out;
}

TEST(Client, SigkillAtRandomMomentsInsideCheckpointWritesThenRestartGivesTheUninterruptedReport) {
    const int slots = 4, kills_per_slot = 30;
    std::vector<std::future<kill_outcome>> runs;
    for (int i = 0; i < slots; ++i)
        runs.push_back(std::async(std::launch::async, kill_at_random_moments, 20261222u + i, kills_per_slot, "sigkill"));
    int kills = 0, inside = 0, restored = 0;
    for (int i = 0; i < slots; ++i) {
        kill_outcome out = runs[i].get();
        ASSERT_EQ(out.failure, "") << "slot " << i;
        EXPECT_EQ(out.task.status, 0);
        const std::string slot = out.task.slot;
        EXPECT_EQ(last_report(read_file(slot + "/failed_sets.txt")),
                  uninterrupted_report(shortened_unit(failing_unit, out.slice)))
            << "slot " << i;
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

// A run on this unit whose checkpoint holds 2,000,000 failing indices and
// leaves 1,000 sets to evaluate spends tens of milliseconds writing its
// report: long enough to be killed, or sent a quit, in the middle of it.
const std::vector<std::string> report_unit = {"30", "12", "0", "3000000"};

std::string prepare_long_report_slot(client_task& task) {
    std::vector<uint64_t> failed(2000000);
    for (size_t i = 0; i < failed.size(); ++i) failed[i] = i;
    std::string text = checkpoint_text(2999000, 999000, 2000000, failed, 123456789u);
    write_file(task.slot + "/kvt_checkpoint.txt", text);
    return text;
}

// Serves the task until its report has begun: the resumed run's evaluation
// line is 40 bytes, more means the report's first line is out. Watched
// closely, since the report lasts only milliseconds.
void serve_until_the_report_begins(client_task& task) {
    const std::string result_path = task.slot + "/failed_sets.txt";
    serve_task(task, [&result_path](const client_task&) {
        struct stat info;
        return stat(result_path.c_str(), &info) == 0 && info.st_size > 40;
    }, 120, 0.0001);
}

TEST(Client, KillInsideTheReportLeavesAPartialReportThatTheRestartCompletes) {
    client_task reference = new_task(report_unit, "report-reference");
    prepare_long_report_slot(reference);
    start_task(reference);
    std::thread reference_run([&reference] { serve_until_exit(reference, 120); });

    std::string partial, result;
    client_task task;
    int attempts = 0;
    for (; attempts < 5 && partial.empty(); ++attempts) {
        task = new_task(report_unit, "report-kill");
        prepare_long_report_slot(task);
        start_task(task);
        serve_until_the_report_begins(task);
        kill_task(task);
        result = read_file(task.slot + "/failed_sets.txt");
        size_t at = result.find("<checksum>");
        if (at != std::string::npos && result.find("</extra_info>", at) == std::string::npos)
            partial = result.substr(at);
    }
    ASSERT_FALSE(partial.empty()) << "no kill landed inside the report in " << attempts << " attempts";

    // A quit in the middle of the report waits for its end: the run finishes.
    client_task quit = new_task(report_unit, "report-quit");
    prepare_long_report_slot(quit);
    start_task(quit);
    serve_until_the_report_begins(quit);
    const bool quit_inside = !quit.exited && read_file(quit.slot + "/failed_sets.txt").find("</extra_info>") ==
                                                 std::string::npos;
    send_control(quit, "<quit/>");
    ASSERT_TRUE(serve_until_exit(quit, 120));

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

    EXPECT_EQ(quit.status, 0);
    EXPECT_TRUE(finish_called(quit.slot)) << "a quit inside the report ended the task unfinished";
    EXPECT_EQ(read_file(quit.slot + "/failed_sets.txt"), evaluation + expected);
    std::printf("killed inside the report after %zu of its %zu bytes (attempt %d); quit sent %s the report\n",
                partial.size(), expected.size(), attempts, quit_inside ? "inside" : "after");
}

}  // namespace
