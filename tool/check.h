// The server's checks of returned results, as the validator's scripts run
// them: one replica alone against its unit, and two replicas against each
// other.
#pragma once

#include <string>
#include <vector>

// A file that exists but cannot be read now (a permission or an I/O error):
// the validator tries again later.
constexpr int exit_transient = 3;

// Checks the replica in `path` against the unit its physical name gives:
// exit_success when valid, exit_failure when not, exit_transient when it
// cannot be read now. Every reason for a rejection is one entry of `problems`.
int check_replica(const std::string& path, std::vector<std::string>& problems);

// Whether two replicas of one unit give the same answer: exit_success,
// exit_failure (with each difference, or why a file is no answer, in
// `problems`) or exit_transient.
int check_replicas_agree(const std::string& path_a, const std::string& path_b, std::vector<std::string>& problems);
