// Sets per second of the reference and the fast engine on the same slices, in
// one process, without I/O: every row runs the batches as the worker's loop
// does (up to the next million), checks that both engines agree, and prints
// both rates, nanoseconds per set and the ratio; then the geometric mean.
//
//   engine_bench [seconds [rounds]]   reference time per row (1 s), rounds (3)
#include "sets/engine.h"
#include "sets/engine_fast.h"
#include "sets/enumeration.h"
#include "sets/sum_bitmap.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <vector>

namespace {

struct row {
    uint32_t m, n;
    bool full;
};

struct outcome {
    uint32_t checksum = 0;
    uint64_t evaluated = 0, failed = 0;
    double seconds = 0;
};

using engine_fn = std::function<batch_result(uint32_t*, uint32_t, uint32_t, uint64_t, uint32_t*, failure_notes*)>;

double cpu_seconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

outcome run(const engine_fn& engine, uint32_t m, uint32_t n, uint64_t start, uint64_t count) {
    std::vector<uint32_t> set(n + 4, 0);
    generate_ith_subset(start, set.data(), n, m);
    outcome out;
    const uint32_t bound = m - n + 1;
    failing_set noted[batch_failure_capacity];
    failure_notes notes{noted, batch_failure_capacity};
    double begin = cpu_seconds();
    while (set[0] <= bound && out.evaluated < count) {
        uint64_t limit = 1000000 - out.evaluated % 1000000;
        if (limit > count - out.evaluated) limit = count - out.evaluated;
        batch_result r = engine(set.data(), n, m, limit, &out.checksum, &notes);
        out.evaluated += r.evaluated;
        out.failed += notes.count;
    }
    out.seconds = cpu_seconds() - begin;
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const double target = argc > 1 ? std::atof(argv[1]) : 1.0;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const row rows[] = {{24, 12, true}, {40, 8, false},  {40, 20, false}, {64, 32, false}, {66, 33, false},
                        {100, 10, false}, {100, 18, false}, {200, 9, false}, {1000, 6, false}, {5000, 4, false}};
    const fast_kernels* best = fast_kernels_best();
    const fast_kernels* scalar = fast_kernels_scalar();
    std::printf("fast engine kernels: %s; reference time per row about %.2f s (thread CPU time), best of %d\n",
                best->name, target, rounds);
    std::printf("%-11s %12s %8s %13s %13s %10s %10s %8s %8s %6s\n", "(M, N)", "sets", "failed", "ref sets/s",
                "fast sets/s", "ref ns", "fast ns", "ratio", "scalar", "agree");
    double log_sum = 0, log_scalar = 0;
    int count_rows = 0;
    bool all_agree = true;
    for (const row& r : rows) {
        std::vector<uint32_t> storage;
        max_sums_length = sums_length_for_total(largest_total(r.m, r.n));
        storage.assign(max_sums_length + 4, 0);
        sums = storage.data();
        const uint64_t family = n_choose_k(r.m - 1, r.n - 1);
        const uint64_t start = r.full ? 0 : family / 2;
        // The reference as the reference build runs it: a batch to each failing set.
        engine_fn reference = evaluate_batch_reference_noted;
        uint64_t count = family - start;
        if (!r.full) {
            // Grow the count until the reference takes a measurable time, then scale.
            uint64_t trial = 1000;
            outcome probe;
            for (;;) {
                probe = run(reference, r.m, r.n, start, trial);
                if (probe.seconds > 0.05 * target || trial >= family - start) break;
                trial *= 4;
            }
            double wanted = double(trial) * target / (probe.seconds > 0 ? probe.seconds : 1e-9);
            count = uint64_t(wanted) < family - start ? uint64_t(wanted) : family - start;
        }
        auto with = [&](const fast_kernels* k) {
            fast_engine_state state;
            if (!fast_engine_init(&state, r.m, r.n, max_sums_length)) std::abort();
            engine_fn fast = [&](uint32_t* set, uint32_t n, uint32_t m, uint64_t limit, uint32_t* checksum,
                                 failure_notes* notes) {
                return k->evaluate(&state, set, n, m, limit, checksum, notes);
            };
            outcome o = run(fast, r.m, r.n, start, count);
            fast_engine_free(&state);
            return o;
        };
        // Rounds in turn, the fastest of each kept: other load on the machine
        // then touches the engines alike.
        outcome ref, fast, plain;
        for (int round = 0; round < rounds; ++round) {
            outcome a = run(reference, r.m, r.n, start, count);
            outcome b = with(best);
            outcome c = with(scalar);
            if (round == 0 || a.seconds < ref.seconds) ref = a;
            if (round == 0 || b.seconds < fast.seconds) fast = b;
            if (round == 0 || c.seconds < plain.seconds) plain = c;
        }
        bool agree = fast.checksum == ref.checksum && fast.evaluated == ref.evaluated &&
                     fast.failed == ref.failed && plain.checksum == ref.checksum && plain.failed == ref.failed;
        all_agree = all_agree && agree;
        double ref_rate = double(ref.evaluated) / ref.seconds, fast_rate = double(fast.evaluated) / fast.seconds;
        double scalar_rate = double(plain.evaluated) / plain.seconds;
        double ratio = fast_rate / ref_rate;
        log_sum += std::log(ratio);
        log_scalar += std::log(scalar_rate / ref_rate);
        ++count_rows;
        char label[32];
        std::snprintf(label, sizeof label, "(%u, %u)%s", r.m, r.n, r.full ? "*" : "");
        std::printf("%-11s %12llu %8llu %13.4g %13.4g %10.1f %10.1f %8.1f %8.1f %6s\n", label,
                    (unsigned long long)ref.evaluated, (unsigned long long)ref.failed, ref_rate, fast_rate,
                    1e9 / ref_rate, 1e9 / fast_rate, ratio, scalar_rate / ref_rate, agree ? "yes" : "NO");
        std::fflush(stdout);
        sums = nullptr;
    }
    std::printf("geometric mean of the ratio: %.1f (%s), %.1f (scalar)\n", std::exp(log_sum / count_rows),
                best->name, std::exp(log_scalar / count_rows));
    std::printf("* full run of the family; other rows: a slice from the middle index\n");
    return all_agree ? 0 : 1;
}
