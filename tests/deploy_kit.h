// The operator kit of deploy/ as a BOINC server runs it, for the deploy
// tests: scripts and tools run as daemons run them, in a scratch project
// laid out as the server's.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>
#include <vector>

inline const std::string source_dir = QUORVEX_SOURCE_DIR;
constexpr uid_t nobody = 65534;

struct script_run {
    int status = -1;
    std::string out, err;
};

std::string read_binary(const std::string& path);

// Copies a file and sets its mode; fails the test when it cannot.
void copy_file(const std::string& from, const std::string& to, mode_t mode);

// Runs `words` in `directory` as a daemon runs a script: the words alone and
// nothing of this shell's environment but a plain PATH; as the user nobody
// when `unprivileged`, for the cases that need a permission to bite (root
// reads everything).
script_run run_as_daemon(const std::string& directory, const std::vector<std::string>& words,
                         bool unprivileged = false);

std::string describe(const script_run& run);

// A scratch project root with the kit's scripts and quorvex-tool in bin/,
// an upload folder and the folder one level below the root where daemons run.
struct project {
    std::string root, bin, daemon_dir, upload;
};

project make_project();

// A result file uploaded under the physical name the server gives it.
std::string upload(const project& p, const std::string& physical_name, const std::string& text);

size_t count_of(const std::string& text, const std::string& piece);

// One value through xmllint's XPath.
std::string xpath(const std::string& file, const std::string& expression);
