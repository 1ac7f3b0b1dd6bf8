// Unsigned integers of 128 bits, for the exact sum of two 64-bit counts or
// indices (ends of slices, positions past a checkpoint). Compilers for 64-bit
// targets have them built in; on 32-bit targets (armhf) this struct stands
// in, with the few operations the program uses.
#pragma once

#include <cstdint>
#include <string>

#if defined(__SIZEOF_INT128__)

using wide_uint = unsigned __int128;

#else

struct wide_uint {
    uint64_t high = 0, low = 0;

    constexpr wide_uint() = default;
    constexpr wide_uint(uint64_t value) : low(value) {}
    constexpr wide_uint(uint64_t h, uint64_t l) : high(h), low(l) {}
    // Keeps the low 64 bits, as the built-in type's conversion does.
    constexpr explicit operator uint64_t() const { return low; }

    friend constexpr wide_uint operator+(wide_uint a, wide_uint b) {
        const uint64_t low = a.low + b.low;
        return {a.high + b.high + (low < a.low), low};
    }
    friend constexpr wide_uint operator-(wide_uint a, wide_uint b) {
        return {a.high - b.high - (a.low < b.low), a.low - b.low};
    }
    // Division by a divisor below 2^32, a 32-bit digit at a time.
    friend constexpr wide_uint operator/(wide_uint a, uint32_t d) { return divide(a, d, nullptr); }
    friend constexpr uint32_t operator%(wide_uint a, uint32_t d) {
        uint32_t remainder = 0;
        divide(a, d, &remainder);
        return remainder;
    }
    wide_uint& operator+=(wide_uint b) { return *this = *this + b; }
    wide_uint& operator/=(uint32_t d) { return *this = *this / d; }

    friend constexpr bool operator==(wide_uint a, wide_uint b) { return a.high == b.high && a.low == b.low; }
    friend constexpr bool operator!=(wide_uint a, wide_uint b) { return !(a == b); }
    friend constexpr bool operator<(wide_uint a, wide_uint b) {
        return a.high != b.high ? a.high < b.high : a.low < b.low;
    }
    friend constexpr bool operator>(wide_uint a, wide_uint b) { return b < a; }
    friend constexpr bool operator<=(wide_uint a, wide_uint b) { return !(b < a); }
    friend constexpr bool operator>=(wide_uint a, wide_uint b) { return !(a < b); }

  private:
    static constexpr wide_uint divide(wide_uint a, uint32_t d, uint32_t* remainder) {
        const uint32_t digits[4] = {uint32_t(a.high >> 32), uint32_t(a.high), uint32_t(a.low >> 32),
                                    uint32_t(a.low)};
        uint32_t quotient[4] = {};
        uint64_t rest = 0;
        for (int i = 0; i < 4; ++i) {
            const uint64_t part = (rest << 32) | digits[i];
            quotient[i] = uint32_t(part / d);
            rest = part % d;
        }
        if (remainder) *remainder = uint32_t(rest);
        return {(uint64_t(quotient[0]) << 32) | quotient[1], (uint64_t(quotient[2]) << 32) | quotient[3]};
    }
};

#endif

// The value in decimal digits, for messages about ends past 2^64.
inline std::string decimal_text(wide_uint value) {
    std::string digits;
    do {
        digits.insert(digits.begin(), char('0' + int(value % 10)));
        value /= 10;
    } while (value != 0);
    return digits;
}
