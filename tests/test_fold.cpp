// The fold: its closed forms and block sums against the word rule on narrow
// words exhaustively and at 32-bit boundaries, and the folds of every kernel
// table this CPU can run against the word rule.
#include "engine_runs.h"

#include "sets/checksum.h"
#include "sets/engine_fast/fold_block.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

template <unsigned B>
uint64_t fold_words_slowly(uint64_t c, const std::vector<uint64_t>& words) {
    for (uint64_t w : words) c = fold_one<B>(c, w);
    return c;
}

TEST(Fold, WordRuleIsTheChecksumRule) {
    const uint32_t edges[] = {0, 1, 0x7F, 0x80, 0xFFFFFF7F, 0xFFFFFF80, 0xFFFFFFFE, 0xFFFFFFFF};
    for (uint32_t c : edges)
        for (uint32_t w : edges) EXPECT_EQ(fold_one<32>(c, w), fold_word(c, w)) << c << " " << w;
}

TEST(Fold, ClosedFormsOnNarrowWordsExhaustively) {
    for (uint64_t c = 0; c < 256; ++c)
        for (uint64_t k = 0; k < 700; ++k) {
            ASSERT_EQ(fold_zero_run<8>(c, k), fold_words_slowly<8>(c, std::vector<uint64_t>(k, 0))) << c << " " << k;
            ASSERT_EQ(fold_ones_run<8>(c, k), fold_words_slowly<8>(c, std::vector<uint64_t>(k, 0xFF))) << c << " " << k;
        }
}

TEST(Fold, BlockMethodOnNarrowWordsExhaustively) {
    // Every checksum with every block of one and two words, then every
    // checksum with random longer blocks rich in boundary values.
    for (uint64_t c = 0; c < 256; ++c)
        for (uint64_t a = 0; a < 256; ++a) {
            const uint64_t one[1] = {a};
            ASSERT_EQ(fold_block<8>(c, 1, [&](uint64_t i) { return one[i]; }), fold_one<8>(c, a));
            for (uint64_t b = 0; b < 256; ++b) {
                const uint64_t two[2] = {a, b};
                ASSERT_EQ(fold_block<8>(c, 2, [&](uint64_t i) { return two[i]; }),
                          fold_one<8>(fold_one<8>(c, a), b))
                    << c << " " << a << " " << b;
            }
        }
    std::mt19937_64 random(3);
    const uint64_t edges[] = {0, 1, 0xFE, 0xFF};
    for (int trial = 0; trial < 200000; ++trial) {
        std::vector<uint64_t> words(1 + random() % 100);
        for (auto& w : words) w = random() % 3 ? edges[random() % 4] : random() % 256;
        uint64_t c = random() % 2 ? edges[random() % 4] : random() % 256;
        ASSERT_EQ(fold_block<8>(c, words.size(), [&](uint64_t i) { return words[i]; }), fold_words_slowly<8>(c, words));
    }
}

TEST(Fold, ClosedFormsAndBlockMethodAtThirtyTwoBitBoundaries) {
    std::mt19937_64 random(11);
    const uint64_t edges[] = {0, 1, 0xFFFFFFFE, 0xFFFFFFFF};
    for (int trial = 0; trial < 100000; ++trial) {
        uint64_t c = random() % 2 ? edges[random() % 4] : uint32_t(random());
        if (random() % 4 == 0) c = 0xFFFFFFFF - random() % 64;
        uint64_t k = random() % 200;
        ASSERT_EQ(fold_zero_run<32>(c, k), fold_words_slowly<32>(c, std::vector<uint64_t>(k, 0)));
        ASSERT_EQ(fold_ones_run<32>(c, k), fold_words_slowly<32>(c, std::vector<uint64_t>(k, 0xFFFFFFFF)));
        std::vector<uint64_t> words(1 + random() % 64);
        for (auto& w : words) w = random() % 3 ? edges[random() % 4] : uint32_t(random());
        // Now and then a word that lands the running value on 2^32 exactly.
        if (random() % 2) {
            size_t at = random() % words.size();
            std::vector<uint64_t> head(words.begin(), words.begin() + at);
            words[at] = (0xFFFFFFFF - fold_words_slowly<32>(c, head)) & 0xFFFFFFFF;
        }
        ASSERT_EQ(fold_block<32>(c, words.size(), [&](uint64_t i) { return words[i]; }),
                  fold_words_slowly<32>(c, words));
    }
}

}  // namespace

