/*
 * Starts a worker in a slot directory and keeps it served through shared memory until it ends.
 * write_init_data prepares the slot, and start_task creates the mapping and forks the worker.
 * serve_task then loops over reaping, asking `done`, reading status and sending heartbeats; the
 * other waiting calls are built on it or on the same reap step. All state lives in client_task:
 * once `exited` is set the mapping is gone and `shared` is null, so code that touches a channel
 * has to check `exited` first.
 */
#include "client/boinc_client.h"
#include "worker_process.h"
#include "child_process.h"

#include <boinc/lib/shmem.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>

namespace {

double monotonic_seconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// The number inside <tag>...</tag>, or `missing`.
double tag_value(const char* message, const char* tag, double missing) {
    // strtod stops at the closing tag by itself: "<fraction_done>0.25</fraction_done>" gives 0.25.
    // A tag with attributes or spaces inside it would not match.
    std::string open = std::string("<") + tag + ">";
    const char* at = std::strstr(message, open.c_str());
    return at ? std::strtod(at + open.size(), nullptr) : missing;
}

void read_status(client_task& task) {
    char message[MSG_CHANNEL_SIZE];
    if (!task.shared->app_status.get_msg(message)) return;
    task_status s;
    s.seconds = task_seconds(task);
    s.text = message;
    s.current_cpu_time = tag_value(message, "current_cpu_time", 0);
    s.checkpoint_cpu_time = tag_value(message, "checkpoint_cpu_time", 0);
    s.fraction_done = tag_value(message, "fraction_done", -1);
    task.statuses.push_back(s);
}

void release_shared(client_task& task) {
    if (task.shared) detach_shmem_mmap(task.shared, sizeof(SHARED_MEM));
    task.shared = nullptr;
}

// Reaps the worker if it has ended; with `block`, waits for it.
void reap(client_task& task, bool block) {
    if (task.exited) return;
    // A poll that finds the worker still running changes nothing in the task, so this can be
    // called on each round of a loop.
    const child_end end = block ? wait_child(task.pid) : poll_child(task.pid);
    if (!end.reaped) return;
    read_status(task);  // the last message, if any, is still worth having
    task.exited = true;
    task.status = end.status;
    task.signal = end.signal;
    release_shared(task);
}

}  // namespace

void write_init_data(const std::string& slot, double checkpoint_period) {
    APP_INIT_DATA data;
    data.clear();
    std::snprintf(data.app_name, sizeof data.app_name, "quorvex");
    std::snprintf(data.wu_name, sizeof data.wu_name, "test_unit");
    std::snprintf(data.result_name, sizeof data.result_name, "test_unit_0");
    data.slot = 0;
    data.client_pid = 0;            // liveness through heartbeats
    data.shmem_seg_name = -1;       // the mmap file, not a System V segment
    data.fraction_done_start = 0;
    data.fraction_done_end = 1;     // clear() leaves 0, which maps every fraction to 0
    data.checkpoint_period = checkpoint_period;
    FILE* f = std::fopen((slot + "/" + INIT_DATA_FILE).c_str(), "w");
    if (!f) throw std::runtime_error("cannot write init_data.xml");
    write_init_data_file(f, data);
    std::fclose(f);
}

