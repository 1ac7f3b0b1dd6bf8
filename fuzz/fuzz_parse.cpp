// Any text as a command-line argument: both parsers agree with each other and
// with a plain left-to-right decimal reading modulo 2^64 and 2^32, and on a
// bad character both give the line for the rightmost one.
#include "driver/parse.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An argument ends at its first NUL byte, as argv strings do.
    const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    uint64_t v64 = 1;
    uint32_t v32 = 1;
    std::string e64, e32;
    const bool ok64 = parse_decimal_u64(text.c_str(), &v64, &e64);
    const bool ok32 = parse_decimal_u32(text.c_str(), &v32, &e32);
    require(ok64 == ok32);

    size_t bad = std::string::npos;
    uint64_t model = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            bad = i;
        else
            model = model * 10 + uint64_t(text[i] - '0');
    }
    if (bad == std::string::npos) {
        require(ok64 && v64 == model && v32 == uint32_t(model));
        return 0;
    }
    require(!ok64 && e64 == e32);
    require(e64 == std::string("ERROR in parse_uint64_t, unrecognized character in string: '") + text[bad] +
                       "', from argument '" + text + "', string: '" + text + "', position: " + std::to_string(bad));
    return 0;
}
