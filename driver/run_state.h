// The few process-wide values of a run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern std::string checkpoint_file;       // logical name of the checkpoint
extern std::string output_filename;       // logical name of the result file
extern std::vector<uint64_t>* failed_sets;  // every failing index, in order
extern uint32_t checksum;                 // running fold of every bitmap
