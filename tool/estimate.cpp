#include "tool/estimate.h"

#include "checkpoint/checkpoint.h"
#include "driver/batch_replay.h"
#include "driver/checkpoint_sync.h"
#include "sets/engine.h"
#include "sets/enumeration.h"
#include "sets/sum_bitmap.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

namespace {

double cpu_seconds() {
    timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

double wall_seconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

double digits(double value) { return value < 10 ? 1 : std::floor(std::log10(value)) + 1; }

// The worker's engine for one family, on a bitmap of its own.
struct sampling_engine {
    std::vector<uint32_t> bitmap, set;
    uint32_t m, n;

    explicit sampling_engine(const family& f) : m(f.m), n(f.n) {
        const uint32_t length = sums_length_for_total(f.largest_total);
        bitmap.assign(size_t(length) + slack_words, 0);
        set.assign(size_t(n) + slack_words, 0);
        // Without its own memory the engine runs the reference on the bitmap.
        engine_start(m, n, bitmap.data(), length);
    }
    ~sampling_engine() { engine_stop(); }

    // Evaluates `count` sets from `first`; returns how many failed, and
    // appends their indices to `failing` when given.
    uint64_t run(uint64_t first, uint64_t count, std::vector<uint64_t>* failing = nullptr) {
        generate_ith_subset(first, set.data(), n, m);
        failing_set noted[batch_failure_capacity];
        uint64_t done = 0, failed = 0;
        uint32_t fold = 0;
        while (done < count) {
            failure_notes notes{noted, batch_failure_capacity};
            batch_result b = evaluate_batch(set.data(), n, m, count - done, &fold, &notes);
            if (b.evaluated == 0) break;
            if (failing)
                for (uint32_t k = 0; k < notes.count; ++k) failing->push_back(first + done + notes.at[k].offset);
            done += b.evaluated;
            failed += notes.count;
        }
        return failed;
    }
};

}  // namespace

double checkpoint_fixed_bytes(double failures, double sets_done) {
    // The labels and line ends; the checksum has 9.5 digits on average.
    const double fixed = double(checkpoint_label_bytes());
    return fixed + digits(sets_done) + digits(std::max(sets_done - failures, 0.0)) + 2 * digits(failures) + 9.5;
}

std::string sample_checkpoint_text(size_t indices) {
    // checkpoint_text's text (a test compares them), built in place as it
    // always was: the plan then measures the engine's memory by malloc's
    // counts, and another history of allocations here moves that figure by
    // the slack of its aligned blocks.
    std::string text = "iteration: 123456\npass: 123000\nfail: 456\nchecksum: 1234567890\nfailed_sets: " +
                       std::to_string(indices) + "\n";
    for (size_t i = 0; i < indices; ++i) {
        text += ' ';
        text += std::to_string(32919163351ull + 7 * i);
    }
    text += '\n';
    return text;
}

checkpoint_cost measure_checkpoint_cost(const std::string& directory) {
    checkpoint_cost cost;
    std::string pattern = directory + "/quorvex-plan.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) return cost;
    const std::string folder = name.data();
    const std::string path = folder + "/kvt_checkpoint.txt", temporary = path + ".tmp";
    // Writes `rounds` checkpoints of `indices` indices; the time per file.
    auto time_writes = [&](size_t indices, int rounds, bool synced) {
        const double begin = wall_seconds();
        for (int r = 0; r < rounds; ++r) {
            const std::string text = sample_checkpoint_text(indices);
            ::unlink(temporary.c_str());
            int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0) return -1.0;
            bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size()) && (!synced || ::fsync(fd) == 0);
            ::close(fd);
            if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) return -1.0;
        }
        return (wall_seconds() - begin) / rounds;
    };
    const size_t large = 100000;  // indices of 11 digits: 1.2 MB
    const double synced_seconds = time_writes(0, 16, true);
    const double unsynced_seconds = time_writes(0, 64, false);
    const double large_seconds = time_writes(large, 4, false);
    ::unlink(path.c_str());
    ::unlink(temporary.c_str());
    ::rmdir(folder.c_str());
    if (synced_seconds < 0 || unsynced_seconds < 0 || large_seconds < 0) return cost;
    cost.seconds_per_file = synced_seconds;
    cost.seconds_per_unsynced_file = unsynced_seconds;
    cost.seconds_per_byte = std::max(0.0, large_seconds - unsynced_seconds) / (double(large) * 12);
    return cost;
}

