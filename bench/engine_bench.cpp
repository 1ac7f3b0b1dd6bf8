// Sets per second of the reference and the fast engine on the same slices, in
// one process, without I/O: every row runs the batches as the worker's loop
// does (up to the next million), checks that both engines agree, and prints
// both rates, nanoseconds per set and the ratio; then the geometric mean.
// The fast engines are timed again on a longer slice from the same set when
// the reference's slice takes them under a fifth of the reference's time.
//
//   engine_bench [seconds [rounds]]            both tables: reference time per
//                                              row (1 s), rounds (3)
//   engine_bench --project [seconds [rounds]]  the project's rows only
//   engine_bench --dense [seconds [rounds]]    the dense shapes only
//   engine_bench --row M N start count [rounds]
//                                              one slice of one family
#include "sets/engine.h"
#include "sets/engine_fast/engine_fast.h"
#include "sets/enumeration.h"
#include "sets/sum_bitmap.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <vector>

namespace {

// start and count: a slice; when count is 0, the slice starts at the middle
// index (or at 0 for a full run) and is sized so that the reference runs
// for about the target time.
struct row {
    uint32_t m, n;
    bool full;
    uint64_t start = 0, count = 0;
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

struct table_totals {
    double log_sum = 0, log_scalar = 0;
    int rows = 0;
    bool agree = true;
};

// Sets that take an engine about `seconds`, from its outcome on a slice, up
// to `most`.
uint64_t slice_for(const outcome& o, double seconds, uint64_t most) {
    if (o.evaluated == 0) return 0;
    const double wanted = double(o.evaluated) * seconds / (o.seconds > 1e-6 ? o.seconds : 1e-6);
    return wanted < double(most) ? uint64_t(wanted) : most;
}

void print_header(const char* title) {
    std::printf("%s\n", title);
    std::printf("%-11s %20s %12s %8s %12s %13s %13s %10s %10s %8s %8s %6s\n", "(M, N)", "first set index", "sets",
                "failed", "fast sets", "ref sets/s", "fast sets/s", "ref ns", "fast ns", "ratio", "scalar", "agree");
}

void measure(const row& r, double target, int rounds, table_totals& totals) {
    std::vector<uint32_t> storage;
    max_sums_length = sums_length_for_total(largest_total(r.m, r.n));
    storage.assign(max_sums_length + 4, 0);
    sums = storage.data();
    // Families past 2^64 sets have a wrapped count (as in the program); the
    // middle of that count is still a set of the family.
    const uint64_t family = n_choose_k(r.m - 1, r.n - 1);
    const uint64_t start = r.count ? r.start : r.full ? 0 : family / 2;
    // The reference as the reference build runs it: a batch to each failing set.
    engine_fn reference = evaluate_batch_reference_noted;
    uint64_t count = r.count ? r.count : family - start;
    if (!r.full && !r.count) {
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
    const fast_kernels* best = fast_kernels_best();
    const fast_kernels* scalar = fast_kernels_scalar();
    auto with_count = [&](const fast_kernels* k, uint64_t sets) {
        fast_engine_state state;
        if (!fast_engine_init(&state, r.m, r.n, max_sums_length)) {
            std::fprintf(stderr, "engine_bench: the fast engine cannot be set up for (%u, %u)\n", r.m, r.n);
            std::exit(1);
        }
        engine_fn fast = [&](uint32_t* set, uint32_t n, uint32_t m, uint64_t limit, uint32_t* checksum,
                             failure_notes* notes) { return k->evaluate(&state, set, n, m, limit, checksum, notes); };
        outcome o = run(fast, r.m, r.n, start, sets);
        fast_engine_free(&state);
        return o;
    };
    auto with = [&](const fast_kernels* k) { return with_count(k, count); };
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
    bool agree = fast.checksum == ref.checksum && fast.evaluated == ref.evaluated && fast.failed == ref.failed &&
                 plain.checksum == ref.checksum && plain.evaluated == ref.evaluated && plain.failed == ref.failed;
    // The fast engines timed again on a longer slice from the same set when
    // the reference's is over in moments for them: a table made as a slice
    // starts, and the timer's grain, would otherwise weigh in.
    const uint64_t fast_count = slice_for(fast, 0.2 * target, family - start);
    if (fast_count > count) {
        for (int round = 0; round < rounds; ++round) {
            outcome b = with_count(best, fast_count);
            outcome c = with_count(scalar, fast_count);
            if (round == 0 || b.seconds < fast.seconds) fast = b;
            if (round == 0 || c.seconds < plain.seconds) plain = c;
        }
    }
    totals.agree = totals.agree && agree;
    double ref_rate = double(ref.evaluated) / ref.seconds, fast_rate = double(fast.evaluated) / fast.seconds;
    double scalar_rate = double(plain.evaluated) / plain.seconds;
    double ratio = fast_rate / ref_rate;
    totals.log_sum += std::log(ratio);
    totals.log_scalar += std::log(scalar_rate / ref_rate);
    ++totals.rows;
    char label[32];
    std::snprintf(label, sizeof label, "(%u, %u)%s", r.m, r.n, r.full ? "*" : "");
    std::printf("%-11s %20llu %12llu %8llu %12llu %13.4g %13.4g %10.1f %10.2f %8.1f %8.1f %6s\n", label,
                (unsigned long long)start, (unsigned long long)ref.evaluated, (unsigned long long)ref.failed,
                (unsigned long long)fast.evaluated, ref_rate, fast_rate, 1e9 / ref_rate, 1e9 / fast_rate, ratio,
                scalar_rate / ref_rate, agree ? "yes" : "NO");
    std::fflush(stdout);
    sums = nullptr;
}

void print_means(const table_totals& totals) {
    std::printf("geometric mean of the ratio: %.1f (%s), %.1f (scalar)\n", std::exp(totals.log_sum / totals.rows),
                fast_kernels_best()->name, std::exp(totals.log_scalar / totals.rows));
}

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr,
                 "engine_bench: %s; usage: engine_bench [--project|--dense] [seconds [rounds]] | "
                 "engine_bench --row M N start count [rounds]\n",
                 why);
    std::exit(2);
}

uint64_t parse_number(const char* text, const char* what, uint64_t low, uint64_t high) {
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (!*text || *end || *text == '-' || errno == ERANGE || value < low || value > high) {
        char why[96];
        std::snprintf(why, sizeof why, "bad %s '%.40s'", what, text);
        usage(why);
    }
    return value;
}

double parse_seconds(const char* text) {
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (!*text || *end || errno == ERANGE || !(value > 0) || value > 1e6) {
        char why[96];
        std::snprintf(why, sizeof why, "bad seconds '%.40s'", text);
        usage(why);
    }
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    int arg = 1;
    bool project = true, dense = true;
    if (arg < argc && std::strcmp(argv[arg], "--row") == 0) {
        if (argc != 6 && argc != 7) usage("--row takes M N start count [rounds]");
        row r{};
        r.m = uint32_t(parse_number(argv[2], "M", 3, 100000));
        r.n = uint32_t(parse_number(argv[3], "N", 2, r.m));
        r.start = parse_number(argv[4], "start", 0, ~uint64_t(0));
        r.count = parse_number(argv[5], "count", 1, ~uint64_t(0));
        const int rounds = argc == 7 ? int(parse_number(argv[6], "rounds", 1, 1000)) : 3;
        const uint64_t family = n_choose_k(r.m - 1, r.n - 1);
        if (r.start >= family || r.count > family - r.start) usage("the slice lies beyond the family");
        if (largest_total(r.m, r.n) >= (uint64_t(1) << 32)) usage("the family's totals do not fit 32 bits");
        std::printf("fast engine kernels: %s; best of %d\n", fast_kernels_best()->name, rounds);
        print_header("one slice");
        table_totals totals;
        measure(r, 0, rounds, totals);
        return totals.agree ? 0 : 1;
    }
    if (arg < argc && std::strcmp(argv[arg], "--project") == 0) dense = false, ++arg;
    else if (arg < argc && std::strcmp(argv[arg], "--dense") == 0) project = false, ++arg;
    if (arg < argc && argv[arg][0] == '-' && argv[arg][1] && !(argv[arg][1] >= '0' && argv[arg][1] <= '9'))
        usage("unknown option");
    if (argc - arg > 2) usage("too many arguments");
    const double target = arg < argc ? parse_seconds(argv[arg]) : 1.0;
    const int rounds = arg + 1 < argc ? int(parse_number(argv[arg + 1], "rounds", 1, 1000)) : 3;
    std::printf("fast engine kernels: %s; reference time per row about %.2f s (thread CPU time), best of %d\n",
                fast_kernels_best()->name, target, rounds);
    bool agree = true;
    if (project) {
        const row rows[] = {{24, 12, true},   {40, 8, false},   {40, 20, false}, {64, 32, false}, {66, 33, false},
                            {100, 10, false}, {100, 18, false}, {200, 9, false}, {1000, 6, false}, {5000, 4, false}};
        print_header("the project's rows");
        table_totals totals;
        for (const row& r : rows) measure(r, target, rounds, totals);
        print_means(totals);
        agree = agree && totals.agree;
    }
    if (project && dense) std::printf("\n");
    if (dense) {
        // Families that pass throughout (or nearly), across the shapes a
        // project runs: N at M / 2, M / 3, M / 4 and M / 5.
        print_header("dense shapes");
        table_totals totals;
        for (uint32_t m : {36u, 48u, 60u, 80u, 100u, 120u})
            for (uint32_t d : {2u, 3u, 4u, 5u}) measure(row{m, m / d, false}, target, rounds, totals);
        print_means(totals);
        agree = agree && totals.agree;
    }
    std::printf("* full run of the family; other rows: a slice from the middle index\n");
    return agree ? 0 : 1;
}