namespace {

uint32_t chunk(const std::vector<uint64_t>& words, uint32_t c) { return uint32_t(words[c >> 1] >> (32 * (c & 1))); }

// The kernels' fold over 32-bit words high..low against the checksum rule,
// word by word; now and then one word is chosen so that the running value
// lands on 2^32 exactly, which the block sum alone would get wrong.
TEST(Fold, KernelsAgainstTheWordRule) {
    std::mt19937_64 random(17);
    const uint32_t edges[] = {0, 1, 0xFFFFFFFE, 0xFFFFFFFF};
    for (const fast_kernels* k : runnable_kernels())
        for (int trial = 0; trial < 60000; ++trial) {
            std::vector<uint64_t> words(1 + random() % 40);
            // A third of the blocks in words of 0..2: the running value then
            // barely carries, and the landing word below may come late in a
            // long block with the high half still where it started.
            const bool low_words = trial % 3 == 2;
            for (auto& w : words) {
                uint64_t hi = low_words ? random() % 3 : random() % 3 ? edges[random() % 4] : uint32_t(random());
                uint64_t lo = low_words ? random() % 3 : random() % 3 ? edges[random() % 4] : uint32_t(random());
                w = hi << 32 | lo;
            }
            const uint32_t count = uint32_t(words.size()) * 2;
            uint32_t high = uint32_t(random() % count), low = uint32_t(random() % (high + 1));
            uint32_t c = random() % 2 ? edges[random() % 4] : uint32_t(random());
            if (random() % 2) {
                uint32_t at = high - uint32_t(random() % (high - low + 1)), before = c;
                for (uint32_t i = high; i > at; --i) before = fold_word(before, chunk(words, i));
                uint64_t value = uint32_t(0xFFFFFFFFu - before);  // before + value + 1 = 2^32
                uint32_t shift = 32 * (at & 1);
                words[at >> 1] = (words[at >> 1] & ~(uint64_t(0xFFFFFFFFu) << shift)) | value << shift;
            }
            uint32_t expected = c;
            for (uint32_t i = high + 1; i-- > low;) expected = fold_word(expected, chunk(words, i));
            ASSERT_EQ(k->fold(c, words.data(), high, low), expected)
                << k->name << " words " << words.size() << " high " << high << " low " << low;
        }
}

}  // namespace

namespace {

// The block sum over words and runs against the word rule: on a narrow-word
// model, every checksum with random mixes of single words, zero runs and
// all-ones runs, rich in the values that land the running value on 2^B.
// Where it reports no hit its checksum must be the rule's; it must report a
// hit exactly when some step of the rule met the carry boundary, which the
// block sum alone would get wrong.
template <unsigned B>
void expect_fold_sum_matches(uint64_t c, std::mt19937_64& random, int steps) {
    const uint64_t mask = (uint64_t(1) << B) - 1, p = mask + 2;
    fold_sum<B> s(c);
    uint64_t rule = c, d = c + 1;  // d: the running value modulo p
    bool met = false;
    auto step = [&](uint64_t w) {
        rule = fold_one<B>(rule, w);
        d = (d + w + 1) % p;
        met = met || d == 0;
    };
    for (int i = 0; i < steps; ++i) {
        const int kind = int(random() % 3);
        // Zero runs past p; all-ones runs short enough that the running
        // value stays below 2^(2B), as the block sum requires.
        const uint64_t k = random() % 4 ? random() % 6 : random() % (kind == 1 ? p + 2 : 21);
        if (kind == 0) {
            uint64_t w = random() % 2 ? (p - 1 - d + p - 1) % p : random() & mask;  // often lands on p
            if (w > mask) w = mask;
            s.word(w);
            step(w);
        } else if (kind == 1) {
            s.zeros(k);
            for (uint64_t j = 0; j < k; ++j) step(0);
        } else {
            s.ones(k);
            for (uint64_t j = 0; j < k; ++j) step(mask);
        }
    }
    ASSERT_EQ(s.hit != 0, met) << "checksum " << c;
    if (!met) {
        ASSERT_EQ(s.checksum(), rule) << "checksum " << c;
    }
}

TEST(Fold, BlockSumOverRunsOnNarrowWordsAgainstTheWordRule) {
    std::mt19937_64 random(23);
    for (uint64_t c = 0; c < 256; ++c)
        for (int trial = 0; trial < 400; ++trial) {
            expect_fold_sum_matches<8>(c, random, 1 + int(random() % 6));
            if (HasFatalFailure()) return;
        }
}

TEST(Fold, BlockSumOverRunsAtThirtyTwoBitBoundaries) {
    std::mt19937_64 random(29);
    const uint64_t edges[] = {0, 1, 0xFFFFFFFE, 0xFFFFFFFF};
    for (int trial = 0; trial < 100000; ++trial) {
        uint64_t c = random() % 2 ? edges[random() % 4] : uint32_t(random());
        if (random() % 4 == 0) c = 0xFFFFFFFF - random() % 8;
        // Runs short enough to step through one by one.
        fold_sum<32> s(c);
        uint64_t rule = c;
        bool met = false;
        uint64_t d = c + 1;
        const uint64_t p = 0x100000001u;
        for (int i = 0, n = 1 + int(random() % 5); i < n; ++i) {
            const uint64_t k = random() % 9;
            const int kind = int(random() % 3);
            uint64_t w = kind == 1 ? 0 : kind == 2 ? 0xFFFFFFFF : (random() % 2 ? (p - 1 - d) % p : uint32_t(random()));
            if (w > 0xFFFFFFFF) w = 0xFFFFFFFF;
            const uint64_t times = kind == 0 ? 1 : k;
            if (kind == 0) s.word(w);
            if (kind == 1) s.zeros(k);
            if (kind == 2) s.ones(k);
            for (uint64_t j = 0; j < times; ++j) {
                rule = fold_one<32>(rule, w);
                d = (d + w + 1) % p;
                met = met || d == 0;
            }
        }
        ASSERT_EQ(s.hit != 0, met) << c;
        if (!met) {
            ASSERT_EQ(s.checksum(), rule) << c;
        }
    }
}

}  // namespace

