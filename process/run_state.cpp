#include "process/run_state.h"

// Defined in one file so that they are initialised in this order.
std::string checkpoint_file = "kvt_checkpoint.txt";
std::string output_filename = "failed_sets.txt";
std::vector<uint64_t>* failed_sets = new std::vector<uint64_t>();
uint32_t checksum;

bool failing_list_can_hold(uint64_t entries) {
    return entries <= SIZE_MAX / sizeof(uint64_t) && entries <= std::vector<uint64_t>().max_size();
}
