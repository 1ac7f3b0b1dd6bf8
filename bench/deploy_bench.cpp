// What the server side costs: the validator's init check of one result (its
// time goes into re-evaluating every listed failing index), and plan's
// sampling of a unit. Prints figures; run by hand or by scripts/run-benchmarks.
#include "driver/success_rate.h"
#include "sets/engine.h"
#include "sets/enumeration.h"
#include "sets/sum_bitmap.h"
#include "tool/check.h"
#include "tool/estimate.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Wall time, so file reading and any waiting count too, unlike the CPU time the engine benches
// take; the steady clock keeps changes of the system time out of the difference.
double seconds_since(std::chrono::steady_clock::time_point begun) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
}

// The result file of the unit, as an uninterrupted run writes it.
std::string result_text(uint32_t m, uint32_t n, uint64_t start, uint64_t count, uint64_t& failed) {
    // The length and the bitmap pointer are globals shared with the engine, so both are set for
    // this family before the first batch.
    max_sums_length = sums_length_for_total(largest_total(m, n));
    std::vector<uint32_t> bitmap(size_t(max_sums_length) + 4, 0), set(size_t(n) + 4, 0);
    sums = bitmap.data();
    generate_ith_subset(start, set.data(), n, m);
    uint32_t checksum = 0;
    uint64_t done = 0;
    failed = 0;
    std::string list;
    // The loop tests the count alone, so the slice must lie within the family: (30, 10) has C(29,
    // 9) = 10015005 sets, well past 2000000 + 200000. Passing count - done as the limit keeps the
    // last batch inside the unit.
    while (done < count) {
        batch_result b = evaluate_batch_reference(set.data(), n, m, count - done, &checksum);
        done += b.evaluated;
        if (b.last_failed) {
            ++failed;
            // A batch flags a failure only for its last set, which is the last one counted in
            // done. With start 2000000 and done 5, the failing index is 2000004.
            list += " " + std::to_string(start + done - 1);
        }
    }
    // The bitmap is local to this call, so the global must not keep pointing at it after the
    // return.
    sums = nullptr;
    const uint64_t passed = count - failed;
    return "max_set_value: " + std::to_string(m) + ", subset_size: " + std::to_string(n) + "\nperforming " +
           std::to_string(count) + " set evaluations.<br>\n<checksum>" + std::to_string(checksum) +
           "</checksum>\n<uint32_max>4294967295</uint32_max>\n<failed_subsets>" + list +
           "</failed_subsets>\n<extra_info>\nexpected to compute " + std::to_string(count) + " sets\n" +
           std::to_string(count) + " total sets, " + std::to_string(passed) + " sets passed, " +
           std::to_string(failed) + " sets failed, " + success_rate_text(passed, failed) +
           " success rate.\n</extra_info>\n";
}

}  // namespace

int main() {
    const char* base = std::getenv("TMPDIR");
    const std::string folder = std::string(base && *base ? base : "/tmp");
    struct unit {
        uint32_t m, n;
        uint64_t start, count;
    };
    std::printf("init check (quorvex-tool check FILE), every listed failing index evaluated again:\n");
    std::printf("%-32s %12s %12s %10s %14s\n", "unit", "failures", "bytes", "seconds", "indices/s");
    for (const unit& u : {unit{30, 10, 2000000, 200000}, unit{34, 9, 1000000, 1000000}, unit{44, 18, 416117588972, 2000000},
                          unit{200, 6, 1000000, 100000}}) {
        const std::string name = "quorvex_" + std::to_string(u.m) + "_" + std::to_string(u.n) + "_" +
                                 std::to_string(u.start) + "_" + std::to_string(u.count);
        // The process id keeps two benches running at once in the same folder from overwriting
        // each other's file.
        const std::string path = folder + "/" + name + "_0_r" + std::to_string(getpid()) + "_0";
        uint64_t listed = 0;
        const std::string text = result_text(u.m, u.n, u.start, u.count, listed);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the check opens it.
        std::ofstream(path, std::ios::binary) << text;
        std::vector<std::string> problems;
        const auto begun = std::chrono::steady_clock::now();
        const int status = check_replica(path, problems);
        // Taken before the file is removed, so the time covers the check alone; making the result
        // text is outside it as well.
        const double took = seconds_since(begun);
        std::remove(path.c_str());
        // The rate divides the listed failures, not the unit's sets, by the time of the whole
        // check: 5000 failures in 0.5 s print as 1e+04.
        std::printf("%-32s %12llu %12zu %10.3f %14.3g%s\n", name.c_str(), (unsigned long long)listed, text.size(),
                    took, double(listed) / took, status == 0 ? "" : "  (rejected!)");
    }
    std::printf("\nplan's sample of one unit (quorvex-tool plan --estimate):\n");
    std::printf("%-32s %12s %10s\n", "unit", "sampled", "ms");
    for (const unit& u : {unit{30, 10, 0, 2000000}, unit{44, 18, 416117588972, 4000000000}, unit{68, 34, 0, 1000000000000},
                          unit{1000, 6, 0, 100000000}}) {
        family f;
        std::string error;
        // A family that does not parse gets no row.
        if (!parse_family(std::to_string(u.m), std::to_string(u.n), f, error)) continue;
        const auto begun = std::chrono::steady_clock::now();
        unit_sample s = sample_unit(f, u.start, u.count);
        const double took = seconds_since(begun);
        const std::string name = std::to_string(u.m) + " " + std::to_string(u.n) + " " + std::to_string(u.start) + " " +
                                 std::to_string(u.count);
        // The time is in seconds, the column in milliseconds.
        std::printf("%-32s %12llu %10.2f\n", name.c_str(), (unsigned long long)s.sampled, took * 1000);
    }
    return 0;
}
