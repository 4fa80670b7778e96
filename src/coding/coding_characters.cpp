// The character each byte of a coding stands for, in UTF-8, and the way back.
#include "coding/coding_characters.hpp"

#include "coding/translation_table.hpp"

#include <algorithm>

namespace kodrix {

namespace {

constexpr std::array<code_pages::characters, 4> coding_characters = {
    characters_of_alphabet(coding_alphabets[0], code_pages::windows_1251),
    characters_of_alphabet(coding_alphabets[1], code_pages::cp866),
    characters_of_alphabet(coding_alphabets[2], code_pages::koi8_r),
    characters_of_alphabet(coding_alphabets[3], code_pages::iso_8859_5),
};

int index_of(char coding_letter)
{
    for (std::size_t i = 0; i < coding_alphabets.size(); ++i) {
        if (coding_alphabets[i].letter == coding_letter) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace

const code_pages::characters* characters_of(char coding_letter)
{
    const int index = index_of(coding_letter);
    return index < 0 ? nullptr : &coding_characters[static_cast<std::size_t>(index)];
}

int byte_of(char coding_letter, char32_t character)
{
    const int index = index_of(coding_letter);
    if (index < 0) {
        return -1;
    }
    const coding_alphabet& alphabet = coding_alphabets[static_cast<std::size_t>(index)];
    const code_pages::characters& characters = coding_characters[static_cast<std::size_t>(index)];
    for (std::size_t k = 0; k < alphabet.length; ++k) {
        if (characters[alphabet.bytes[k]] == character) {
            return alphabet.bytes[k];
        }
    }
    const auto found = std::find(characters.begin(), characters.end(), character);
    return found == characters.end() ? -1 : static_cast<int>(found - characters.begin());
}

}  // namespace kodrix
