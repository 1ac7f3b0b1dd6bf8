// Preloaded into a worker by the tests (LD_PRELOAD): leaves the program only
// QUORVEX_MEMORY_LEFT_MIB mebibytes of address space beyond what it holds at
// start, as on a board with little memory. A 64-bit process gets an
// address-space limit. A 32-bit one has the rest of its 4 GiB taken by
// inaccessible reservations instead: qemu-arm keeps the guest's limits to
// itself, and a limit on qemu stops qemu.
#include <sys/mman.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

uint64_t mapped_bytes_now() {
    unsigned long long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%llu", &pages) != 1) pages = 0;
        std::fclose(statm);
    }
    return pages * uint64_t(sysconf(_SC_PAGESIZE));
}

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
    if (sizeof(void*) >= 8) {
        const rlim_t bytes = rlim_t(mapped_bytes_now() + left);
        const rlimit limit{bytes, bytes};
        setrlimit(RLIMIT_AS, &limit);
    } else {
        take_all_but(left);
    }
}

}  // namespace