double synced_checkpoints(double checkpoints, double seconds) {
    // The first, one per interval after it, the last.
    return std::min(checkpoints, 2 + std::floor(std::max(0.0, seconds) / default_sync_seconds));
}

unit_sample sample_unit(const family& f, uint64_t start, uint64_t count) {
    unit_sample s;
    s.start = start;
    s.count = count;
    s.sets = count == 0 ? 1 : count;
    sampling_engine engine(f);
    std::vector<double> fractions;
    const double begin = cpu_seconds();
    if (s.sets <= sample_runs * sample_run_sets) {
        s.exact = true;
        s.sampled = s.sets;
        s.sampled_failed = engine.run(start, s.sets, &s.failing);
    } else {
        // Runs centred in equal stretches of the unit.
        const uint64_t stretch = s.sets / sample_runs;
        for (uint64_t r = 0; r < sample_runs; ++r) {
            const uint64_t first = start + r * stretch + (stretch - sample_run_sets) / 2;
            const uint64_t failed = engine.run(first, sample_run_sets, &s.failing);
            s.sampled += sample_run_sets;
            s.sampled_failed += failed;
            fractions.push_back(double(failed) / double(sample_run_sets));
        }
    }
    s.seconds_per_set = (cpu_seconds() - begin) / double(std::max<uint64_t>(s.sampled, 1));
    s.failing_fraction = double(s.sampled_failed) / double(std::max<uint64_t>(s.sampled, 1));
    if (!s.exact) {
        // Failing sets come in clusters, so the spread between the runs, not
        // the binomial one, says how far the fraction may be off; never less
        // than the binomial error of the whole sample.
        double sum = 0;
        for (double p : fractions) sum += (p - s.failing_fraction) * (p - s.failing_fraction);
        const double runs = double(fractions.size());
        const double spread = std::sqrt(sum / (runs - 1) / runs);
        const double p = std::max(s.failing_fraction, 1.0 / double(s.sampled));
        const double binomial = std::sqrt(p * (1 - std::min(p, 1.0)) / double(s.sampled));
        s.fraction_error = std::max(spread, binomial);
    }
    return s;
}

unit_cost unit_cost_of(const family& f, const unit_sample& s, const checkpoint_cost& c) {
    (void)f;
    unit_cost u;
    const double sets = double(s.sets);
    const double periodic = std::floor(sets / checkpoint_interval);
    u.failures = s.failing_fraction * sets;
    u.failures_high = std::min(1.0, s.failing_fraction + 3 * s.fraction_error) * sets;
    // Checkpoint k, after the k-th failure, holds the first k indices: each
    // index is written once into every checkpoint after its set, so the bytes
    // grow with the square of the failures. The sampled failures stand for
    // all, in their order; the periodic checkpoints hold about half the list.
    const double sampled = double(s.failing.size());
    double index_bytes = 0, weighted_bytes = 0;  // " index" of the sampled; weighted by the failures after them
    for (size_t j = 0; j < s.failing.size(); ++j) {
        const double bytes = digits(double(s.failing[j])) + 1;
        index_bytes += bytes;
        weighted_bytes += bytes * (sampled - double(j)) / sampled;
    }
    const double mean_index_bytes = sampled > 0 ? index_bytes / sampled : digits(double(s.start) + sets / 2) + 1;
    auto bytes_for = [&](double failures) {
        const double lists = sampled > 0 ? weighted_bytes / sampled * failures * failures
                                         : mean_index_bytes * failures * (failures + 1) / 2;
        return failures * checkpoint_fixed_bytes(failures / 2, sets / 2) + lists +
               periodic * (checkpoint_fixed_bytes(failures / 2, sets / 2) + mean_index_bytes * failures / 2);
    };
    u.checkpoints = u.failures + periodic;
    u.checkpoint_bytes = bytes_for(u.failures);
    u.checkpoint_bytes_high = bytes_for(u.failures_high);
    u.largest_checkpoint_bytes = checkpoint_fixed_bytes(u.failures_high, sets) + mean_index_bytes * u.failures_high;
    // Header, one evaluation line, the report with every failing index.
    u.result_bytes_high = 40 + 45 + 160 + mean_index_bytes * u.failures_high;
    u.compute_seconds = s.seconds_per_set * sets;
    auto seconds_for = [&](double failures, double bytes) {
        const double synced = synced_checkpoints(failures + periodic, u.compute_seconds);
        return synced * c.seconds_per_file + (failures + periodic - synced) * c.seconds_per_unsynced_file +
               bytes * c.seconds_per_byte;
    };
    u.checkpoint_seconds = seconds_for(u.failures, u.checkpoint_bytes);
    u.checkpoint_seconds_high = seconds_for(u.failures_high, u.checkpoint_bytes_high);
    return u;
}

