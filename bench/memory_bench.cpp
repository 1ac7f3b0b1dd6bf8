// The engines' memory beside their speed: for families with N close to M and
// for the dense rows of the engine table, each engine on the same slice in a
// child process of its own, which sets up the bitmap and the engine as the
// worker does and runs the batches as the worker's loop does; the child
// reports the engine state's bytes, its thread CPU time and its result, and
// wait4 its peak resident set. Layouts of the fast engine: the run's (within
// fast_engine_budget), every prefix stored (as before the budget; only where
// that takes at most 1 GiB) and the fewest prefixes (two).
//
//   memory_bench [scale]   scale multiplies every row's count (1)
//
// Rows without the reference compare the layouts with the run's.
#include "sets/engine.h"
#include "sets/engine_fast/engine_fast.h"
#include "sets/enumeration.h"
#include "sets/sum_bitmap.h"
#include "tests/child_process.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

struct row {
    uint32_t m, n;
    uint64_t start, count;  // start UINT64_MAX: the middle of the family
    bool reference = true;  // false: the fast layouts only, checked against each other
};

enum class layout { reference, budget, all_prefixes, fewest };

const char* name_of(layout l) {
    switch (l) {
        case layout::reference: return "reference";
        case layout::budget: return "fast";
        case layout::all_prefixes: return "fast, all prefixes";
        case layout::fewest: return "fast, 2 prefixes";
    }
    return "";
}

// What a child reports through its pipe.
struct outcome {
    bool ok = false;
    uint64_t evaluated = 0, failed = 0, state_bytes = 0;
    uint32_t checksum = 0, stored = 0;
    double seconds = 0;
    long peak_kib = 0;  // filled in by the parent
};

double cpu_seconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

uint64_t budget_of(layout l, uint32_t length) {
    if (l == layout::all_prefixes) return UINT64_MAX;
    if (l == layout::fewest) return 1;
    return fast_engine_budget(length);
}

// In the child: the bitmap as the worker allocates it, the engine, the loop.
outcome measure(const row& r, uint64_t start, layout l) {
    outcome out;
    max_sums_length = sums_length_for_total(largest_total(r.m, r.n));
    std::vector<uint32_t> bitmap(uint64_t(max_sums_length) + 4, 0);
    sums = bitmap.data();
    fast_engine_state state;
    const fast_kernels* kernels = fast_kernels_best();
    if (l != layout::reference) {
        if (!fast_engine_init(&state, r.m, r.n, max_sums_length, fast_path::automatic, 0,
                              budget_of(l, max_sums_length)))
            return out;
        out.state_bytes = state.bytes;
        out.stored = r.n - 1 - state.stored_from;
    }
    std::vector<uint32_t> set(r.n + 4, 0);
    generate_ith_subset(start, set.data(), r.n, r.m);
    failing_set noted[batch_failure_capacity];
    failure_notes notes{noted, batch_failure_capacity};
    const uint32_t bound = r.m - r.n + 1;
    const double begin = cpu_seconds();
    while (set[0] <= bound && out.evaluated < r.count) {
        uint64_t limit = 1000000 - out.evaluated % 1000000;
        if (limit > r.count - out.evaluated) limit = r.count - out.evaluated;
        const batch_result b =
            l == layout::reference
                ? evaluate_batch_reference_noted(set.data(), r.n, r.m, limit, &out.checksum, &notes)
                : kernels->evaluate(&state, set.data(), r.n, r.m, limit, &out.checksum, &notes);
        out.evaluated += b.evaluated;
        out.failed += notes.count;
    }
    out.seconds = cpu_seconds() - begin;
    if (l != layout::reference) fast_engine_free(&state);
    out.ok = true;
    return out;
}

outcome in_child(const row& r, uint64_t start, layout l) {
    outcome result;
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return result;
    const pid_t pid = start_function_child([&] {
        close(pipe_ends[0]);
        const outcome o = measure(r, start, l);
        const ssize_t written = write(pipe_ends[1], &o, sizeof o);
        return written == ssize_t(sizeof o) ? 0 : 1;
    });
    close(pipe_ends[1]);
    if (pid < 0) {
        close(pipe_ends[0]);
        return result;
    }
    outcome o;
    const bool got = read(pipe_ends[0], &o, sizeof o) == ssize_t(sizeof o);
    close(pipe_ends[0]);
    const child_end end = wait_child(pid);
    if (!end.reaped || end.status != 0 || !got) return result;
    o.peak_kib = end.usage.ru_maxrss;
    return o;
}

