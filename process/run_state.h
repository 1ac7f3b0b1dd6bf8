// The few process-wide values of a run, below the driver and the checkpoint
// file that both use them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern std::string checkpoint_file;       // logical name of the checkpoint
extern std::string output_filename;       // logical name of the result file
extern std::vector<uint64_t>* failed_sets;  // every failing index, in order
extern uint32_t checksum;                 // running fold of every bitmap

// Whether the failing list can hold `entries` indices on this host: false
// where their bytes cannot be addressed (a 32-bit size_t) or exceed what the
// list type holds, so that growing it ends with the out-of-memory line rather
// than an exception or a wrapped size.
bool failing_list_can_hold(uint64_t entries);
