#include "tool/kept_results.h"

#include "tool/command_line.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>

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
