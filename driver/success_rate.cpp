/*
 * Divides in double, so 3 passes and 1 failure give 0.75, not 0.
 */
#include "driver/success_rate.h"

#include <sstream>

std::string success_rate_text(uint64_t pass, uint64_t fail) {
    std::ostringstream text;
    if (pass + fail == 0)
        text << 0;
    else
        text << double(pass) / (double(pass) + double(fail));
    return text.str();
}
