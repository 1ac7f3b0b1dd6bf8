// Plays BOINC's Windows client for one task, as its client_pid-less form
// does: writes init_data.xml naming a shared-memory mapping, creates the
// mapping under the name the library opens ("shm_" and the name), starts the
// worker in the slot and sends a heartbeat every second. Then, once the
// worker reports progress: <suspend/>, until its CPU time stands still;
// <resume/>, until it moves again; <quit/>, until the worker exits, which
// must be with status 0 and without boinc_finish_called. Prints what it saw;
// exits 0 when all of it happened.
//   play_client SLOT WORKER ARGS...
#include <boinc/app_ipc.h>
#include <boinc/shmem.h>

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

SHARED_MEM* shared = nullptr;
HANDLE worker = nullptr;
DWORD last_heartbeat = 0;

double cpu_seconds() {
    FILETIME created, ended, kernel, user;
    if (!GetProcessTimes(worker, &created, &ended, &kernel, &user)) return -1;
    auto seconds = [](FILETIME t) { return double((uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime) * 1e-7; };
    return seconds(kernel) + seconds(user);
}

bool exited() { return WaitForSingleObject(worker, 0) == WAIT_OBJECT_0; }

// Serves the channel for `ms`: heartbeats, status messages read off.
void serve(DWORD ms) {
    const DWORD until = GetTickCount() + ms;
    char message[MSG_CHANNEL_SIZE];
    do {
        if (GetTickCount() - last_heartbeat >= 1000 && shared->heartbeat.send_msg("<heartbeat/>"))
            last_heartbeat = GetTickCount();
        shared->app_status.get_msg(message);
        Sleep(20);
    } while (int(until - GetTickCount()) > 0);
}

bool send_control(const char* message) {
    for (int tries = 0; tries < 1000 && !exited(); ++tries) {
        if (shared->process_control_request.send_msg(message)) return true;
        serve(20);
    }
    return false;
}

// Waits up to `seconds` for the worker's CPU time to stand still over half a
// second (`still`) or to move.
bool cpu_time(bool still, int seconds) {
    for (int i = 0; i < seconds * 2 && !exited(); ++i) {
        const double before = cpu_seconds();
        serve(500);
        const double after = cpu_seconds();
        if (still ? after == before : after > before) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string slot = argv[1];
    const std::string name = "quorvex_play_" + std::to_string(GetCurrentProcessId());
    APP_INIT_DATA data;
    data.clear();
    std::snprintf(data.app_name, sizeof data.app_name, "quorvex");
    std::snprintf(data.shmem_seg_name, sizeof data.shmem_seg_name, "%s", name.c_str());
    data.client_pid = 0;
    data.fraction_done_start = 0;
    data.fraction_done_end = 1;
    data.checkpoint_period = 60;
    FILE* f = std::fopen((slot + "/" + INIT_DATA_FILE).c_str(), "w");
    if (!f) return 1;
    write_init_data_file(f, data);
    std::fclose(f);
    void* memory = nullptr;
    HANDLE mapping = create_shmem((std::string(SHM_PREFIX) + name).c_str(), sizeof(SHARED_MEM), &memory, false);
    if (!mapping || !memory) {
        std::printf("no shared memory\n");
        return 1;
    }
    shared = static_cast<SHARED_MEM*>(memory);
    std::memset(shared, 0, sizeof(SHARED_MEM));

    std::string command = "\"" + std::string(argv[2]) + "\"";
    for (int i = 3; i < argc; ++i) command += std::string(" ") + argv[i];
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, slot.c_str(), &startup,
                        &process)) {
        std::printf("worker not started\n");
        return 1;
    }
    worker = process.hProcess;
    bool ok = true;
    // Progress first: the worker has attached and computes.
    ok = cpu_time(false, 60);
    std::printf("running: %s\n", ok ? "yes" : "no");
    ok = ok && send_control("<suspend/>") && cpu_time(true, 20);
    std::printf("suspended: %s\n", ok ? "yes" : "no");
    ok = ok && send_control("<resume/>") && cpu_time(false, 20);
    std::printf("resumed: %s\n", ok ? "yes" : "no");
    ok = ok && send_control("<quit/>");
    for (int i = 0; i < 600 && ok && !exited(); ++i) serve(50);
    DWORD status = 259;
    GetExitCodeProcess(worker, &status);
    const bool finish_called =
        GetFileAttributesA((slot + "/" + BOINC_FINISH_CALLED_FILE).c_str()) != INVALID_FILE_ATTRIBUTES;
    ok = ok && exited() && status == 0 && !finish_called;
    std::printf("quit: %s (status %lu%s)\n", ok ? "yes" : "no", status, finish_called ? ", boinc_finish called" : "");
    if (!exited()) TerminateProcess(worker, 1);
    return ok ? 0 : 1;
}
