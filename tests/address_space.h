// Taking a 32-bit process's address space, for tests of memory that cannot
// be had where limits do not hold (qemu keeps a guest's limits to itself).
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

// Reserves, inaccessible, all of the address space but about `left` bytes,
// which stay free in one piece where the largest reservation was. Meant for
// 32-bit processes: a 64-bit address space is too large to take so.
inline void take_address_space_but(uint64_t left) {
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
