// QUORVEX_ASSERT(condition): a precondition of the engines and the
// enumeration, checked in builds with QUORVEX_ASSERTS defined (the option
// QUORVEX_ASSERTS: on in Debug builds and in the sanitizer build) and gone
// from release builds, which must not pay a branch in the inner loops. A
// failed one prints where and what, and aborts.
#pragma once

#if defined(QUORVEX_ASSERTS)

#include <cstdio>
#include <cstdlib>

// Static, not inline: the kernels built for each instruction set include
// this, and none may lend a copy of anything to another.
[[noreturn]] static inline void quorvex_assert_failed(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: assertion failed: %s\n", file, line, condition);
    std::abort();
}

#define QUORVEX_ASSERT(condition) \
    ((condition) ? static_cast<void>(0) : quorvex_assert_failed(#condition, __FILE__, __LINE__))

#else

// Not evaluated, but still compiled, so that it cannot rot.
#define QUORVEX_ASSERT(condition) static_cast<void>(sizeof(static_cast<bool>(condition)))

#endif
