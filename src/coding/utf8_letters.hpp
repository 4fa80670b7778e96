// The vector loops of the UTF-8 stages' common case: ASCII and the Russian
// letters, 16, 32 or 64 bytes at a time.
#pragma once

#include "base/vector_level.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace kodrix {

// The byte each letter U+0400 + i becomes (after the table), for the letters
// every coding holds: А to я (i = 0x10 to 0x4F), Ё (0x01) and ё (0x51).
struct letter_bytes {
    std::array<unsigned char, 128> of{};
    // Where А to я are bytes in a row (as in Windows-1251 and ISO 8859-5),
    // the byte of А: one addition then decodes them. -1 where they are not.
    int first_of_row = -1;
};

// Sets first_of_row from the bytes of the letters.
void find_row_of_letters(letter_bytes& letters);

// The level from which decode_letters converts anything (SSSE3: 16 bytes at
// a time; AVX2: 32; AVX-512: 64); below it the plain loop does all.
inline constexpr vector_level letters_decoded_from = vector_level::ssse3;

// The input stage's byte for each character below `count` (-1 where the
// coding lacks it), and the table after it: what the loop of 64 uses for a
// character of two or three bytes that is no letter (« », №, the dashes).
struct narrow_characters {
    const std::int16_t* byte_of;
    std::size_t count;
    const unsigned char* table;
};

// Converts the bytes from p on that are ASCII (left as it is) or one of
// those letters written whole as UTF-8, 64, 32 or 16 at a time, up to the
// first other byte (or a letter the group cuts); from AVX-512 on, up to the
// first character of no byte in `others` or that is not whole. `begin` is
// where the block starts: the byte before p is read when p is past it.
// Returns where it stopped; `out` has moved past what it wrote.
const unsigned char* decode_letters(const unsigned char* p, const unsigned char* begin, const unsigned char* end,
                                    const letter_bytes& letters, const narrow_characters& others, unsigned char*& out,
                                    vector_level level);

// For the output stage: the letter index (as above) of the character each byte
// 0x80..0xFF stands for, or 0xFF for a character that is no such letter.
using letter_indexes = std::array<unsigned char, 128>;

// For the output stage from AVX-512 on: the UTF-8 of the character each
// byte 0x80..0xFF stands for, its first, second and third bytes (0 past its
// length, where UTF-8 has no 0). Usable where each is 1 to 3 bytes long, as
// every character of the 8-bit codings is.
struct high_byte_utf8 {
    std::array<unsigned char, 128> first{};
    std::array<unsigned char, 128> second{};
    std::array<unsigned char, 128> third{};
    bool usable = false;
};

// The level from which encode_letters may run; below it the plain loop does all.
inline constexpr vector_level letters_encoded_from = vector_level::avx2;

// Writes as UTF-8 the bytes from p on that are ASCII (left as it is) or stand
// for one of those letters, 32 at a time, up to the first other byte; from
// AVX-512 on, with `sequences` usable, every byte 64 at a time first.
// Returns where it stopped; `out` has moved past what it wrote. Only from
// letters_encoded_from on.
const unsigned char* encode_letters(const unsigned char* p, const unsigned char* end, const letter_indexes& indexes,
                                    const high_byte_utf8& sequences, unsigned char*& out, vector_level level);

}  // namespace kodrix
