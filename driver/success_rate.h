// The rate of the report's counts line, as the worker writes it and as the
// tool checks it.
#pragma once

#include <cstdint>
#include <string>

// pass / (pass + fail) in the stream's default format; "0" when nothing was
// evaluated.
std::string success_rate_text(uint64_t pass, uint64_t fail);
