// The alphabet of each 8-bit coding: the bytes the -XY pairs map onto each other.
#pragma once

#include "coding/codings.hpp"

#include <array>
#include <cstddef>
#include <initializer_list>

namespace kodrix {

// The same characters in the same order in every coding, each as that
// coding's byte. Positions 0-62 (blank, Latin letters, digits) are shared by
// all, 63-128 are the Cyrillic letters, 129 the numero sign and 130-161 the
// ASCII punctuation, which a coding without punctuation_in_alphabet lacks.
struct coding_alphabet {
    std::array<unsigned char, 162> bytes{};
    std::size_t length = 0;  // 0 for a coding that is no 8-bit one
};

inline constexpr std::size_t full_alphabet_length = 162;
inline constexpr std::size_t first_cyrillic_position = 63;
inline constexpr std::size_t cyrillic_letter_count = 66;

// The Cyrillic letters and the numero sign in the order of the alphabets.
inline constexpr char32_t alphabet_cyrillic[] = U"абвгдеёжзийклмнопрстуфхцчшщьыъэюяАБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЬЫЪЭЮЯ№";

namespace alphabet_data {

inline constexpr std::array<unsigned char, 32> punctuation = {
    0x2E, 0x2C, 0x3A, 0x3B, 0x21, 0x3F, 0x60, 0x27, 0x22, 0x3D, 0x2B, 0x2A, 0x2D, 0x5C, 0x7C, 0x2F,
    0x3C, 0x3E, 0x28, 0x29, 0x5B, 0x5D, 0x7B, 0x7D, 0x7E, 0x40, 0x23, 0x24, 0x25, 0x5E, 0x26, 0x5F,
};

// The alphabet's byte for a Cyrillic letter or the numero sign: the row's
// exception, else the code page's byte. A coding whose code page lacks one
// of them does not compile.
constexpr unsigned char cyrillic_byte(const coding_row& row, char32_t character)
{
    for (const alphabet_exception& exception : row.alphabet_exceptions) {
        if (exception.character == character && character != 0) {
            return exception.byte;
        }
    }
    for (std::size_t b = 0x80; b < 0x100; ++b) {
        if ((*row.page)[b] == character) {
            return static_cast<unsigned char>(b);
        }
    }
    throw "an 8-bit coding's code page lacks a letter of the alphabet and the row names no exception for it";
}

constexpr bool has_numero_sign(const coding_row& row)
{
    for (const alphabet_exception& exception : row.alphabet_exceptions) {
        if (exception.character == U'№') {
            return true;
        }
    }
    for (std::size_t b = 0x80; b < 0x100; ++b) {
        if ((*row.page)[b] == U'№') {
            return true;
        }
    }
    return false;
}

constexpr coding_alphabet make_alphabet(const coding_row& row)
{
    coding_alphabet alphabet;
    if (row.kind != coding_kind::eight_bit) {
        return alphabet;
    }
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
    // A Western coding has no Cyrillic letters: its pairs map by character.
    if (row.western) {
        alphabet.length = n;
        return alphabet;
    }
    for (std::size_t k = 0; k < cyrillic_letter_count; ++k) {
        alphabet.bytes[n++] = cyrillic_byte(row, alphabet_cyrillic[k]);
    }
    // A coding with no numero sign (KOI8-U) has an alphabet that ends with
    // the letters: a pair maps no byte of its own to the sign, nor the sign
    // to one of its bytes, and so nothing after it.
    if (!has_numero_sign(row)) {
        alphabet.length = n;
        return alphabet;
    }
    alphabet.bytes[n++] = cyrillic_byte(row, alphabet_cyrillic[cyrillic_letter_count]);
    if (row.punctuation_in_alphabet) {
        for (unsigned char b : punctuation) {
            alphabet.bytes[n++] = b;
        }
    }
    alphabet.length = n;
    return alphabet;
}

}  // namespace alphabet_data

inline constexpr std::array<coding_alphabet, codings.size()> coding_alphabets = [] {
    std::array<coding_alphabet, codings.size()> alphabets{};
    for (std::size_t i = 0; i < codings.size(); ++i) {
        alphabets[i] = alphabet_data::make_alphabet(codings[i]);
    }
    return alphabets;
}();

constexpr const coding_alphabet& alphabet_of(coding c)
{
    return coding_alphabets[static_cast<std::size_t>(c)];
}

}  // namespace kodrix
