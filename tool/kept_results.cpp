/*
 * Maps between work units and the files that keep their canonical results, where a file's name
 * carries the unit's start. One direction scans a folder and recovers the starts from the names;
 * the other builds a path from a start. The listing for merge uses the scan when it has no plan;
 * with a plan it builds each unit's path and tests that it exists. Result files are not opened
 * here, only the plan is.
 */
#include "tool/kept_results.h"

#include "tool/command_line.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

bool kept_results(const std::string& directory, std::vector<kept_result>& found, std::string& error) {
    DIR* folder = ::opendir(directory.c_str());
    if (!folder) {
        error = directory + ": cannot be read: " + std::strerror(errno);
        return false;
    }
    const std::string suffix = ".txt";
    while (dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        kept_result k;
        // The size test comes first so that the subtraction cannot wrap for a name shorter than
        // the suffix; it also drops a bare ".txt". For "30.txt" the suffix matches at position 2
        // and "30" becomes the start.
        if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0 ||
            !parse_decimal(name.substr(0, name.size() - suffix.size()), k.start))
            continue;
        k.path = directory + "/" + name;
        found.push_back(k);
    }
    ::closedir(folder);
    std::sort(found.begin(), found.end(), [](const kept_result& a, const kept_result& b) { return a.start < b.start; });
    return true;
}

std::string kept_result_path(const std::string& directory, uint64_t start) {
    return directory + "/" + std::to_string(start) + ".txt";
}

bool kept_files(const std::string& directory, std::string m, std::string n, const std::string& plan,
                std::vector<std::string>& words, std::vector<std::string>& problems) {
    std::string error;
    if (plan.empty()) {
        std::vector<kept_result> found;
        if (!kept_results(directory, found, error)) {
            problems.push_back(error);
            return false;
        }
        for (const kept_result& k : found) words.push_back(std::to_string(k.start) + "=" + k.path);
        if (found.empty()) problems.push_back(directory + ": holds no result files START.txt");
        return !found.empty();
    }
    // Lines that are not units are left to merge's own reading of the plan.
    std::ifstream in(plan);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string unit_m, unit_n, start, count;
        uint64_t first;
        // The line's M and N are not compared with the family here; read_plan in merge does that.
        if (!(fields >> unit_m >> unit_n >> start >> count) || !parse_decimal(start, first)) continue;
        const std::string path = kept_result_path(directory, first);
        struct stat about;
        if (stat(path.c_str(), &about) == 0)
            words.push_back(path);
        else
            problems.push_back("missing unit quorvex_" + m + "_" + n + "_" + start + "_" + count + " (" + path + ")");
    }
    return problems.empty();
}