// Bytes of the fast state with every prefix stored, without allocating it.
uint64_t all_prefixes_estimate(const row& r) {
    const uint64_t length = sums_length_for_total(largest_total(r.m, r.n));
    const uint64_t stride = (2 * uint64_t(r.m)) / 64 + 2 + (length + 1) / 2 + r.m / 64 + 8;
    return stride * 8 * (r.n - 1);
}

std::string megabytes(double bytes) {
    char text[32];
    std::snprintf(text, sizeof text, bytes >= 1e9 ? "%.2f GB" : "%.1f MB", bytes / (bytes >= 1e9 ? 1e9 : 1e6));
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    const double scale = argc > 1 ? std::atof(argv[1]) : 1.0;
    const uint64_t middle = UINT64_MAX;
    // Wide families on 20-set slices, where the reference takes up to a
    // second a set and the fast engine's first set builds every stored
    // prefix; then longer slices of them without the reference; then the
    // dense rows of the engine table.
    const row rows[] = {{1000, 996, 5000000, 20},           {2000, 1996, 5000000, 20},
                        {4000, 3996, 5000000, 20},          {5000, 4996, 5000000, 20},
                        {1000, 996, 5000000, 20000, false}, {1000, 996, middle, 20000, false},
                        {2000, 1996, middle, 20000, false}, {5000, 4996, middle, 20000, false},
                        {24, 12, 0, 1352078},               {40, 20, middle, 1000000},
                        {64, 32, middle, 1000000},          {66, 33, middle, 1000000},
                        {100, 18, middle, 1000000}};
    // A child that only forks: what every peak below includes.
    const outcome empty = in_child(row{4, 2, 0, 0}, 0, layout::reference);
    std::printf("fast engine kernels: %s; one child process per engine; peak RSS includes %.1f MB of the "
                "bench itself\n",
                fast_kernels_best()->name, double(empty.peak_kib) * 1024 / 1e6);
    std::printf("%-14s %15s %10s %-20s %9s %12s %12s %12s %6s\n", "(M, N)", "first index", "sets", "engine",
                "prefixes", "state", "peak RSS", "ns per set", "agree");
    bool all_agree = true;
    for (row r : rows) {
        r.count = uint64_t(double(r.count) * scale);
        if (r.count == 0) r.count = 1;
        const uint64_t family = n_choose_k(r.m - 1, r.n - 1);
        const uint64_t start = r.start == middle ? family / 2 : r.start;
        const uint64_t bitmap = (uint64_t(sums_length_for_total(largest_total(r.m, r.n))) + 4) * 4;
        char label[32];
        std::snprintf(label, sizeof label, "(%u, %u)", r.m, r.n);
        outcome reference = r.reference ? in_child(r, start, layout::reference) : outcome();
        outcome budget;
        for (layout l : {layout::reference, layout::budget, layout::all_prefixes, layout::fewest}) {
            if (l == layout::reference && !r.reference) continue;
            if (l == layout::all_prefixes && all_prefixes_estimate(r) > (uint64_t(1) << 30)) {
                std::printf("%-14s %15llu %10s %-20s %9u %12s %12s %12s %6s\n", label, (unsigned long long)start, "",
                            name_of(l), r.n - 1,
                            ("~" + megabytes(double(all_prefixes_estimate(r)))).c_str(), "not run", "", "");
                continue;
            }
            const outcome o = l == layout::reference ? reference : in_child(r, start, l);
            if (l == layout::budget) budget = o;
            if (l == layout::budget && !r.reference) reference = o;  // what the other layouts must give
            // Layouts the run's layout already is: not run twice.
            if (l != layout::reference && l != layout::budget && budget.ok && o.stored == budget.stored) continue;
            const bool agree = o.ok && reference.ok && o.checksum == reference.checksum &&
                               o.evaluated == reference.evaluated && o.failed == reference.failed;
            all_agree = all_agree && agree;
            std::string prefixes = l == layout::reference ? "-" : std::to_string(o.stored);
            std::string state =
                l == layout::reference ? megabytes(double(bitmap)) + " *" : megabytes(double(o.state_bytes));
            std::printf("%-14s %15llu %10llu %-20s %9s %12s %12s %12.1f %6s\n", label, (unsigned long long)start,
                        (unsigned long long)o.evaluated,
                        name_of(l), prefixes.c_str(), state.c_str(), megabytes(double(o.peak_kib) * 1024).c_str(),
                        o.evaluated ? 1e9 * o.seconds / double(o.evaluated) : 0.0, agree ? "yes" : "NO");
            std::fflush(stdout);
        }
    }
    std::printf("state: bytes the fast engine's state allocated (* the reference: its one bitmap, which every "
                "engine has besides)\nbudget: four bitmaps or 1 MiB, whichever is more; prefixes: how many "
                "keep bitmaps, of N - 1\n");
    return all_agree ? 0 : 1;
}
