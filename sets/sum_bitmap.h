// The sum bitmap of a set and its coverage test: the reference, literal
// per-set algorithm. Faster engines are tested against it and measured
// against it; it is kept as it is.
//
// Layout: words 0..L-1 read as one 32*L-bit number, word 0 most significant;
// the sum s is bit (s-1) of that number, so low sums sit in the last word.
#pragma once

#include <cstddef>
#include <cstdint>

// Process-wide bitmap: max_sums_length words plus 4 zero slack words.
extern uint32_t* sums;
extern uint32_t max_sums_length;

// S, the largest total a set of the family can have: (M-N+1) + ... + M, in
// 64 bits. Needs N <= M.
uint64_t largest_total(uint32_t m, uint32_t n);

// L = floor(S / 32) + 1. The word above a multiple of 32 is always zero but is
// folded into the checksum, so the rule must be exactly this one.
inline uint32_t sums_length_for_total(uint64_t s) { return uint32_t(s >> 5) + 1; }

// The zero words behind every bitmap and set array the engines are given,
// wherever it is allocated.
constexpr uint32_t slack_words = 4;

// Bytes of an array of `words` 32-bit words with the slack words behind it
// (the bitmap, or the set), as this host's size_t holds them; false
// when that many bytes cannot be addressed here (a 32-bit size_t), so that no
// wrapped size reaches an allocation.
bool words_with_slack_bytes(uint64_t words, size_t* bytes);

// Rebuilds the bitmap of the subset sums of set[0..n-1] in `sums` (words
// 0..max_sums_length-1), folds it into *checksum, returns the set's total.
uint32_t generate_sums(const uint32_t* set, uint32_t n, uint32_t* checksum, uint32_t max_sums_length);

// The same in any bitmap of `length` words with 4 zero slack words behind.
uint32_t generate_sums_in(uint32_t* words, uint32_t length, const uint32_t* set, uint32_t n, uint32_t* checksum);

// True when every sum low..high has its bit in `sums`; true for high < low.
bool all_sums_present(uint32_t low, uint32_t high);

// The same test on any bitmap of `length` words.
bool all_sums_present_in(const uint32_t* words, uint32_t length, uint32_t low, uint32_t high);
