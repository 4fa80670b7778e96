// The registry's codings as the tests name them: by their option letters.
#pragma once

#include "coding/coding_stages.hpp"
#include "coding/codings.hpp"
#include "coding/translation_table.hpp"

#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kodrix {

// How the tests print a coding: its letter.
inline void PrintTo(coding c, std::ostream* out)
{
    *out << row_of(c).letter;
}

}  // namespace kodrix

namespace kodrix_test {

// The coding of an option letter; a letter that names none is a fault of the test.
inline kodrix::coding coding_named(char letter)
{
    const std::optional<kodrix::coding> found = kodrix::coding_for_letter(letter);
    if (!found) {
        throw std::invalid_argument(std::string("no coding has the letter ") + letter);
    }
    return *found;
}

// As coding_named, with 0 for none.
inline std::optional<kodrix::coding> stage_named(char letter)
{
    return letter == 0 ? std::nullopt : std::optional<kodrix::coding>(coding_named(letter));
}

// A recoding with the stages of two letters (0: none) around `table`.
// The UTF-8 bytes of one character.
inline std::string utf8_of_character(char32_t c)
{
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

inline kodrix::recoding with_stages(char input, char output, kodrix::byte_table table = kodrix::identity_table)
{
    kodrix::recoding r;
    r.table = table;
    r.input_stage = stage_named(input);
    r.output_stage = stage_named(output);
    return r;
}

// The table of one -XY step between two 8-bit codings.
inline kodrix::byte_table pair_table(char from, char to)
{
    kodrix::byte_table table = kodrix::identity_table;
    kodrix::apply_coding_pair(coding_named(from), coding_named(to), table);
    return table;
}

// An 8-bit coding as the oracle tests take it: its letter, and the name
// iconv gives its code page.
struct oracle_coding {
    kodrix::coding id;
    char letter;
    std::string code_page;
};

inline std::vector<oracle_coding> eight_bit_oracle()
{
    std::vector<oracle_coding> all;
    for (kodrix::coding c : kodrix::eight_bit_codings) {
        all.push_back({c, kodrix::row_of(c).letter, std::string(kodrix::row_of(c).iconv_name)});
    }
    return all;
}

// The 8-bit codings that write Cyrillic text, in the order of the registry.
inline std::vector<oracle_coding> cyrillic_oracle()
{
    std::vector<oracle_coding> all;
    for (kodrix::coding c : kodrix::cyrillic_codings) {
        all.push_back({c, kodrix::row_of(c).letter, std::string(kodrix::row_of(c).iconv_name)});
    }
    return all;
}

// Every coding -A may find Cyrillic text in, in the order of the registry:
// the 8-bit Cyrillic ones and UTF-8.
inline std::vector<oracle_coding> findable_oracle()
{
    std::vector<oracle_coding> all;
    for (const kodrix::coding_row& row : kodrix::codings) {
        if ((row.kind == kodrix::coding_kind::eight_bit && !row.western) || row.kind == kodrix::coding_kind::utf8) {
            all.push_back({row.id, row.letter, std::string(row.iconv_name)});
        }
    }
    return all;
}

// The registry's row whose code page iconv calls `code_page`; a name that
// names none is a fault of the test.
inline kodrix::coding coding_of_code_page(std::string_view code_page)
{
    for (const kodrix::coding_row& row : kodrix::codings) {
        if (row.iconv_name == code_page) {
            return row.id;
        }
    }
    throw std::invalid_argument("no coding has the code page " + std::string(code_page));
}

// The byte an 8-bit coding's alphabet gives a character where the registry
// names it an exception to the code page (KOI-8's capital hard sign).
inline std::optional<unsigned char> alphabet_byte_of(kodrix::coding c, char32_t character)
{
    for (const kodrix::alphabet_exception& exception : kodrix::row_of(c).alphabet_exceptions) {
        if (exception.character != 0 && exception.character == character) {
            return exception.byte;
        }
    }
    return std::nullopt;
}

// The character an exception of the registry gives a byte, if one does.
inline std::optional<char32_t> alphabet_character_at(kodrix::coding c, unsigned byte)
{
    for (const kodrix::alphabet_exception& exception : kodrix::row_of(c).alphabet_exceptions) {
        if (exception.character != 0 && exception.byte == byte) {
            return exception.character;
        }
    }
    return std::nullopt;
}

}  // namespace kodrix_test
