// QUORVEX_TEST_ASAN is 1 in builds under AddressSanitizer (g++ and clang say
// so differently), for the few tests whose timing or memory limits it skews.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define QUORVEX_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORVEX_TEST_ASAN 1
#endif
#endif
