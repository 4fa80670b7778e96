// The character each byte of a coding stands for, in UTF-8, and the way back.
#include "coding/coding_characters.hpp"

#include <algorithm>

namespace kodrix {

int byte_of(coding c, char32_t character)
{
    const code_pages::characters* characters = characters_of(c);
    if (characters == nullptr) {
        return -1;
    }
    const coding_alphabet& alphabet = alphabet_of(c);
    for (std::size_t k = 0; k < alphabet.length; ++k) {
        if ((*characters)[alphabet.bytes[k]] == character) {
            return alphabet.bytes[k];
        }
    }
    const auto found = std::find(characters->begin(), characters->end(), character);
    return found == characters->end() ? -1 : static_cast<int>(found - characters->begin());
}

}  // namespace kodrix
