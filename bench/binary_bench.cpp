// CPU time (user + system, from wait4) of the worker built on the fast engine
// against the worker built on the reference engine, on slices from the middle
// of families whose sets pass throughout; wall time would count the sleep in
// boinc_finish. Each run gets a scratch directory; both must report the same.
// Three runs of each, in turn; the fastest counts.
//
//   binary_bench <quorvex> <quorvex_reference> [count [first name, second name]]
// The names head the two columns: "fast" and "ref" unless given (another
// pair of builds, such as the dynamic and the static worker).
#include "tests/child_process.h"

#include "sets/enumeration.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

struct timed_run {
    double cpu_seconds = -1;
    std::string report;  // from the checksum line on
};

timed_run run(const std::string& program, const std::vector<std::string>& arguments) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/quorvex-bench.XXXXXX";
    std::vector<char> directory(pattern.begin(), pattern.end());
    directory.push_back('\0');
    timed_run result;
    if (!mkdtemp(directory.data())) return result;
    std::vector<std::string> command = {program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    child_setup setup;
    setup.directory = directory.data();
    setup.search_path = false;
    const child_end child = run_child_to_end(command, setup);
    if (!child.reaped || child.status != 0) return result;
    const rusage& usage = child.usage;
    result.cpu_seconds = double(usage.ru_utime.tv_sec) + 1e-6 * double(usage.ru_utime.tv_usec) +
                         double(usage.ru_stime.tv_sec) + 1e-6 * double(usage.ru_stime.tv_usec);
    std::ifstream in(std::string(directory.data()) + "/failed_sets.txt");
    std::stringstream text;
    text << in.rdbuf();
    std::string all = text.str();
    size_t at = all.rfind("<checksum>");
    if (at != std::string::npos) result.report = all.substr(at);
    std::error_code ignored;
    std::filesystem::remove_all(directory.data(), ignored);
    return result;
}

// The child changes directory before it starts the program.
std::string absolute(const char* path) {
    char* resolved = realpath(path, nullptr);
    std::string result = resolved ? resolved : path;
    std::free(resolved);
    return result;
}

std::string counts_line(const std::string& report) {
    size_t at = report.find(" total sets, ");
    if (at == std::string::npos) return "?";
    size_t begin = report.rfind('\n', at) + 1;
    return report.substr(begin, report.find('\n', at) - begin);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: binary_bench <quorvex> <quorvex_reference> [count [first name, second name]]\n");
        return 2;
    }
    const uint64_t count = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 10000000;
    const uint32_t rows[][2] = {{64, 32}, {66, 33}};
    const std::string first = std::string(argc > 5 ? argv[4] : "fast") + " CPU s";
    const std::string second = std::string(argc > 5 ? argv[5] : "ref") + " CPU s";
    std::printf("%-9s %-22s %10s %12s %12s %8s  %s\n", "(M, N)", "slice", "sets", first.c_str(), second.c_str(),
                "ratio", "report of both");
    bool same = true;
    for (const auto& r : rows) {
        uint64_t start = n_choose_k(r[0] - 1, r[1] - 1) / 2;
        std::vector<std::string> arguments = {std::to_string(r[0]), std::to_string(r[1]), std::to_string(start),
                                              std::to_string(count)};
        // Runs in turn, the fastest of each kept, as in the engine table.
        timed_run fast, reference;
        for (int round = 0; round < 3; ++round) {
            timed_run a = run(absolute(argv[1]), arguments);
            timed_run b = run(absolute(argv[2]), arguments);
            if (round == 0 || (a.cpu_seconds >= 0 && a.cpu_seconds < fast.cpu_seconds)) fast = a;
            if (round == 0 || (b.cpu_seconds >= 0 && b.cpu_seconds < reference.cpu_seconds)) reference = b;
        }
        bool agree = fast.cpu_seconds >= 0 && reference.cpu_seconds >= 0 && fast.report == reference.report;
        same = same && agree;
        char label[32];
        std::snprintf(label, sizeof label, "(%u, %u)", r[0], r[1]);
        std::printf("%-9s %-22s %10llu %12.3f %12.3f %8.1f  %s\n", label, (std::to_string(start) + " +").c_str(),
                    (unsigned long long)count, fast.cpu_seconds, reference.cpu_seconds,
                    reference.cpu_seconds / fast.cpu_seconds,
                    agree ? counts_line(fast.report).c_str() : "DIFFERENT OR FAILED");
        std::fflush(stdout);
    }
    return same ? 0 : 1;
}
