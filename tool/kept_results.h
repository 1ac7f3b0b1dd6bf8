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

// For merge --dir: appends to `words` the files of `directory` as START=FILE,
// or, given a plan (its lines "M N START COUNT"), each unit's kept file in
// the plan's order. False with one line per problem (a folder that cannot be
// read or holds nothing, each unit of the plan without its file, named
// quorvex_M_N_START_COUNT). M and N are copies: `words` may be where they come from.
bool kept_files(const std::string& directory, std::string m, std::string n, const std::string& plan,
                std::vector<std::string>& words, std::vector<std::string>& problems);
