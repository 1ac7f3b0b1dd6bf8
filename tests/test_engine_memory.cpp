// The fast engine's memory: the budget decides which prefixes keep bitmaps,
// wide families stay within it and still agree with the reference, and an
// engine whose memory cannot be had does not start.
#include "address_space.h"
#include "child_process.h"
#include "engine_runs.h"
#include "sanitized.h"

#include "sets/enumeration.h"
#include "sets/sum_bitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// The budget decides how many of the innermost prefixes keep bitmaps: all of
// them while they fit, two under a budget too small for more, some between.
TEST(FastEngine, BudgetsStoreTheInnermostPrefixesThatFit) {
    struct shape {
        uint32_t m, n;
        fast_path path;
        uint32_t window;
    };
    for (shape s : {shape{40, 20, fast_path::dense, 0}, shape{40, 20, fast_path::windowed, 1},
                    shape{100, 18, fast_path::windowed, fast_max_window}, shape{24, 12, fast_path::small, 0},
                    shape{300, 12, fast_path::dense, 0}, shape{10, 4, fast_path::dense, 0}}) {
        const uint32_t length = sums_length_for_total(largest_total(s.m, s.n)), prefixes = s.n - 1;
        const uint64_t all = bytes_under(s.m, s.n, s.path, s.window, UINT64_MAX);
        struct expectation {
            uint64_t budget;
            uint32_t stored_from;
        };
        const uint32_t half = std::max(prefixes / 2, 2u);
        for (expectation e : {expectation{0, 0}, expectation{all, 0}, expectation{all - 1, 1},
                              expectation{1, prefixes - 2},
                              expectation{budget_storing(s.m, s.n, s.path, s.window, half), prefixes - half},
                              expectation{budget_storing(s.m, s.n, s.path, s.window, half) - 1, prefixes - half + 1}}) {
            fast_engine_state state;
            ASSERT_TRUE(fast_engine_init(&state, s.m, s.n, length, s.path, s.window, e.budget));
            EXPECT_EQ(state.stored_from, std::min(e.stored_from, prefixes - 2))
                << s.m << " " << s.n << " budget " << e.budget;
            if (e.stored_from < prefixes - 2) {
                EXPECT_LE(state.bytes, e.budget ? e.budget : fast_engine_budget(length)) << s.m << " " << s.n;
            }
            fast_engine_free(&state);
        }
    }
}

// Wide families, N close to M: the run's engine stays within its budget (1
// MiB, or four bitmaps for a bitmap over 256 KiB) where a bitmap per prefix
// would take up to gigabytes, and still agrees with the reference.
TEST(FastEngine, WideFamiliesStayWithinTheBudget) {
    struct shape {
        uint32_t m, n;
        bool limited;      // a bitmap per prefix would not fit
        uint64_t compare;  // sets to run against the reference from index 5000000
    };
    std::mt19937_64 random(15);
    for (shape s : {shape{150, 146, false, 200}, shape{1000, 996, true, 20}, shape{2000, 1996, true, 4},
                    shape{5000, 4996, true, 0}, shape{20000, 19996, true, 0}}) {
        family f(s.m, s.n);
        const uint64_t bitmap = (uint64_t(max_sums_length) + 4) * 4;
        const uint64_t budget = fast_engine_budget(max_sums_length);
        EXPECT_EQ(budget, bitmap > (uint64_t(256) << 10) ? 4 * bitmap : uint64_t(1) << 20);
        fast_engine_state state;
        ASSERT_TRUE(fast_engine_init(&state, s.m, s.n, max_sums_length));
        EXPECT_LE(state.bytes, budget) << s.m << " " << s.n;
        EXPECT_EQ(state.stored_from > 0, s.limited) << s.m << " " << s.n;
        std::printf("(%u, %u): bitmap %llu bytes, engine %llu bytes, prefixes %u..%u stored\n", s.m, s.n,
                    (unsigned long long)bitmap, (unsigned long long)state.bytes, state.stored_from, s.n - 2);
        if (s.compare) {
            const variant v{fast_kernels_best(), fast_path::automatic};
            expect_same_run(f, v, state, 5000000, s.compare, random, 7);
        }
        fast_engine_free(&state);
        if (HasFatalFailure()) return;
    }
}

// The run's engine whose memory cannot be had: engine_start says so (the
// worker then ends with its out-of-memory line) instead of starting. In a
// child whose address space is capped just above what it has (a 32-bit one
// has the rest taken as well); skipped where the cap is not enforced (a
// 64-bit emulator ignores it) or the address sanitizer needs its own
// reserves, and in the reference build.
TEST(FastEngine, EngineMemoryThatCannotBeHadStopsTheStart) {
#if defined(QUORVEX_TEST_ASAN)
    GTEST_SKIP() << "the address sanitizer cannot run under a capped address space";
#else
    {
        family small(10, 4);
        const bool started = engine_start(small.m, small.n, sums, max_sums_length);
        const bool reference = std::string(engine_name()) == "reference";
        engine_stop();
        ASSERT_TRUE(started);
        if (reference) GTEST_SKIP() << "the run uses the reference engine";
    }
    family f(5000, 4996);  // the engine wants more than its one bitmap
    const pid_t pid = start_function_child([&] {
        long pages = 0, resident = 0;
        FILE* statm = std::fopen("/proc/self/statm", "r");
        if (!statm || std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) return 4;
        std::fclose(statm);
        const rlim_t cap = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(1) << 20);
        const rlimit limit{cap, cap};
        if (setrlimit(RLIMIT_AS, &limit) != 0) return 4;
        // qemu-arm ignores the limit; a 32-bit address space can be taken.
        if (sizeof(void*) == 4) take_address_space_but(uint64_t(1) << 20);
        void* probe = std::malloc(size_t(4) << 20);
        if (probe) return 2;  // not enforced here
        return engine_start(f.m, f.n, sums, max_sums_length) ? 1 : 0;
    });
    ASSERT_GE(pid, 0);
    const child_end end = wait_child(pid);
    ASSERT_TRUE(end.reaped);
    ASSERT_EQ(end.signal, 0) << "ended by signal " << end.signal;
    if (end.status == 2) GTEST_SKIP() << "the address-space cap is not enforced here";
    EXPECT_EQ(end.status, 0) << "1: the engine started without its memory; 4: no cap could be set";
#endif
}

}  // namespace
