// Runs the built worker in scratch directories, as the client would, and
// reads what it leaves there.
#pragma once

#include <cstdint>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

struct worker_run {
    std::string directory;
    int status = -1;       // exit status, or -1 when ended by a signal
    int signal = 0;        // the signal that ended it, if any
};

// A new empty directory under the system's temporary directory, removed when
// the test program ends with every test passed (QUORVEX_KEEP_SCRATCH keeps it).
std::string make_scratch_directory(const std::string& label);

// How many times slower than native the worker runs: 10 when it runs under
// the emulator named by QUORVEX_EMULATOR, else 1. Tests that aim at moments
// of a run scale their delays by it.
int emulation_slowdown();

// `command` (a program and its arguments) as it must be started here: after
// the words of QUORVEX_EMULATOR when that is set, else unchanged. A program
// cross-built for another machine cannot be started directly, not even from
// a test program that itself runs under the emulator.
std::vector<std::string> emulated_command(const std::vector<std::string>& command);

// Starts the worker in `directory` with the given arguments; returns its pid.
// `program` names another build of the worker; empty means QUORVEX_BINARY.
pid_t start_worker(const std::string& directory, const std::vector<std::string>& arguments,
                   const std::string& program = "");

// Waits for a started worker and fills status and signal.
void wait_worker(pid_t pid, worker_run& run);

// Runs the worker to its end in a new scratch directory.
worker_run run_worker(const std::vector<std::string>& arguments, const std::string& label = "run",
                      const std::string& program = "");

// Runs several work units at once, each in its own scratch directory: every
// run waits about two seconds in boinc_finish, so they are not run in turn.
std::vector<worker_run> run_workers(const std::vector<std::vector<std::string>>& argument_lists,
                                    const std::string& label = "run", const std::string& program = "");

std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
void write_file(const std::string& path, const std::string& text);

// The program's own lines of stderr.txt: the library's time-stamped lines
// ("hh:mm:ss (pid): ...") are left out.
std::string program_stderr(const std::string& directory);

// The report lines of a result file: from its last "<checksum>" line to the end.
std::string last_report(const std::string& result_text);

// Waits until the run `pid` started in `directory` holds the result file
// open and the file ends with an evaluation line: the run has done its
// set-up and begins its loop. Tests that kill a run inside its loop time the
// kill from here, since start-up takes longer on a loaded machine. False
// after `timeout` seconds.
bool wait_for_loop(const std::string& directory, pid_t pid, double timeout);

// A checkpoint as the worker's reader takes it.
struct checkpoint_contents {
    bool present = false;  // the file exists (read_directory_checkpoint)
    bool ok = false;       // it parses
    uint64_t iteration = 0, pass = 0, fail = 0;
    uint32_t checksum = 0;
    std::vector<uint64_t> failed;
    std::vector<std::string> lines;  // what the reader would write on standard error
};

checkpoint_contents parse_checkpoint_text(const std::string& text);

// The checkpoint file in `directory`, if there is one.
checkpoint_contents read_directory_checkpoint(const std::string& directory);

// The iteration of the checkpoint in `directory`, 0 when there is none.
uint64_t checkpoint_iteration(const std::string& directory);

// Waits until the checkpoint in `directory` is past `iteration`: the run
// `pid` has saved progress. False when the run ends first, or after
// `timeout` seconds.
bool wait_for_checkpoint_past(const std::string& directory, pid_t pid, uint64_t iteration, double timeout);

// Starts the worker in `directory` on `unit` and SIGKILLs it, `kills` times,
// each after up to `max_delay_us` microseconds drawn from `seed` (stretched
// under emulation), counted from one of the moments in turn: a checkpoint
// this run wrote, the loop's start, a checkpoint again, the start (to land in
// start-up). Counted from events, not from the start, so that on a slow or
// loaded machine the kills still come after checkpoints. The unit should
// outlast every kill; one that a run finishes after half the kills or more
// (a kill that a loaded machine delays lets a run go far) ends the series
// there, every kill before having landed in its course. Returns what went
// wrong, or "" when every run was killed in its course or the unit ended so.
std::string kill_repeatedly(const std::string& directory, const std::vector<std::string>& unit, int kills,
                            uint32_t seed, uint32_t max_delay_us);
