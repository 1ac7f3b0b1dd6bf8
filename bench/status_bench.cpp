// quorvex-tool status over large indexes: 100,000 units of one family
// (34 9, units of 100 sets) and 100,000 units spread over 1,000 families
// (100 units of 10 sets each). Each project gets its index and an empty
// file per unit, which status only lists. Prints the wall time, peak
// memory and page size of status --html, and the time of the table; the
// scratch projects are removed afterwards.
//
//   status_bench <quorvex-tool> [directory]
#include "bench/measured_run.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

struct family_units {
    unsigned m, n;
    unsigned long long units, sets_per_unit;
};

// The project's index and files; every seventh set of a unit fails, times
// a minute apart.
bool make_project(const std::string& root, const std::vector<family_units>& families) {
    if (mkdir(root.c_str(), 0755) != 0 || mkdir((root + "/results").c_str(), 0755) != 0) return false;
    std::FILE* index = std::fopen((root + "/results_index.txt").c_str(), "wb");
    if (!index) return false;
    std::fprintf(index, "# M N START COUNT PASSED FAILED CHECKSUM TIME\n");
    long long time = 1800000000;
    for (const family_units& f : families) {
        const std::string folder = root + "/results/" + std::to_string(f.m) + "_" + std::to_string(f.n);
        if (mkdir(folder.c_str(), 0755) != 0) return false;
        for (unsigned long long u = 0; u < f.units; ++u) {
            const unsigned long long start = u * f.sets_per_unit, failed = (u * 13) % (f.sets_per_unit / 7 + 1);
            std::fprintf(index, "%u %u %llu %llu %llu %llu %llu %lld\n", f.m, f.n, start, f.sets_per_unit,
                         f.sets_per_unit - failed, failed, (start * 2654435761ull) % 4294967296ull, time += 60);
            std::FILE* file = std::fopen((folder + "/" + std::to_string(start) + ".txt").c_str(), "wb");
            if (!file) return false;
            std::fclose(file);
        }
    }
    return std::fclose(index) == 0;
}

void report(const std::string& label, const std::string& tool, const std::string& root) {
    const std::string page = root + "/status.html";
    const measured html = run_measured(tool, {"status", "--root", root, "--html", page});
    struct stat about {};
    stat(page.c_str(), &about);
    const measured table = run_measured(tool, {"status", "--root", root});
    std::printf("%-34s %6d %8.3f %8.1f %9.1f %8.3f\n", label.c_str(), html.status, html.seconds, html.peak_mb,
                double(about.st_size) / 1024.0, table.seconds);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: status_bench <quorvex-tool> [directory]\n");
        return 2;
    }
    const std::string tool = argv[1];
    const char* base = std::getenv("TMPDIR");
    const std::string directory = argc > 2 ? argv[2] : std::string(base && *base ? base : "/tmp");
    const std::string scratch = directory + "/quorvex-status-bench-" + std::to_string(getpid());
    if (mkdir(scratch.c_str(), 0755) != 0) {
        std::fprintf(stderr, "status_bench: cannot make %s\n", scratch.c_str());
        return 1;
    }
    std::vector<family_units> one = {{34, 9, 100000, 100}};
    std::vector<family_units> many;
    for (unsigned m = 30; m < 70 && many.size() < 1000; ++m)
        for (unsigned n = 5; n < 30 && many.size() < 1000; ++n) many.push_back({m, n, 100, 10});
    std::printf("%-34s %6s %8s %8s %9s %8s\n", "index", "status", "html s", "peak MB", "page kB", "table s");
    bool made = make_project(scratch + "/one", one) && make_project(scratch + "/many", many);
    if (made) {
        report("100,000 units of 34 9", tool, scratch + "/one");
        report("1,000 families of 100 units", tool, scratch + "/many");
    } else {
        std::fprintf(stderr, "status_bench: cannot write the projects under %s\n", scratch.c_str());
    }
    const child_end removed = run_child_to_end({"/bin/rm", "-rf", scratch}, quiet_child());
    return made && removed.reaped && removed.status == 0 ? 0 : 1;
}
