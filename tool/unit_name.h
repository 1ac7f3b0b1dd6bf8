// What the server side knows of a work unit: its name, and the result files
// that come back for it. plan names each unit quorvex_<M>_<N>_<START>_<COUNT>;
// the server uploads a result's output file as <wu_name>_<replica>_r<random>_<i>.
#pragma once

#include <cstdint>
#include <string>

struct unit_name {
    uint32_t m = 0, n = 0;
    uint64_t start = 0, count = 0;
};

// "quorvex_10_4_30_30"
std::string unit_wu_name(const unit_name& u);

// A work unit's name exactly. False with a reason otherwise.
bool parse_wu_name(const std::string& name, unit_name& u, std::string& error);

// The unit of an output file, from its physical name (the last component of
// `path`): the work unit's name followed by _<replica>_r<random>_<i>.
bool parse_output_file_name(const std::string& path, unit_name& u, std::string& error);

// The last component of a path.
std::string base_name(const std::string& path);

enum class file_state { readable, invalid, unreadable };

// Whether a file can be read to its end. `invalid`: it does not exist, or is
// not a regular file (nothing will change that); `unreadable`:
// it exists but opening or reading it failed in a way that may pass (a
// permission, an I/O error, no file descriptors or memory). `error` says why.
file_state probe_file(const std::string& path, std::string& error);
