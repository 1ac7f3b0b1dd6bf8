// plan: the work units that cover a family exactly, for a work generator,
// and what they will cost, for the batch's estimates and bounds.
#include "tool/command_line.h"
#include "tool/commands.h"
#include "tool/estimate.h"
#include "tool/unit_name.h"

#include "sets/engine_fast/engine_fast.h"
#include "sets/sum_bitmap.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <sstream>
#include <unistd.h>

namespace {

// Cuts a family into consecutive units, by a fixed number of sets or by estimated time, and prints
// one line for each. When an estimate is wanted, every unit is sampled, the sample and this
// machine's measured checkpoint cost give the unit's cost, and estimate_text folds all the costs
// into means, maxima and the create_work options. The checkpoint cost is therefore measured before
// any cutting or sampling. Means go into the expected figures and the worst unit into the bounds,
// because one set of options serves the whole batch. The plan goes to standard output and progress
// to standard error, so the lines can be piped on.
const char* const help_text =
    "usage: quorvex-tool plan M N (--sets-per-unit K | --seconds-per-unit S)\n"
    "                        [--create-work | --estimate] [--host-flops F]\n"
    "\n"
    "Cuts the family M N into work units that cover it exactly, and prints one\n"
    "unit per line as the worker's four arguments:\n"
    "\n"
    "  M N START COUNT\n"
    "\n"
    "so that a work generator can read the lines with, for example,\n"
    "'while read m n start count'. merge --plan reads the same lines back.\n"
    "Families of 2^64 sets or more, and others the worker refuses, are refused.\n"
    "\n"
    "With --create-work the lines are those 'create_work --stdin' reads:\n"
    "\n"
    "  --wu_name quorvex_M_N_START_COUNT --command_line \"M N START COUNT\"\n"
    "\n"
    "and standard error gets the estimate of the units (--estimate prints only\n"
    "the estimate, on standard output). The estimate samples every unit here:\n"
    "all its sets when it has at most 4096, else 16 runs of 256 consecutive\n"
    "sets spread over it, evaluated with the worker's engine. From the failing\n"
    "fraction it follows the checkpoints (one after every failing set, each\n"
    "holding every failing index so far: their bytes grow with the square of\n"
    "the failures, and this machine's cost of writing one is measured), the\n"
    "CPU time, the memory and the result file, and prints the batch's\n"
    "create_work options and the output template's max_nbytes. Units that\n"
    "spend longer writing checkpoints than evaluating (and over a second) are\n"
    "named with the figures; --seconds-per-unit cuts a family into units of\n"
    "about the same time each instead of the same number of sets, so that\n"
    "failure-heavy stretches get smaller units.\n"
    "\n"
    "rsc_fpops_est is a unit's mean time here times F, the flops BOINC's\n"
    "benchmark gives for one core of this machine (--host-flops, default 4e9,\n"
    "about what it measures on a current x86-64 core); flops per set is this\n"
    "machine's time per set times F. rsc_fpops_bound is ten times the slowest\n"
    "unit's time, at its failing fraction plus three standard errors, plus a\n"
    "minute, times F: a client aborts a task after rsc_fpops_bound / its flops\n"
    "seconds.\n"
    "\n"
    "options:\n"
    "  --sets-per-unit K     sets in each unit, at least 1\n"
    "  --seconds-per-unit S  units of about S seconds each on this machine\n"
    "  --create-work         lines for create_work --stdin, estimate on stderr\n"
    "  --estimate            the estimate only\n"
    "  --host-flops F        this machine's flops per core (default 4e9)\n"
    "  -h, --help            show this text\n"
    "\n"
    "exit status: 0 when planned, 1 when the plan cannot be written, 2 for bad\n"
    "arguments.\n";

const char* const command = "plan";

constexpr double default_host_flops = 4e9;
// Room for slower or busier hosts than the estimate assumes. It multiplies the slowest unit's
// time, before the fixed extra seconds are added.
constexpr double bound_factor = 10;
constexpr double bound_extra_seconds = 60;   // start-up, boinc_finish's wait, a slow disk
constexpr double finish_seconds = 2;
constexpr double heavy_seconds = 1;          // checkpoint time below this is never worth a warning         // boinc_finish waits about 2 s
// 32 MiB, a flat allowance that does not depend on the family.
constexpr double process_bytes = 32 << 20;   // libraries, stacks and streams of the worker
constexpr double slot_app_bytes = 64 << 20;  // the app version's files copied into the slot

bool parse_positive_number(const std::string& text, double& value) {
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    // The whole text must be a number: '5s' stops strtod at the 's' and is refused, '1e3' is
    // accepted. isfinite turns away 'inf', 'nan' and numbers too large for a double. `value` is
    // overwritten even on failure, so callers stop there.
    return !text.empty() && end && *end == '\0' && std::isfinite(value) && value > 0;
}

// Four significant digits for people to read: 0.0123456 gives 0.01235 and 1234567 gives 1.235e+06.
// Values that another program reads go through whole() instead.
std::string figure(double value) {
    std::ostringstream out;
    out.precision(4);
    out << value;
    return out.str();
}

// Rounds up, so that a bound is not printed smaller than it was computed: 2.1 gives 3. `fixed`
// keeps large values from turning into exponent form, which an option expecting an integer might
// not take.
std::string whole(double value) {
    std::ostringstream out;
    out.precision(0);
    out << std::fixed << std::ceil(value);
    return out.str();
}

std::string bytes_text(double bytes) {
    const char* units[] = {"B", "kB", "MB", "GB", "TB"};
    int k = 0;
    // Decimal units, stopping at TB whatever the size: 1500 bytes become 1.5 kB, and 5e15 bytes
    // stay 5000 TB.
    while (bytes >= 1000 && k < 4) {
        bytes /= 1000;
        ++k;
    }
    return figure(bytes) + " " + units[k];
}

// A progress line on a terminal, once sampling has taken a second.
struct progress_line {
    // Redirected standard error gets no progress, which keeps carriage returns and escape
    // sequences out of log files.
    bool terminal = isatty(STDERR_FILENO);
    double begun = now(), shown = 0;
    bool drawn = false;
    static double now() {
        timespec t;
        // A monotonic clock, so that setting the system's time cannot freeze or hurry the display.
        clock_gettime(CLOCK_MONOTONIC, &t);
        return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
    }
    void update(const std::string& text) {
        // Quiet for the first second, then at most four redraws a second, so callers may call this
        // on every step at little cost.
        if (!terminal || now() - begun < 1 || now() - shown < 0.25) return;
        shown = now();
        // Returns to the start of the line and clears what is left of it, or a shorter text would
        // leave the tail of the longer one before it.
        std::cerr << "\r" << text << "\033[K" << std::flush;
        drawn = true;
    }
    // Harmless to call twice, as plan_command does when it estimates. It must run before other
    // output, or that would land on the progress line.
    void finish() {
        if (drawn) std::cerr << "\r\033[K" << std::flush;
    }
};

// Made with start and count alone; sample and cost keep their zeros until plan_command's sampling
// loop fills them, which must happen before estimate_text reads them.
struct planned_unit {
    uint64_t start, count;
    unit_sample sample;
    unit_cost cost;
};

// The estimate's lines.
std::string estimate_text(const family& f, const std::vector<planned_unit>& units, const checkpoint_cost& c,
                          double host_flops, bool cut_by_seconds) {
    std::ostringstream out;
    double sampled = 0, sampled_failed = 0, sets = 0, error_sum = 0;
    bool exact = true;
    double time_sum = 0, worst_time = 0, failures_sum = 0, failures_high = 0, bytes_sum = 0, bytes_high = 0;
    double largest_checkpoint = 0, result_high = 0, compute_sum = 0, checkpoint_seconds_sum = 0;
    // Points into `units`, which this function leaves unchanged, so the pointers stay good until
    // it returns.
    std::vector<const planned_unit*> heavy;
    for (const planned_unit& u : units) {
        sampled += double(u.sample.sampled);
        sampled_failed += double(u.sample.sampled_failed);
        sets += double(u.sample.sets);
        exact = exact && u.sample.exact;
        // The variance of a unit's number of failing sets: its error in the fraction times its
        // sets, squared. The units are sampled separately, so the variances add up.
        error_sum += u.sample.fraction_error * u.sample.fraction_error * double(u.sample.sets) * double(u.sample.sets);
        time_sum += u.cost.compute_seconds + u.cost.checkpoint_seconds;
        // Expected checkpoint time goes into the mean, the time at the high failing fraction into
        // the worst case. The maxima gathered here are taken one by one and may come from
        // different units.
        worst_time = std::max(worst_time, u.cost.compute_seconds + u.cost.checkpoint_seconds_high);
        failures_sum += u.cost.failures;
        failures_high = std::max(failures_high, u.cost.failures_high);
        bytes_sum += u.cost.checkpoint_bytes;
        bytes_high = std::max(bytes_high, u.cost.checkpoint_bytes_high);
        largest_checkpoint = std::max(largest_checkpoint, u.cost.largest_checkpoint_bytes);
        result_high = std::max(result_high, u.cost.result_bytes_high);
        compute_sum += u.cost.compute_seconds;
        checkpoint_seconds_sum += u.cost.checkpoint_seconds;
        // Both conditions are needed: 3 s of checkpoints against 2 s of evaluation is heavy, 0.5 s
        // against 0.1 s is not, since nothing much is gained by cutting differently.
        if (u.cost.checkpoint_seconds > u.cost.compute_seconds && u.cost.checkpoint_seconds > heavy_seconds)
            heavy.push_back(&u);
    }
    const double count = double(units.size());
    // The family's fraction weighs each unit by its sets.
    double fraction = 0;
    // A plain mean would give a short last unit as much say as a full one. With 300 sets failing
    // at 0.1 and 100 at 0.5 the family's fraction is (30 + 50) / 400 = 0.2.
    for (const planned_unit& u : units) fraction += u.sample.failing_fraction * double(u.sample.sets);
    fraction /= sets;
    // Back from failing sets to a fraction. Two units of 100 sets with errors 0.03 and 0.04 give
    // sqrt(9 + 16) / 200 = 0.025, less than either alone.
    const double fraction_error = std::sqrt(error_sum) / sets;
    const double per_set = compute_sum / sets;
    // finish_seconds is added to each unit's time because every task waits at its end, however
    // short it is. Small units therefore cost more in total than their evaluation suggests.
    const double mean_time = time_sum / count + finish_seconds;
    // For a slowest unit of 8 s this is 10 x (8 + 2) + 60 = 160 s. The fixed minute matters for
    // short units, where a tenfold margin alone would be a few seconds.
    const double bound_time = bound_factor * (worst_time + finish_seconds) + bound_extra_seconds;

    const uint64_t bitmap = (uint64_t(sums_length_for_total(f.largest_total)) + slack_words) * 4;
    const uint64_t engine = engine_memory_bytes(f);
    // engine_memory_bytes counts the bitmap too, so it is taken off here to show the two apart.
    // The test guards the unsigned subtraction, which would wrap to a huge number if the bitmap
    // came out larger.
    const double engine_only = engine > bitmap ? double(engine - bitmap) : 0;
    // The failing list doubles as it grows; the checkpoint's and the report's
    // texts hold it once more each.
    const double list = 16 * failures_high + 2 * largest_checkpoint;
    const double memory = double(bitmap) + engine_only + list + process_bytes;
    // Three times the largest expected report plus 8 KiB, rounded up to whole KiB: 1000 bytes give
    // 11192, which becomes 11 x 1024 = 11264.
    const double max_nbytes = std::ceil((3 * result_high + 8192) / 1024) * 1024;
    // Two checkpoints are counted because a new one is written beside the old before the rename
    // replaces it. The last term is 1 MiB for the small files.
    const double disk = slot_app_bytes + max_nbytes + 2 * largest_checkpoint + (1 << 20);

    out << "units: " << units.size() << " of " << family_name(f) << ", " << sets_text(uint64_t(sets)) << "\n";
    out << "sampled: " << sets_text(uint64_t(sampled))
        << (exact ? " (every set of every unit)" : " (16 runs of 256 consecutive sets in each larger unit)") << "\n";
    out << "failing fraction: " << figure(fraction) << " +- " << figure(fraction_error)
        << " (one standard error; " << whole(sampled_failed) << " of the sampled sets fail)\n";
    out << "failures per unit: mean " << figure(failures_sum / count) << ", at most " << figure(failures_high)
        << " (fraction + 3 standard errors)\n";
    out << "evaluation: " << figure(per_set) << " CPU s per set here (engine "
        << (fast_kernels_best() ? fast_kernels_best()->name : "reference") << "), mean " << figure(compute_sum / count)
        << " s per unit\n";
    out << "checkpoints: " << figure(c.seconds_per_file) << " s per synced file, "
        << figure(c.seconds_per_unsynced_file) << " s per other, " << figure(c.seconds_per_byte * 1e6)
        << " s per MB here; per unit mean " << bytes_text(bytes_sum / count) << " in "
        << figure(checkpoint_seconds_sum / count) << " s, at most " << bytes_text(bytes_high) << "; largest file "
        << bytes_text(largest_checkpoint) << "\n";
    out << "checkpoint bytes per unit: " << whole(bytes_sum / count) << " mean, " << whole(bytes_high) << " at most\n";
    out << "time per unit: mean " << figure(mean_time) << " s here, the slowest " << figure(worst_time + finish_seconds)
        << " s (with boinc_finish's 2 s)\n";
    out << "result file per unit: at most " << whole(result_high) << " bytes\n";
    out << "memory: bitmap " << bitmap << " bytes, engine " << whole(engine_only) << " bytes, failing list "
        << whole(list) << " bytes, process " << whole(process_bytes) << " bytes\n";
    out << "flops per set: " << figure(per_set * host_flops) << " (CPU s per set here x " << figure(host_flops)
        << " flops)\n";
    if (!heavy.empty()) {
        // Names the unit with the longest checkpoint time as the example; max_element needs a
        // range that is not empty, which the test above ensures.
        const planned_unit* worst = *std::max_element(heavy.begin(), heavy.end(), [](auto a, auto b) {
            return a->cost.checkpoint_seconds < b->cost.checkpoint_seconds;
        });
        unit_name name{f.m, f.n, worst->start, worst->count};
        out << "warning: " << heavy.size() << " of " << units.size()
            << " units spend longer writing checkpoints than evaluating; " << unit_wu_name(name) << " writes "
            << bytes_text(worst->cost.checkpoint_bytes) << " in " << figure(worst->cost.failures)
            << " checkpoints, " << figure(worst->cost.checkpoint_seconds) << " s against "
            << figure(worst->cost.compute_seconds) << " s of evaluation";
        // Units already cut by time are not told to use --seconds-per-unit again. Otherwise the
        // mean evaluation time is suggested, but at least 1 s: a mean of 0.2 s suggests 1.
        if (cut_by_seconds)
            out << "; their time grows with the square of their failures, not with their sets\n";
        else
            out << "; --seconds-per-unit " << figure(std::max(compute_sum / count, 1.0))
                << " cuts the family into units of about that time\n";
    }
    // These figures are passed on to another program, so they are printed as whole numbers. Both
    // flops values are seconds here times host_flops, so a wrong --host-flops scales them alike
    // and leaves their ratio unchanged.
    out << "create_work options: --rsc_fpops_est " << whole(mean_time * host_flops) << " --rsc_fpops_bound "
        << whole(bound_time * host_flops) << " --rsc_memory_bound " << whole(memory) << " --rsc_disk_bound "
        << whole(disk) << "\n";
    out << "output template: <max_nbytes>" << whole(max_nbytes) << "</max_nbytes>\n";
    return out.str();
}

}  // namespace

