// The folder where assimilate keeps a family's canonical results:
// results/<M>_<N>/<START>.txt, one file per work unit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct kept_result {
    uint64_t start = 0;
    std::string path;
};

// The files <START>.txt in `directory`, by rising start; other names are left
// alone. False with a reason when the folder cannot be read.
bool kept_results(const std::string& directory, std::vector<kept_result>& found, std::string& error);

// Where a unit's result is kept in `directory`.
std::string kept_result_path(const std::string& directory, uint64_t start);
