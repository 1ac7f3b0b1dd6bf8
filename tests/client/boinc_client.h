// Plays the BOINC client for one task, with the library's own client side:
// a slot directory with init_data.xml, the shared-memory file, heartbeats,
// the status channel, and process control messages or SIGKILL on demand.
#pragma once

#include <boinc/app_ipc.h>

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// One status message as the client reads it.
struct task_status {
    double seconds = 0;              // when it was read, from the task's start
    double current_cpu_time = 0;
    double checkpoint_cpu_time = 0;
    double fraction_done = -1;       // -1 when the message carried none
    std::string text;                // the message itself
};

struct client_task {
    std::string slot;
    std::vector<std::string> arguments;
    std::string program;                  // the worker to start; empty: the built one
    std::vector<std::string> environment; // NAME=VALUE settings for the worker, as the client makes them
    std::vector<std::string> wrapper;     // a program and its words that run the worker (a tracer); empty: none
    pid_t pid = -1;
    SHARED_MEM* shared = nullptr;
    double started = 0;              // monotonic seconds
    double last_heartbeat = -10;
    std::vector<task_status> statuses;
    bool exited = false;
    int status = -1;                 // exit status, -1 when ended by a signal
    int signal = 0;
};

// Writes init_data.xml into `slot` as the client does for a task: shared
// memory through the mmap file, fractions mapped onto 0..1, the volunteer's
// checkpoint interval in seconds (the client's default is 60).
void write_init_data(const std::string& slot, double checkpoint_period = 60);

// Creates a fresh shared-memory file in the slot and starts the worker there.
void start_task(client_task& task);

// Serves the task (heartbeats once a second, status read and `done` asked
// every `poll` seconds) until it exits, `done` returns true, or `timeout`
// seconds pass. Returns true unless the timeout was reached.
bool serve_task(client_task& task, const std::function<bool(const client_task&)>& done, double timeout,
                double poll = 0.002);

// Serves the task until it exits; false on timeout.
bool serve_until_exit(client_task& task, double timeout);

// Sends <quit/>, <suspend/> or <resume/> on the process control channel,
// waiting for the channel to be free as the client's message queue does.
void send_control(client_task& task, const char* message);

// SIGKILL, then waits for the end.
void kill_task(client_task& task);

// User plus system CPU seconds of the running worker, read from /proc.
double task_cpu_seconds(const client_task& task);

// Seconds since the task started.
double task_seconds(const client_task& task);

// True when the library wrote boinc_finish_called into the slot.
bool finish_called(const std::string& slot);
