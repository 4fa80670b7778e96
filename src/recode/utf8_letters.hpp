// The vector twin of the UTF-8 input stage's common case: ASCII and the
// Russian letters, sixteen bytes at a time.
#pragma once

#include <array>
#include <cstddef>

namespace kodrix {

// The byte each letter U+0400 + i becomes (after the table), for the letters
// every coding holds: А to я (i = 0x10 to 0x4F), Ё (0x01) and ё (0x51).
using letter_bytes = std::array<unsigned char, 128>;

// Converts whole groups of 16 bytes from p that hold nothing but ASCII (left
// as it is) and those letters written whole as UTF-8; stops at the first
// group that holds anything else, or ends inside a letter. Returns where it
// stopped; `out` has moved past what it wrote.
const unsigned char* decode_letters(const unsigned char* p, const unsigned char* end, const letter_bytes& letters,
                                    unsigned char*& out);

// Whether this processor runs decode_letters (SSSE3 and POPCNT); where not, it is the
// plain loop's job.
bool letters_decoder_available();

}  // namespace kodrix