int plan_command(const std::vector<std::string>& arguments) {
    if (wants_help(arguments)) {
        std::cout << help_text;
        return exit_success;
    }
    std::vector<std::string> positional;
    std::string per_unit_text, seconds_text, flops_text;
    bool per_unit_given = false, seconds_given = false, flops_given = false, create_work = false, estimate = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        bool matched;
        std::string error;
        // Each call either takes the word as its option, reports an error, or leaves it to the
        // next test. The test for unknown options has to come after all of these.
        if (!parse_value_option(arguments, i, "--sets-per-unit", "K", per_unit_text, per_unit_given, matched, error))
            return usage_error(command, error);
        if (matched) continue;
        if (!parse_value_option(arguments, i, "--seconds-per-unit", "S", seconds_text, seconds_given, matched, error))
            return usage_error(command, error);
        if (matched) continue;
        if (!parse_value_option(arguments, i, "--host-flops", "F", flops_text, flops_given, matched, error))
            return usage_error(command, error);
        if (matched) continue;
        if (a == "--create-work") {
            create_work = true;
            continue;
        }
        if (a == "--estimate") {
            estimate = true;
            continue;
        }
        if (a.size() > 1 && a[0] == '-') return usage_error(command, "unknown option '" + a + "'");
        positional.push_back(a);
    }
    if (positional.size() != 2) return usage_error(command, "needs M and N");
    family f;
    std::string error;
    if (!parse_family(positional[0], positional[1], f, error)) return usage_error(command, error);
    if (!per_unit_given && !seconds_given) return usage_error(command, "needs --sets-per-unit K");
    if (per_unit_given && seconds_given)
        return usage_error(command, "--sets-per-unit and --seconds-per-unit exclude each other");
    if (create_work && estimate) return usage_error(command, "--create-work and --estimate exclude each other");
    uint64_t per_unit = 0;
    // Zero must be refused here: the cutting loop below advances by this number and would not end.
    if (per_unit_given && (!parse_decimal(per_unit_text, per_unit) || per_unit == 0))
        return usage_error(command, "--sets-per-unit '" + per_unit_text + "' is not a decimal number of at least 1");
    double seconds = 0, host_flops = default_host_flops;
    if (seconds_given && !parse_positive_number(seconds_text, seconds))
        return usage_error(command, "--seconds-per-unit '" + seconds_text + "' is not a positive number");
    if (flops_given && !parse_positive_number(flops_text, host_flops))
        return usage_error(command, "--host-flops '" + flops_text + "' is not a positive number");

    // --seconds-per-unit needs the checkpoint cost to place its cuts, even when no estimate is
    // printed. A plain --sets-per-unit plan skips the measurement and writes no scratch files.
    const bool estimating = create_work || estimate || seconds_given;
    checkpoint_cost cost;
    if (estimating) {
        const char* scratch = std::getenv("TMPDIR");
        // An empty TMPDIR is treated like an unset one. The cost measured is that of the file
        // system holding this folder, so a memory-backed one can make checkpoints look cheaper
        // than on a disk.
        cost = measure_checkpoint_cost(scratch && *scratch ? scratch : "/tmp");
    }
    progress_line progress;
    std::vector<planned_unit> units;
    if (seconds_given) {
        // The callback gets the part done as a fraction, shown as a percentage. The cuts come from
        // a coarse sample; when an estimate is wanted, each resulting unit is sampled afresh
        // below.
        for (auto& [start, count] : cut_by_time(f, seconds, cost, [&](double done) {
                 progress.update("mapping the family: " + figure(100 * done) + "%");
             }))
            units.push_back({start, count, {}, {}});
    } else {
        for (uint64_t start = 0; start < f.count;) {
            // Compares what is left with per_unit instead of testing start + per_unit, which could
            // wrap for a large K. A family of 10 sets with K = 4 gives 0 4, 4 4 and 8 2, so the
            // units meet exactly and the last may be shorter.
            uint64_t count = f.count - start < per_unit ? f.count - start : per_unit;
            units.push_back({start, count, {}, {}});
            start += count;
        }
    }
    std::string estimate_lines;
    if (create_work || estimate) {
        for (size_t i = 0; i < units.size(); ++i) {
            progress.update("sampling unit " + std::to_string(i + 1) + " of " + std::to_string(units.size()));
            // The sample has to come first, since the cost is computed from it.
            units[i].sample = sample_unit(f, units[i].start, units[i].count);
            units[i].cost = unit_cost_of(f, units[i].sample, cost);
        }
        progress.finish();
        estimate_lines = estimate_text(f, units, cost, host_flops, seconds_given);
    }
    // Clears the line left by cutting when no estimate was made; after an estimate it changes
    // nothing.
    progress.finish();

    // --estimate replaces the plan: no unit lines are printed.
    if (estimate) {
        std::cout << estimate_lines << std::flush;
        return std::cout ? exit_success : exit_failure;
    }
    for (const planned_unit& u : units) {
        const std::string arguments_text = family_name(f) + " " + std::to_string(u.start) + " " + std::to_string(u.count);
        // The name carries family, start and count, so it is different for each unit of a plan.
        // The quotes keep the four numbers together as a single --command_line value.
        std::string line = create_work ? "--wu_name " + unit_wu_name({f.m, f.n, u.start, u.count}) +
                                             " --command_line \"" + arguments_text + "\"\n"
                                       : arguments_text + "\n";
        // A short write ends the loop early, for example when the reader has closed the pipe; the
        // ferror test below then reports it.
        if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size()) break;
    }
    // Buffered lines may fail only when flushed, so success is decided here and not after the last
    // fwrite.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        error_line(command, "cannot write the plan");
        return exit_failure;
    }
    // Comes after the plan is known to be written, so a failed plan is not followed by options for
    // a batch that does not exist.
    if (create_work) std::cerr << estimate_lines << std::flush;
    return exit_success;
}
