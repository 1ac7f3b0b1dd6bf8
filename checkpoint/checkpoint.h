// The checkpoint file: six text lines holding the counters, the checksum and
// every failing index so far.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

// The labels of the five counter lines, in the file's order; the sixth line
// holds the failing indices, each after a space.
constexpr const char* checkpoint_labels[5] = {"iteration: ", "pass: ", "fail: ", "checksum: ", "failed_sets: "};
constexpr int checkpoint_lines = 6;

// Bytes of a checkpoint but its numbers: the labels and the line ends.
constexpr uint64_t checkpoint_label_bytes() {
    uint64_t bytes = checkpoint_lines;
    for (const char* label : checkpoint_labels)
        while (*label++) ++bytes;
    return bytes;
}

// The file's text for the given state.
std::string checkpoint_text(uint64_t iteration, uint64_t pass, uint64_t fail,
                            const std::vector<uint64_t>& failed_sets, uint32_t checksum);

// Writes the checkpoint so that a kill at any moment finds either the previous
// complete checkpoint or the new one: a temporary file beside it, created
// anew (whatever lay at its name, a link included, is removed, never written
// through), then renamed over it. With `synced`, the data reaches the device
// before the rename; without, it is left to the kernel, or to
// sync_checkpoint. Failures are reported on standard error; the run goes on.
// True when the new checkpoint is in place.
bool write_checkpoint(const std::string& name, uint64_t iteration, uint64_t pass, uint64_t fail,
                      const std::vector<uint64_t>& failed_sets, uint32_t checksum, bool synced = true);

// Makes the checkpoint in place reach the device; failures are reported on
// standard error.
void sync_checkpoint(const std::string& name);

// Checked form of the reader: parses a checkpoint from `in`, appending the
// indices to failed_sets. `lines` receives, in order, what the program writes
// on standard error while reading (the "read checksum" line, then the error
// line). Returns false for a malformed checkpoint.
bool parse_checkpoint(std::istream& in, uint64_t& iteration, uint64_t& pass, uint64_t& fail,
                      std::vector<uint64_t>& failed_sets, uint32_t& checksum,
                      std::vector<std::string>& lines);

// True when a checkpoint was read; false when there is none. A malformed one
// ends the run with status 1.
bool read_checkpoint(const std::string& name, uint64_t& iteration, uint64_t& pass, uint64_t& fail,
                     std::vector<uint64_t>* failed_sets, uint32_t& checksum);
