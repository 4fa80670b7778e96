// The character each byte of a coding stands for, in UTF-8, and the way back.
#pragma once

#include "coding/code_pages.hpp"
#include "coding/coding_alphabets.hpp"
#include "coding/codings.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace kodrix {

// A byte of coding X is first what X's alphabet says it is (the documented
// deviations included, so that text kodrix wrote reads back as it was), and
// else what the code page says.
constexpr code_pages::characters characters_of_alphabet(const coding_alphabet& alphabet,
                                                        const code_pages::characters& page)
{
    code_pages::characters characters = page;
    for (std::size_t k = 0; k < alphabet.length; ++k) {
        const bool cyrillic = k >= first_cyrillic_position && k <= first_cyrillic_position + cyrillic_letter_count;
        characters[alphabet.bytes[k]] =
            cyrillic ? alphabet_cyrillic[k - first_cyrillic_position] : static_cast<char32_t>(alphabet.bytes[k]);
    }
    return characters;
}

// The characters of every 8-bit coding, by its row; for the others, unused.
inline constexpr std::array<code_pages::characters, codings.size()> coding_characters = [] {
    std::array<code_pages::characters, codings.size()> all{};
    for (std::size_t i = 0; i < codings.size(); ++i) {
        if (codings[i].kind == coding_kind::eight_bit) {
            all[i] = characters_of_alphabet(coding_alphabets[i], *codings[i].page);
        }
    }
    return all;
}();

// The characters of an 8-bit coding; null for any other.
constexpr const code_pages::characters* characters_of(coding c)
{
    return is_eight_bit(c) ? &coding_characters[static_cast<std::size_t>(c)] : nullptr;
}

// A character written as UTF-8: at most 3 bytes for every character of the
// 8-bit codings (4 for any character).
struct utf8_sequence {
    std::array<unsigned char, 4> bytes{};
    std::uint8_t length = 0;
};

constexpr utf8_sequence utf8_of(char32_t c)
{
    utf8_sequence s;
    if (c < 0x80) {
        s.bytes = {static_cast<unsigned char>(c), 0, 0, 0};
        s.length = 1;
    } else if (c < 0x800) {
        s.bytes = {static_cast<unsigned char>(0xC0 | (c >> 6)), static_cast<unsigned char>(0x80 | (c & 0x3F)), 0, 0};
        s.length = 2;
    } else if (c < 0x10000) {
        s.bytes = {static_cast<unsigned char>(0xE0 | (c >> 12)), static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F)),
                   static_cast<unsigned char>(0x80 | (c & 0x3F)), 0};
        s.length = 3;
    } else {
        s.bytes = {static_cast<unsigned char>(0xF0 | (c >> 18)), static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F)),
                   static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F)), static_cast<unsigned char>(0x80 | (c & 0x3F))};
        s.length = 4;
    }
    return s;
}

// The byte of a coding for a character, or -1 where the coding has none.
// Where two bytes stand for one character (D's FB and FC, K's 9A and FF) the
// alphabet's byte is the one given.
int byte_of(coding c, char32_t character);

}  // namespace kodrix
