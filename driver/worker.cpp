#include "driver/worker.h"

#include "checkpoint/checkpoint.h"
#include "driver/batch_replay.h"
#include "driver/checkpoint_sync.h"
#include "driver/parse.h"
#include "driver/report.h"
#include "driver/status_line.h"
#include "platform/platform.h"
#include "process/fatal.h"
#include "process/run_state.h"
#include "sets/engine.h"
#include "sets/enumeration.h"
#include "sets/family.h"
#include "sets/sum_bitmap.h"
#include "sets/wide_uint.h"

#include <boinc/app_ipc.h>
#include <boinc/boinc_api.h>
#include <boinc/util.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

namespace {

[[noreturn]] void usage() {
    std::cerr << "ERROR, wrong command line arguments." << std::endl;
    std::cerr << "USAGE:" << std::endl;
    std::cerr << "\t./quorvex <M> <N> [<i> <count>]" << std::endl;
    std::cerr << std::endl;
    std::cerr << "argumetns:" << std::endl;
    std::cerr << "\t<M>      :   The maximum value allowed in the sets." << std::endl;
    std::cerr << "\t<N>      :   The number of elements allowed in a set." << std::endl;
    std::cerr << "\t<i>      :   (optional) start at the <i>th generated subset." << std::endl;
    std::cerr << "\t<count>  :   (optional) only test <count> subsets (starting at the <i>th subset)." << std::endl;
    boinc_finish(1);
    std::exit(1);
}

// `count` words plus 4 zero slack words, 8-byte aligned and zero-filled.
uint32_t* allocate_words(uint64_t count) {
    void* memory = nullptr;
    size_t bytes;
    if (!words_with_slack_bytes(count, &bytes) || !(memory = aligned_allocate(8, bytes))) out_of_memory();
    std::memset(memory, 0, bytes);
    return static_cast<uint32_t*>(memory);
}

uint64_t count_of_family(const family_limits& family) {
    if (!family.count_fits) fatal_error("Error number of sets does not fit in 64 bits. Quitting.");
    return family.count;
}

void refuse_impossible_family(const family_limits& family) {
    if (family.m_below_n) fatal_error("Error max_set_value < subset_size. Quitting.");
    if (family.n_below_2) fatal_error("Error subset_size < 2. Quitting.");
}

// The library acts on a quit, an abort or a lost heartbeat from its alarm
// signal, calling exit() from the handler wherever the worker is; inside
// malloc, or a stream write, that exit can hang on a lock the interrupted
// code holds. So the run stays in a critical section from start-up to the
// report, and lets pending requests act only here, between batches, where
// nothing is held: ending the section acts on them from the worker's own
// context (a suspend sleeps there, a quit exits there).
void act_on_client_requests() {
    for (;;) {
        boinc_end_critical_section();
        boinc_begin_critical_section();
        // A request the timer thread took between the two calls, while no
        // section was open, went the library's other way: a quit or an abort
        // exits from the next alarm signal, wherever the worker is by then,
        // and a suspend sets the state without ever holding a worker that is
        // in its section. Taken again here, they act as if they had come a
        // moment earlier; a quit that comes while the worker waits out such
        // a suspend is taken on the next round.
        BOINC_STATUS status;
        boinc_get_status(&status);
        if (!status.quit_request && !status.abort_request && !status.no_heartbeat && !status.suspended) return;
        boinc_end_critical_section();  // exits on a quit, an abort or a lost client
        while (boinc_status.suspended) boinc_sleep(0.1);
        boinc_begin_critical_section();
    }
}

struct loop_target {
    double denominator;  // sets of the slice or of the family
    status_line status;
    sync_pace pace;
};

void report_progress(void* context, uint64_t iteration) {
    auto* target = static_cast<loop_target*>(context);
    boinc_fraction_done(double(iteration) / target->denominator);
    status_line_update(target->status, iteration);
}

void checkpoint_run(void* context, uint64_t iteration, uint64_t pass, uint64_t fail, uint32_t checksum,
                    bool last_of_slice) {
    sync_pace& pace = static_cast<loop_target*>(context)->pace;
    // Nested in the run's section: boinc_checkpoint_completed ends this one.
    boinc_begin_critical_section();
    const double now = sync_clock_seconds();
    const bool synced = checkpoint_needs_sync(pace, now, last_of_slice);
    const bool written = write_checkpoint(checkpoint_file, iteration, pass, fail, *failed_sets, checksum, synced);
    note_checkpoint(pace, now, synced, written);
    boinc_checkpoint_completed();
}

}  // namespace