uint64_t engine_memory_bytes(const family& f) {
    const struct mallinfo2 before = mallinfo2();
    uint64_t bytes;
    {
        sampling_engine engine(f);
        const struct mallinfo2 after = mallinfo2();
        bytes = uint64_t(after.uordblks + after.hblkhd) - uint64_t(before.uordblks + before.hblkhd);
    }
    return bytes;
}

std::vector<std::pair<uint64_t, uint64_t>> cut_by_time(const family& f, double seconds, const checkpoint_cost& c,
                                                       const std::function<void(double)>& progress) {
    // A map of the family: equal stretches, each sampled in a few short runs
    // spread over it (failing sets come in clusters, which one run per
    // stretch would miss or overweigh).
    constexpr uint64_t runs_per_stretch = 4, run_sets = 64;
    const uint64_t stretches =
        std::min<uint64_t>(16384, std::max<uint64_t>(1, f.count / (runs_per_stretch * run_sets)));
    const uint64_t stretch = f.count / stretches;
    std::vector<double> fraction(stretches), per_set(stretches);
    {
        sampling_engine engine(f);
        for (uint64_t k = 0; k < stretches; ++k) {
            const uint64_t run = std::min(stretch / runs_per_stretch, run_sets);
            const uint64_t runs = run == 0 ? 1 : runs_per_stretch;
            const uint64_t length = run == 0 ? std::max<uint64_t>(stretch, 1) : run;
            const uint64_t part = stretch / runs;
            uint64_t failed = 0;
            const double begin = cpu_seconds();
            for (uint64_t r = 0; r < runs; ++r) failed += engine.run(k * stretch + r * part + (part - std::min(part, length)) / 2, std::min(length, stretch));
            fraction[k] = double(failed) / double(runs * std::min(length, stretch));
            per_set[k] = (cpu_seconds() - begin) / double(runs * std::min(length, stretch));
            if (k % 64 == 0) progress(double(k + 1) / double(stretches));
        }
    }
    auto stretch_of = [&](uint64_t index) { return std::min<uint64_t>(index / std::max<uint64_t>(stretch, 1), stretches - 1); };
    // The time of [start, start + count): sets and failures from the map.
    auto time_of = [&](uint64_t start, uint64_t count) {
        double failures = 0, compute = 0;
        for (uint64_t at = start; at < start + count;) {
            const uint64_t k = stretch_of(at);
            const uint64_t end = k + 1 == stretches ? start + count : std::min(start + count, (k + 1) * stretch);
            failures += fraction[k] * double(end - at);
            compute += per_set[k] * double(end - at);
            at = end;
        }
        const double index_bytes = digits(double(start + count)) + 1;
        const double bytes = failures * checkpoint_fixed_bytes(failures / 2, double(count) / 2) +
                             index_bytes * failures * (failures + 1) / 2;
        const double synced = synced_checkpoints(failures, compute);
        return compute + synced * c.seconds_per_file + (failures - synced) * c.seconds_per_unsynced_file +
               bytes * c.seconds_per_byte;
    };
    std::vector<std::pair<uint64_t, uint64_t>> units;
    for (uint64_t start = 0; start < f.count;) {
        uint64_t low = 1, high = f.count - start;
        if (time_of(start, high) > seconds) {
            while (low < high) {  // the largest count within the time
                const uint64_t middle = low + (high - low + 1) / 2;
                if (time_of(start, middle) <= seconds)
                    low = middle;
                else
                    high = middle - 1;
            }
        } else {
            low = high;
        }
        units.emplace_back(start, low);
        start += low;
    }
    return units;
}
