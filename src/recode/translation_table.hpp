#pragma once

#include <array>
#include <initializer_list>
#include <cstddef>
#include <string>

namespace kodrix {

// Entry i is the byte written in place of input byte i. Entry 0 always holds 0.
using byte_table = std::array<unsigned char, 256>;

// The one table of the process: filled with the identity at start-up, changed
// only by the coding options during the argument scan, read-only afterwards.
extern byte_table translation_table;

void fill_identity(byte_table& table);
bool is_identity(const byte_table& table);

// One built-in coding: the same characters in the same order in every coding,
// each as that coding's byte. Positions 0-62 (blank, Latin letters, digits) are
// shared by all four, 63-128 are the Cyrillic letters, 129 the numero sign and
// 130-161 the punctuation, which the I coding lacks.
struct coding_alphabet {
    char letter;
    std::array<unsigned char, 162> bytes;
    std::size_t length;
};

inline constexpr std::size_t full_alphabet_length = 162;
inline constexpr std::size_t iso_alphabet_length = 130;
inline constexpr std::size_t first_cyrillic_position = 63;
inline constexpr std::size_t cyrillic_letter_count = 66;

namespace alphabet_data {

using cyrillic_bytes = std::array<unsigned char, 67>;  // а..я, А..Я, №

constexpr std::array<unsigned char, 32> punctuation = {
    0x2E, 0x2C, 0x3A, 0x3B, 0x21, 0x3F, 0x60, 0x27, 0x22, 0x3D, 0x2B, 0x2A, 0x2D, 0x5C, 0x7C, 0x2F,
    0x3C, 0x3E, 0x28, 0x29, 0x5B, 0x5D, 0x7B, 0x7D, 0x7E, 0x40, 0x23, 0x24, 0x25, 0x5E, 0x26, 0x5F,
};

constexpr coding_alphabet make_alphabet(char letter, const cyrillic_bytes& cyrillic, bool with_punctuation)
{
    coding_alphabet alphabet{letter, {}, 0};
    std::size_t n = 0;
    alphabet.bytes[n++] = ' ';
    for (char c = 'A'; c <= 'Z'; ++c) {
        alphabet.bytes[n++] = static_cast<unsigned char>(c);
    }
    for (char c = 'a'; c <= 'z'; ++c) {
        alphabet.bytes[n++] = static_cast<unsigned char>(c);
    }
    for (char c : {'1', '2', '3', '4', '5', '6', '7', '8', '9', '0'}) {
        alphabet.bytes[n++] = static_cast<unsigned char>(c);
    }
    for (unsigned char b : cyrillic) {
        alphabet.bytes[n++] = b;
    }
    if (with_punctuation) {
        for (unsigned char b : punctuation) {
            alphabet.bytes[n++] = b;
        }
    }
    alphabet.length = n;
    return alphabet;
}

// Small letters in the order абвгдеёжзийклмнопрстуфхцчшщьыъэюя, then the
// capitals in the same order, then the numero sign. D's numero sign (0xFB),
// K's capital hard sign (0x9A) and K's numero sign (0xBE) differ from the code
// pages on purpose: they are what files written with these tables hold.
constexpr cyrillic_bytes windows_1251 = {
    0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xB8, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFC, 0xFB, 0xFA, 0xFD, 0xFE, 0xFF,
    0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xA8, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF,
    0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDC, 0xDB, 0xDA, 0xDD, 0xDE, 0xDF,
    0xB9,
};
constexpr cyrillic_bytes cp866 = {
    0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xF1, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF,
    0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEC, 0xEB, 0xEA, 0xED, 0xEE, 0xEF,
    0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0xF0, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F,
    0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9C, 0x9B, 0x9A, 0x9D, 0x9E, 0x9F,
    0xFB,
};
constexpr cyrillic_bytes koi8 = {
    0xC1, 0xC2, 0xD7, 0xC7, 0xC4, 0xC5, 0xA3, 0xD6, 0xDA, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF, 0xD0,
    0xD2, 0xD3, 0xD4, 0xD5, 0xC6, 0xC8, 0xC3, 0xDE, 0xDB, 0xDD, 0xD8, 0xD9, 0xDF, 0xDC, 0xC0, 0xD1,
    0xE1, 0xE2, 0xF7, 0xE7, 0xE4, 0xE5, 0xB3, 0xF6, 0xFA, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF, 0xF0,
    0xF2, 0xF3, 0xF4, 0xF5, 0xE6, 0xE8, 0xE3, 0xFE, 0xFB, 0xFD, 0xF8, 0xF9, 0x9A, 0xFC, 0xE0, 0xF1,
    0xBE,
};
constexpr cyrillic_bytes iso_8859_5 = {
    0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xF1, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF,
    0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEC, 0xEB, 0xEA, 0xED, 0xEE, 0xEF,
    0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xA1, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF,
    0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCC, 0xCB, 0xCA, 0xCD, 0xCE, 0xCF,
    0xF0,
};

}  // namespace alphabet_data

inline constexpr std::array<coding_alphabet, 4> coding_alphabets = {
    alphabet_data::make_alphabet('W', alphabet_data::windows_1251, true),
    alphabet_data::make_alphabet('D', alphabet_data::cp866, true),
    alphabet_data::make_alphabet('K', alphabet_data::koi8, true),
    alphabet_data::make_alphabet('I', alphabet_data::iso_8859_5, false),
};

static_assert(coding_alphabets[0].length == full_alphabet_length);
static_assert(coding_alphabets[3].length == iso_alphabet_length);

// The alphabet whose letter is exactly `letter`, or nullptr.
const coding_alphabet* find_coding(char letter);

// Maps every byte of `from` to the byte at the same position of `to`, over the
// length of the shorter alphabet; other entries keep their current values.
void pair_alphabets(const coding_alphabet& from, const coding_alphabet& to, byte_table& table);

// The -XY option: looks up both letters first, then ends the run with
// "Unknown input coding" or "Unknown output coding", or pairs the alphabets.
void apply_coding_pair(char input_letter, char output_letter, byte_table& table);

// Reads up to 255 bytes of the named file into entries 1..255 in file order and
// sets entry 0 to 0; a short, empty or long file is no error. Returns false,
// leaving the table untouched, when the file cannot be opened.
bool read_table_file(const std::string& name, byte_table& table);

// The -$<set> option: read_table_file, or the run ends with
// "Can not open coding table file".
void load_table_file(const std::string& name, byte_table& table);

}  // namespace kodrix
