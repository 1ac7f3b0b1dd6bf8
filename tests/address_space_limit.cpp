// Preloaded into a worker by the tests (LD_PRELOAD): leaves the program only
// QUORVEX_MEMORY_LEFT_MIB mebibytes, as on a board with little memory. A
// 32-bit process has the rest of its 4 GiB taken by inaccessible
// reservations, so that nothing more can be mapped at all; a 64-bit one is
// granted no aligned allocation larger than that. Limits set with setrlimit
// would not do: qemu keeps a guest's limits to itself, and a limit on qemu
// stops qemu.
#include <dlfcn.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace {

uint64_t largest_allocation = 0;  // 0: no limit

void take_all_but(uint64_t left) {
    struct reservation {
        char* at;
        size_t bytes;
    };
    static reservation taken[256];
    size_t count = 0;
    for (size_t chunk = size_t(1) << 30; chunk >= (size_t(1) << 16) && count < 256;) {
        void* at = mmap(nullptr, chunk, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (at == MAP_FAILED) {
            chunk /= 2;
            continue;
        }
        taken[count++] = {static_cast<char*>(at), chunk};
    }
    // Give back `left`, from the largest reservations: one piece of it can
    // hold an allocation of nearly that size.
    for (size_t i = 0; i < count && left > 0; ++i) {
        const size_t back = left < taken[i].bytes ? size_t(left) : taken[i].bytes;
        munmap(taken[i].at, back);
        left -= back;
    }
}

__attribute__((constructor)) void limit_address_space() {
    const char* text = std::getenv("QUORVEX_MEMORY_LEFT_MIB");
    if (!text) return;
    const uint64_t left = std::strtoull(text, nullptr, 10) << 20;
    if (sizeof(void*) == 4)
        take_all_but(left);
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