int worker_main(int argc, char** argv) {
    int init_status = boinc_init();
    if (init_status != 0) std::exit(init_status);
    boinc_begin_critical_section();  // until the loop's first batch: see act_on_client_requests
    standard_error_writes_bare_line_feeds();

    if (argc != 3 && argc != 5) usage();
    uint32_t max_set_value = parse_uint32_t(argv[1]);
    uint32_t subset_size = parse_uint32_t(argv[2]);
    const family_limits family = limits_of_family(max_set_value, subset_size);
    uint64_t iteration = 0, pass = 0, fail = 0;
    uint64_t starting_subset = 0, subsets_to_calculate = 0;
    const bool sliced = argc == 5;
    if (sliced) {
        starting_subset = parse_uint64_t(argv[3]);
        subsets_to_calculate = parse_uint64_t(argv[4]);
        std::cerr << "argv[1]:       " << argv[1] << ", argv[2]:     " << argv[2]
                  << ", argv[3]:         " << argv[3] << ", argv[4]:              " << argv[4] << std::endl;
    } else {
        subsets_to_calculate = count_of_family(family);
        std::cerr << "argv[1]:       " << argv[1] << ", argv[2]:     " << argv[2] << std::endl;
    }
    std::cerr << "max_set_value: " << max_set_value << ", subset_size: " << subset_size
              << ", starting_subset: " << starting_subset << ", subsets_to_calculate: " << subsets_to_calculate
              << std::endl;

    // Set-up.
    bool resumed = read_checkpoint(checkpoint_file, iteration, pass, fail, failed_sets, checksum);
    std::string output_path;
    if (boinc_resolve_filename_s(output_filename.c_str(), output_path) != 0)
        fatal_error("APP: error opening output file for failed sets.");
    // Binary: "\n" line ends on every system, so that replicas compare equal.
    std::ofstream output(output_path, std::ios::binary | (resumed ? std::ios::app : std::ios::trunc));
    if (!output.is_open()) fatal_error("APP: error opening output file for failed sets.");
    if (resumed) {
        std::cerr << "Starting from checkpoint on iteration " << iteration << ", with " << pass << " pass, "
                  << fail << " fail." << std::endl;
    } else {
        output << header_line(max_set_value, subset_size) << std::endl;
    }
    refuse_impossible_family(family);

    if (!family.totals_fit) fatal_error("Error set totals do not fit in 32 bits. Quitting.");
    max_sums_length = sums_length_for_total(family.largest_total);
    uint32_t* current_set = allocate_words(subset_size);
    const uint64_t total_subsets = count_of_family(family);
    output << evaluation_line(sliced ? subsets_to_calculate : total_subsets) << std::endl;
    // A result stream that has failed already would lose the report hours
    // from now: end before any set is evaluated.
    if (!output) fatal_error("APP: error writing output file for failed sets.");

    // Formed exactly, so that a huge restored iteration cannot wrap past the check.
    wide_uint first_index = wide_uint(iteration) + starting_subset;
    if (first_index > total_subsets) {
        error_line("starting subset [" + decimal_text(first_index) + "] > total subsets [" +
                   std::to_string(total_subsets) + "]");
        fatal_error("quitting.");
    }
    wide_uint slice_end = wide_uint(starting_subset) + subsets_to_calculate;
    if (sliced && slice_end > total_subsets) {
        error_line("starting subset [" + std::to_string(starting_subset) + "] + subsets to calculate [" +
                   std::to_string(subsets_to_calculate) + "] > total subsets [" + std::to_string(total_subsets) +
                   "]");
        fatal_error("quitting.");
    }
    if (resumed || sliced)
        generate_ith_subset(iteration + starting_subset, current_set, subset_size, max_set_value);
    else
        fill_first_set(current_set, subset_size, max_set_value);
    sums = allocate_words(max_sums_length);
    if (!engine_start(max_set_value, subset_size, sums, max_sums_length)) out_of_memory();

    // Evaluation loop: batches end at the progress cadence, at the slice end,
    // with the enumeration or after a run of failing sets. Each failing set
    // is taken as if its batch had ended there: counted, listed, reported
    // and checkpointed with the checksum right after it.
    const uint32_t first_bound = max_set_value - subset_size + 1;
    loop_target target{double(sliced ? subsets_to_calculate : total_subsets),
                       status_line_start(iteration, sliced ? subsets_to_calculate : total_subsets), sync_pace{}};
    target.pace.interval = sync_interval_of_run();
    // The checkpoint resumed from may have been left unsynced by the run
    // before, ended by a quit or a kill.
    target.pace.on_disk_unsynced = resumed;
    const replay_calls calls{&target, report_progress, checkpoint_run};
    const run_slice slice{sliced, starting_subset, subsets_to_calculate};
    failing_set noted[batch_failure_capacity];
    failure_notes notes{noted, batch_failure_capacity};
    bool slice_done = false;
    while (current_set[0] <= first_bound && !slice_done) {
        act_on_client_requests();
        uint64_t limit = progress_interval - iteration % progress_interval;
        if (sliced) limit = std::min(limit, iteration < subsets_to_calculate ? subsets_to_calculate - iteration : 1);
        batch_result batch = evaluate_batch(current_set, subset_size, max_set_value, limit, &checksum, &notes);
        slice_done = replay_batch(batch, notes, checksum, slice, iteration, pass, fail, *failed_sets, calls);
    }

    status_line_finish(target.status, iteration);

    // Report: no quit is acted on from here to boinc_finish. The checkpoint
    // it follows reaches the device first, so that a power loss from here on
    // resumes from it, not from one up to the interval older.
    boinc_begin_critical_section();
    if (target.pace.on_disk_unsynced) sync_checkpoint(checkpoint_file);
    write_report(output, std::cerr,
                 report_lines(checksum, *failed_sets, sliced, subsets_to_calculate, total_subsets, pass, fail));
    output.close();
    // A result that did not reach the disk must not be reported as a success.
    if (output.fail()) fatal_error("APP: error writing output file for failed sets.");
    engine_stop();
    aligned_release(current_set);
    aligned_release(sums);
    sums = nullptr;
    boinc_finish(0);
    return 0;
}