void start_task(client_task& task) {
    task.statuses.clear();
    task.exited = false;
    task.status = -1;
    task.signal = 0;
    // Far enough in the past that the first serving round already sends a heartbeat: 0 - (-10) is
    // at least 1.
    task.last_heartbeat = -10;
    // A marker left by an earlier run in this slot would make finish_called report on the wrong
    // run.
    unlink((task.slot + "/" + BOINC_FINISH_CALLED_FILE).c_str());
    void* memory = nullptr;
    if (create_shmem_mmap((task.slot + "/" + MMAPPED_FILE_NAME).c_str(), sizeof(SHARED_MEM), &memory) != 0)
        throw std::runtime_error("cannot create the shared-memory file");
    task.shared = static_cast<SHARED_MEM*>(memory);
    // Zeroed before the fork, so the worker finds the message channels empty.
    std::memset(task.shared, 0, sizeof(SHARED_MEM));

    std::string program = task.program.empty() ? std::string(QUORVEX_BINARY) : task.program;
    std::vector<std::string> copies = task.arguments;
    copies.insert(copies.begin(), program);
    copies = emulated_command(copies);
    // The wrapper goes in last and so ends up first: wrapper words, then the emulated command with
    // the program and its arguments.
    copies.insert(copies.begin(), task.wrapper.begin(), task.wrapper.end());
    // Under the emulator the library path this program was given stands for
    // the device's own library folders, which a device's loader searches
    // after the path the client sets: it follows the task's.
    std::vector<std::string> environment = task.environment;
    const char* inherited = std::getenv("LD_LIBRARY_PATH");
    // A setting already in the list is extended, none is added: "LD_LIBRARY_PATH=/a" with "/b"
    // inherited becomes "LD_LIBRARY_PATH=/a:/b".
    if (copies.front() != program && inherited && *inherited)
        for (std::string& setting : environment)
            if (setting.rfind("LD_LIBRARY_PATH=", 0) == 0) setting += std::string(":") + inherited;
    task.started = monotonic_seconds();
    child_setup setup;
    setup.directory = task.slot;
    setup.environment = environment;
    task.pid = start_child(copies, setup);
}

bool serve_task(client_task& task, const std::function<bool(const client_task&)>& done, double timeout,
                double poll) {
    // The deadline counts from this call, not from the task's start, so one task can be served
    // several times, each with its own timeout.
    const double until = task_seconds(task) + timeout;
    for (;;) {
        reap(task, false);
        // This test must stay between the reap and the channel calls below, since a reaped task
        // has no mapping left. It also precedes the timeout test, so a condition met on the last
        // round still counts as success.
        if (task.exited || done(task)) return true;
        if (task_seconds(task) > until) return false;
        read_status(task);
        // When the previous heartbeat is still in the channel, send_msg fails and last_heartbeat
        // stays as it was, so the next round tries again.
        if (task_seconds(task) - task.last_heartbeat >= 1.0 && task.shared->heartbeat.send_msg("<heartbeat/>"))
            task.last_heartbeat = task_seconds(task);
        usleep(useconds_t(poll * 1e6));
    }
}

bool serve_until_exit(client_task& task, double timeout) {
    serve_task(task, [](const client_task&) { return false; }, timeout);
    return task.exited;
}

// While the channel is full, the task is served for 5 ms between tries, which keeps heartbeats
// going and notices an exit. If the worker ends first, the loop stops and the message is dropped.
void send_control(client_task& task, const char* message) {
    // The library takes a message off the channel within a tenth of a second.
    while (!task.exited && !task.shared->process_control_request.send_msg(message))
        serve_task(task, [](const client_task&) { return false; }, 0.005);
}

void kill_task(client_task& task) {
    // A reaped pid may already belong to another process, so an exited task gets no signal.
    if (!task.exited) kill_child(task.pid);
    reap(task, true);
}

double task_cpu_seconds(const client_task& task) {
    std::ifstream in("/proc/" + std::to_string(task.pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields after the command name, which is in parentheses: state is field 3,
    // utime and stime are fields 14 and 15.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    // The cut text begins at the state, hence the count from 3. With 150 ticks of utime, 50 of
    // stime and 100 ticks per second, the result is 2 seconds.
    for (int number = 3; number <= 15 && fields >> field; ++number)
        if (number >= 14) ticks += std::strtod(field.c_str(), nullptr);
    return ticks / double(sysconf(_SC_CLK_TCK));
}

double task_seconds(const client_task& task) { return monotonic_seconds() - task.started; }

bool finish_called(const std::string& slot) {
    return access((slot + "/" + BOINC_FINISH_CALLED_FILE).c_str(), F_OK) == 0;
}
