// Peak resident memory and wall time of quorvex-tool on a large consistent
// result file: a full run of the family 32 16 (300540195 sets) with
// `failures` failing sets spread over it. Each command runs once, its
// standard output into /dev/null; the figures come from wait4.
//
//   tool_bench <quorvex-tool> [failures [directory]]
#include "bench/measured_run.h"

#include "driver/success_rate.h"
#include "sets/enumeration.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The merge and show commands in main spell 32 out again, and merge also 16, so a change here has
// to be made there too.
const uint32_t m = 32, n = 16;

// The file as the worker writes it, the failing list in large pieces.
bool write_result_file(const std::string& path, uint64_t failures) {
    const uint64_t sets = n_choose_k(m - 1, n - 1);
    // main has already refused 0 and anything above sets, so the division is defined and step is
    // at least 1, which keeps the indices distinct, rising and below sets. With 20000000 failures
    // step is 15 and the last index is 19999999 * 15 = 299999985.
    const uint64_t step = sets / failures;
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    std::fprintf(out, "max_set_value: %u, subset_size: %u\nperforming %llu set evaluations.<br>\n", m, n,
                 (unsigned long long)sets);
    std::fprintf(out, "<checksum>12345</checksum>\n<uint32_max>4294967295</uint32_max>\n<failed_subsets>");
    std::string piece;
    for (uint64_t i = 0; i < failures; ++i) {
        piece += ' ';
        piece += std::to_string(i * step);
        // Writing out past 1 MiB keeps the whole list from building up in memory; what is left at
        // the end goes out after the loop.
        if (piece.size() > (1 << 20)) {
            std::fwrite(piece.data(), 1, piece.size(), out);
            piece.clear();
        }
    }
    std::fwrite(piece.data(), 1, piece.size(), out);
    const uint64_t passed = sets - failures;
    // The reader of result files checks that passed and failed add up to the total, that the
    // expected count equals the evaluation line's, and that the rate equals success_rate_text's
    // answer as text, so all of them come from the same values here.
    std::fprintf(out,
                 "</failed_subsets>\n<extra_info>\nthe expected total number of sets is: %llu\n%llu total sets, "
                 "%llu sets passed, %llu sets failed, %s success rate.\n</extra_info>\n",
                 (unsigned long long)sets, (unsigned long long)sets, (unsigned long long)passed,
                 (unsigned long long)failures, success_rate_text(passed, failures).c_str());
    return std::fclose(out) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: tool_bench <quorvex-tool> [failures [directory]]\n");
        return 2;
    }
    const std::string tool = argv[1];
    const uint64_t failures = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 20000000;
    const char* base = std::getenv("TMPDIR");
    const std::string directory = argc > 3 ? argv[3] : std::string(base && *base ? base : "/tmp");
    if (failures == 0 || failures > n_choose_k(m - 1, n - 1)) {
        std::fprintf(stderr, "tool_bench: failures must be from 1 to %llu\n",
                     (unsigned long long)n_choose_k(m - 1, n - 1));
        return 2;
    }
    const std::string file = directory + "/quorvex-tool-bench-" + std::to_string(getpid()) + ".txt";
    if (!write_result_file(file, failures)) {
        std::fprintf(stderr, "tool_bench: cannot write %s\n", file.c_str());
        return 1;
    }
    struct stat status;
    stat(file.c_str(), &status);
    const double file_mb = double(status.st_size) / (1024.0 * 1024.0);
    std::printf("result file: %.1f MB, %llu failing indices (8 bytes each: %.1f MB)\n", file_mb,
                (unsigned long long)failures, double(failures) * 8 / (1024.0 * 1024.0));
    std::printf("%-44s %7s %9s %8s %7s\n", "command", "status", "wall s", "peak MB", "x file");
    const std::vector<std::pair<std::string, std::vector<std::string>>> commands = {
        {"compare FILE FILE", {"compare", file, file}},
        {"merge 32 16 0=FILE", {"merge", "32", "16", "0=" + file}},
        // The family is checked once the file is read: this reads it all.
        {"show 32 15 --from FILE (read, then refused)", {"show", "32", "15", "--from", file}},
    };
    for (const auto& c : commands) {
        measured r = run_measured(tool, c.second);
        std::printf("%-44s %7d %9.2f %8.1f %7.2f\n", c.first.c_str(), r.status, r.seconds, r.peak_mb,
                    r.peak_mb / file_mb);
    }
    unlink(file.c_str());
    return 0;
}
