// Preloaded into a worker by the tests (LD_PRELOAD): leaves the program only
// QUORVEX_MEMORY_LEFT_MIB mebibytes, as on a board with little memory. A
// 32-bit process has the rest of its 4 GiB taken by inaccessible
// reservations, so that nothing more can be mapped at all; a 64-bit one is
// granted no aligned allocation larger than that. Limits set with setrlimit
// would not do: qemu keeps a guest's limits to itself, and a limit on qemu
// stops qemu.
#include "address_space.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace {

uint64_t largest_allocation = 0;  // 0: no limit

__attribute__((constructor)) void limit_address_space() {
    const char* text = std::getenv("QUORVEX_MEMORY_LEFT_MIB");
    if (!text) return;
    const uint64_t left = std::strtoull(text, nullptr, 10) << 20;
    if (sizeof(void*) == 4)
        take_address_space_but(left);
    else
        largest_allocation = left;
}

}  // namespace

extern "C" int posix_memalign(void** memory, size_t alignment, size_t bytes) {
    using function = int (*)(void**, size_t, size_t);
    static const function next = reinterpret_cast<function>(dlsym(RTLD_NEXT, "posix_memalign"));
    if (largest_allocation && bytes > largest_allocation) return ENOMEM;
    return next(memory, alignment, bytes);
}
