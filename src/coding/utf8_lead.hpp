// What the first byte of a UTF-8 sequence says of the sequence.
#pragma once

#include <cstddef>

namespace kodrix {

// The sequence's length, the range its second byte must lie in (the later
// ones are 80 to BF) and the bits the lead byte holds. Length 1 for ASCII;
// length 0 for a byte that never begins a valid sequence (a continuation, C0,
// C1, F5 and up).
struct utf8_lead {
    std::size_t length;
    unsigned char lowest;
    unsigned char highest;
    char32_t bits;
};

constexpr utf8_lead classify_utf8_lead(unsigned char b)
{
    if (b < 0x80) {
        return {1, 0x80, 0xBF, b};
    }
    if (b >= 0xC2 && b <= 0xDF) {
        return {2, 0x80, 0xBF, static_cast<char32_t>(b & 0x1F)};
    }
    if (b >= 0xE0 && b <= 0xEF) {
        // E0 would be overlong below A0; ED above 9F would be a surrogate.
        return {3, static_cast<unsigned char>(b == 0xE0 ? 0xA0 : 0x80),
                static_cast<unsigned char>(b == 0xED ? 0x9F : 0xBF), static_cast<char32_t>(b & 0x0F)};
    }
    if (b >= 0xF0 && b <= 0xF4) {
        // F0 would be overlong below 90; F4 above 8F would pass U+10FFFF.
        return {4, static_cast<unsigned char>(b == 0xF0 ? 0x90 : 0x80),
                static_cast<unsigned char>(b == 0xF4 ? 0x8F : 0xBF), static_cast<char32_t>(b & 0x07)};
    }
    return {0, 0, 0, 0};
}

}  // namespace kodrix