namespace {

// A whole bitmap laid out as zero words, words from memory, a run of all
// ones and words from memory again, against the word rule on the words
// spelt out; the checksum is often chosen so that the running value lands
// on 2^32 inside a run or at a word, where the kernels fall back.
TEST(Fold, KernelsOverRunsAgainstTheWordRule) {
    std::mt19937_64 random(31);
    const uint32_t edges[] = {0, 1, 0xFFFFFFFE, 0xFFFFFFFF};
    for (const fast_kernels* k : runnable_kernels())
        for (int trial = 0; trial < 60000; ++trial) {
            std::vector<uint64_t> words(1 + random() % 20);
            for (auto& w : words) {
                uint64_t hi = random() % 3 ? edges[random() % 4] : uint32_t(random());
                uint64_t lo = random() % 3 ? edges[random() % 4] : uint32_t(random());
                w = hi << 32 | lo;
            }
            const uint32_t chunks = uint32_t(words.size()) * 2;
            const uint32_t top = uint32_t(random() % chunks);
            const uint32_t length = top + 1 + uint32_t(random() % 6);
            uint32_t lo = uint32_t(random() % (top + 2));
            int64_t hi = random() % 4 == 0 ? int64_t(lo) - 1 : int64_t(lo) + int64_t(random() % (top + 1 - lo + 1)) - 1;
            if (hi >= int64_t(top)) hi = int64_t(lo) - 1;  // the run lies below word top
            // The words as the rule sees them, from the highest.
            std::vector<uint32_t> spelt;
            for (uint32_t i = length; i-- > 0;) {
                if (i > top) spelt.push_back(0);
                else if (hi >= int64_t(lo) && i >= lo && int64_t(i) <= hi) spelt.push_back(0xFFFFFFFF);
                else spelt.push_back(chunk(words, i));
            }
            uint32_t c = random() % 2 ? edges[random() % 4] : uint32_t(random());
            if (random() % 2) {
                // Make the running value meet 2^32 at some word.
                size_t at = random() % spelt.size();
                uint32_t before = c;
                for (size_t i = 0; i < at; ++i) before = fold_word(before, spelt[i]);
                c = uint32_t(c + (0xFFFFFFFFu - before - spelt[at]));  // shifts every later value alike
                before = c;
                for (size_t i = 0; i < at; ++i) before = fold_word(before, spelt[i]);
            }
            uint32_t expected = c;
            for (uint32_t w : spelt) expected = fold_word(expected, w);
            ASSERT_EQ(k->fold_runs(c, length, words.data(), top, lo, hi), expected)
                << k->name << " length " << length << " top " << top << " lo " << lo << " hi " << hi;
        }
}

}  // namespace
