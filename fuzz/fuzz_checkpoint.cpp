// Any bytes as a checkpoint: the reader returns (never ends the process from
// its checked form), says at most the checksum line and one error line, and
// whatever it accepts, written again by the writer, reads back the same.
#include "checkpoint/checkpoint.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct state {
    uint64_t iteration = 0, pass = 0, fail = 0;
    uint32_t checksum = 0;
    std::vector<uint64_t> failed;
    std::vector<std::string> lines;
    bool ok = false;
};

state read_state(const std::string& text) {
    state s;
    std::istringstream in(text);
    s.ok = parse_checkpoint(in, s.iteration, s.pass, s.fail, s.failed, s.checksum, s.lines);
    return s;
}

void require(bool condition) {
    if (!condition) std::abort();
}

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    state s = read_state(text);
    // Every index comes from at least one byte of the input.
    require(s.failed.size() <= size);
    if (!s.ok) {
        require(!s.lines.empty() && s.lines.size() <= 2);
        require(starts_with(s.lines.back(), "ERROR: malformed checkpoint! "));
        if (s.lines.size() == 2) require(starts_with(s.lines.front(), "read checksum "));
        return 0;
    }
    require(s.lines.size() == 1 && starts_with(s.lines.front(), "read checksum "));
    const std::string written = checkpoint_text(s.iteration, s.pass, s.fail, s.failed, s.checksum);
    state again = read_state(written);
    require(again.ok && again.iteration == s.iteration && again.pass == s.pass && again.fail == s.fail &&
            again.checksum == s.checksum && again.failed == s.failed && again.lines == s.lines);
    require(checkpoint_text(again.iteration, again.pass, again.fail, again.failed, again.checksum) == written);
    return 0;
}
