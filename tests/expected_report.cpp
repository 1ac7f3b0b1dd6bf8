/*
 * Runs a batch engine over a slice in this process and formats its checksum, failing indices and
 * counts as the report text. The overload taking strings parses them and calls the numeric one;
 * shortened_unit makes such strings with another count. While a report is computed the
 * process-wide `sums` points at a local buffer, so a mutex lets one call in at a time.
 */
#include "expected_report.h"

#include "sets/enumeration.h"
#include "sets/sum_bitmap.h"

#include <mutex>
#include <sstream>
#include <stdexcept>

std::string uninterrupted_report(uint32_t m, uint32_t n, uint64_t start, uint64_t count, batch_engine engine) {
    // The engine and the bitmap are process-wide.
    static std::mutex one_at_a_time;
    std::lock_guard<std::mutex> hold(one_at_a_time);
    max_sums_length = sums_length_for_total(largest_total(m, n));
    std::vector<uint32_t> bitmap(max_sums_length + 4, 0), set(n + 4, 0);
    sums = bitmap.data();
    if (!engine_start(m, n, sums, max_sums_length)) throw std::runtime_error("no memory for the engine");
    generate_ith_subset(start, set.data(), n, m);
    uint32_t checksum = 0;
    uint64_t evaluated = 0, fail = 0;
    std::string failed;
    failing_set noted[batch_failure_capacity];
    failure_notes notes{noted, batch_failure_capacity};
    // A slice evaluates at least one set: its end is tested after each.
    while (set[0] <= m - n + 1 && (evaluated == 0 || evaluated < count)) {
        // The limit is what remains of the count, or 1 when nothing does: a count of 0 still asks
        // for one set.
        batch_result batch = engine(set.data(), n, m, count > evaluated ? count - evaluated : 1, &checksum, &notes);
        for (uint32_t k = 0; k < notes.count; ++k) {
            ++fail;
            // Offsets count from the batch's first set, so `evaluated` must not yet include this
            // batch: start 1000, 40 evaluated and offset 3 give 1043.
            failed += " " + std::to_string(start + evaluated + notes.at[k].offset);
        }
        evaluated += batch.evaluated;
    }
    engine_stop();
    // The bitmap dies with this call; the global must not keep its address.
    sums = nullptr;
    const uint64_t pass = evaluated - fail;
    std::ostringstream report;
    report << "<checksum>" << checksum << "</checksum>\n<uint32_max>4294967295</uint32_max>\n<failed_subsets>"
           << failed << "</failed_subsets>\n<extra_info>\nexpected to compute " << count << " sets\n"
           << evaluated << " total sets, " << pass << " sets passed, " << fail << " sets failed, "
           << (evaluated ? double(pass) / double(evaluated) : 0.0) << " success rate.\n</extra_info>\n";
    return report.str();
}

std::string uninterrupted_report(const std::vector<std::string>& sliced_unit) {
    if (sliced_unit.size() != 4) throw std::invalid_argument("not a sliced unit");
    return uninterrupted_report(uint32_t(std::stoul(sliced_unit[0])), uint32_t(std::stoul(sliced_unit[1])),
                                std::stoull(sliced_unit[2]), std::stoull(sliced_unit[3]));
}

std::vector<std::string> shortened_unit(const std::vector<std::string>& sliced_unit, uint64_t count) {
    return {sliced_unit.at(0), sliced_unit.at(1), sliced_unit.at(2), std::to_string(count)};
}
