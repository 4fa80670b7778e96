// The registry of codings: one row for each coding kodrix can name.
#pragma once

#include "coding/code_pages.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kodrix {

// A coding is its row of the registry below: the enumerators stand in the
// order of the rows.
enum class coding : std::uint8_t {
    windows_1251,
    cp866,
    koi8,
    iso_8859_5,
    mac_cyrillic,
    koi8_u,
    cp1125,
    windows_1252,
    utf8,
    utf16_le,
    utf16_be,
    found,
};

// The order of UTF-16's two bytes in each unit.
enum class byte_order : std::uint8_t { little_endian, big_endian };

enum class coding_kind : std::uint8_t {
    eight_bit,  // one byte a character, through the table and its code page
    utf8,       // read and written by the stages around the table; no code page
    utf16,      // read as UTF-8 where the stream comes in, written from UTF-8 where it goes out
    found,      // input only: the coding the detector finds in the text
};

// A character an 8-bit coding's alphabet gives a byte other than the one
// its code page has for it: what files written with kodrix's tables hold.
struct alphabet_exception {
    char32_t character = 0;
    unsigned char byte = 0;
};

struct coding_row {
    coding id;
    char letter;  // of the -XY options
    coding_kind kind;
    std::string_view name;
    // eight_bit: the character of every byte, and the alphabet's exceptions
    // to it (every other letter's byte is where the code page has it).
    const code_pages::characters* page = nullptr;
    std::array<alphabet_exception, 3> alphabet_exceptions = {};
    bool punctuation_in_alphabet = false;  // ASCII punctuation among the bytes a pair maps
    // A Western European coding: its alphabet is the ASCII part alone, and
    // the detector finds it by the Latin reading, not among the Cyrillic ones.
    bool western = false;
    // How much less often text comes in this coding, in eighths of a bit: the
    // detector adds it to the cost of reading a text so, which decides where
    // two readings are Russian alike (a capital of W that is a small letter of M).
    std::uint8_t detection_prior = 0;
    // Its line of the English usage text and of the Russian help text.
    std::string_view usage_line;
    std::u8string_view help_line;
    // What a file's declaration of its own coding calls it (an XML
    // declaration, an HTML meta, a mail's or a catalog's Content-Type, an
    // editor's coding comment): the first name is the one kodrix writes, the
    // others are read too (compared without case, '_' as '-'). None where
    // no convention has a name for it; UTF-16's only in XML, which alone
    // can declare it.
    std::array<std::string_view, 5> declared_names = {};
    // What iconv and Python's codecs call it, for the tests and the tools.
    std::string_view iconv_name = {};
    std::string_view python_codec = {};
};

inline constexpr auto codings = std::to_array<coding_row>({
    {.id = coding::windows_1251,
     .letter = 'W',
     .kind = coding_kind::eight_bit,
     .name = "Windows-1251",
     .page = &code_pages::windows_1251,
     .punctuation_in_alphabet = true,
     .usage_line = "                 W - Windows ANSI",
     .help_line = u8"                 W - Windows ANSI",
     .declared_names = {"windows-1251", "cp1251", "x-cp1251", "win-1251", "ms-cyrl"},
     .iconv_name = "CP1251",
     .python_codec = "cp1251"},
    {.id = coding::cp866,
     .letter = 'D',
     .kind = coding_kind::eight_bit,
     .name = "CP866",
     .page = &code_pages::cp866,
     .alphabet_exceptions = {{{U'№', 0xFB}}},  // the code page has it at FC
     .punctuation_in_alphabet = true,
     .usage_line = "                 D - DOS (866 code page)",
     .help_line = u8"                 D - DOS (866 кодовая страница)",
     .declared_names = {"IBM866", "cp866", "866", "csIBM866"},
     .iconv_name = "CP866",
     .python_codec = "cp866"},
    {.id = coding::koi8,
     .letter = 'K',
     .kind = coding_kind::eight_bit,
     .name = "KOI-8",
     .page = &code_pages::koi8_r,
     .alphabet_exceptions = {{{U'Ъ', 0x9A}, {U'№', 0xBE}}},  // FF, and none in the code page
     .punctuation_in_alphabet = true,
     .usage_line = "                 K - KOI-8",
     .help_line = u8"                 K - KOI-8",
     .declared_names = {"KOI8-R", "koi8", "csKOI8R"},
     .iconv_name = "KOI8-R",
     .python_codec = "koi8_r"},
    {.id = coding::iso_8859_5,
     .letter = 'I',
     .kind = coding_kind::eight_bit,
     .name = "ISO 8859-5",
     .page = &code_pages::iso_8859_5,
     .usage_line = "                 I - ISO 8859-5 (russian UNIX)",
     .help_line = u8"                 I - ISO 8859-5 (русский UNIX)",
     .declared_names = {"ISO-8859-5", "ISO_8859-5", "iso8859-5", "cyrillic", "csISOLatinCyrillic"},
     .iconv_name = "ISO-8859-5",
     .python_codec = "iso8859_5"},
    {.id = coding::mac_cyrillic,
     .letter = 'M',
     .kind = coding_kind::eight_bit,
     .name = "Mac Cyrillic",
     .page = &code_pages::mac_cyrillic,
     .punctuation_in_alphabet = true,
     .detection_prior = 8,
     .usage_line = "                 M - Mac Cyrillic",
     .help_line = u8"                 M - Mac Cyrillic",
     .declared_names = {"x-mac-cyrillic", "mac-cyrillic", "maccyrillic"},
     .iconv_name = "MAC-CYRILLIC",
     .python_codec = "mac_cyrillic"},
    // The Ukrainian codings read Russian with the bytes of K and D; a little
    // less often found, they take a text that is Russian alike in both.
    // KOI8-U has no numero sign: its alphabet ends with the letters.
    {.id = coding::koi8_u,
     .letter = 'G',
     .kind = coding_kind::eight_bit,
     .name = "KOI8-U",
     .page = &code_pages::koi8_u,
     .detection_prior = 4,
     .usage_line = "                 G - KOI8-U (Ukrainian)",
     .help_line = u8"                 G - KOI8-U (Ukrainian)",
     .declared_names = {"KOI8-U", "koi8-ru"},
     .iconv_name = "KOI8-U",
     .python_codec = "koi8_u"},
    {.id = coding::cp1125,
     .letter = 'C',
     .kind = coding_kind::eight_bit,
     .name = "CP1125",
     .page = &code_pages::cp1125,
     .punctuation_in_alphabet = true,
     .detection_prior = 4,
     .usage_line = "                 C - CP1125 (Ukrainian DOS)",
     .help_line = u8"                 C - CP1125 (Ukrainian DOS)",
     .declared_names = {"", "cp1125", "ibm1125", "cp866u", "ruscii"},
     .iconv_name = "CP1125",
     .python_codec = "cp1125"},
    // Text in no Cyrillic coding that reads as German, French or Spanish:
    // a superset of ISO 8859-1's printable characters.
    {.id = coding::windows_1252,
     .letter = 'E',
     .kind = coding_kind::eight_bit,
     .name = "Windows-1252",
     .page = &code_pages::windows_1252,
     .western = true,
     .usage_line = "                 E - Western European (Windows-1252)",
     .help_line = u8"                 E - Western European (Windows-1252)",
     .declared_names = {"windows-1252", "cp1252", "ISO-8859-1", "latin1", "x-cp1252"},
     .iconv_name = "CP1252",
     .python_codec = "cp1252"},
    {.id = coding::utf8,
     .letter = 'U',
     .kind = coding_kind::utf8,
     .name = "UTF-8",
     .usage_line = "                 U - UTF-8",
     .help_line = u8"                 U - UTF-8",
     .declared_names = {"UTF-8", "utf8"},
     .iconv_name = "UTF-8",
     .python_codec = "utf-8"},
    {.id = coding::utf16_le,
     .letter = 'L',
     .kind = coding_kind::utf16,
     .name = "UTF-16LE",
     .usage_line = "                 L - UTF-16 little-endian (Windows Unicode)",
     .help_line = u8"                 L - UTF-16 little-endian (Windows Unicode)",
     .declared_names = {"UTF-16", "UTF-16LE"},
     .iconv_name = "UTF-16LE",
     .python_codec = "utf_16_le"},
    {.id = coding::utf16_be,
     .letter = 'B',
     .kind = coding_kind::utf16,
     .name = "UTF-16BE",
     .usage_line = "                 B - UTF-16 big-endian",
     .help_line = u8"                 B - UTF-16 big-endian",
     .declared_names = {"UTF-16", "UTF-16BE"},
     .iconv_name = "UTF-16BE",
     .python_codec = "utf_16_be"},
    {.id = coding::found,
     .letter = 'A',
     .kind = coding_kind::found,
     .name = "found from the text",
     .usage_line = "                 A - found from the text (input only)",
     .help_line = u8"                 A - определяется по тексту (только вход)"},
});

constexpr bool rows_stand_in_the_order_of_the_enumeration()
{
    for (std::size_t i = 0; i < codings.size(); ++i) {
        if (static_cast<std::size_t>(codings[i].id) != i) {
            return false;
        }
    }
    return true;
}
static_assert(rows_stand_in_the_order_of_the_enumeration());

constexpr const coding_row& row_of(coding c)
{
    return codings[static_cast<std::size_t>(c)];
}

constexpr std::optional<coding> coding_for_letter(char letter)
{
    for (const coding_row& row : codings) {
        if (row.letter == letter) {
            return row.id;
        }
    }
    return std::nullopt;
}

constexpr bool is_eight_bit(coding c)
{
    return row_of(c).kind == coding_kind::eight_bit;
}

constexpr bool is_utf16(coding c)
{
    return row_of(c).kind == coding_kind::utf16;
}

constexpr byte_order order_of_utf16(coding c)
{
    return c == coding::utf16_be ? byte_order::big_endian : byte_order::little_endian;
}

constexpr coding utf16_of_order(byte_order order)
{
    return order == byte_order::big_endian ? coding::utf16_be : coding::utf16_le;
}

inline constexpr std::size_t eight_bit_coding_count = [] {
    std::size_t count = 0;
    for (const coding_row& row : codings) {
        count += row.kind == coding_kind::eight_bit ? 1 : 0;
    }
    return count;
}();

inline constexpr std::size_t cyrillic_coding_count = [] {
    std::size_t count = 0;
    for (const coding_row& row : codings) {
        count += row.kind == coding_kind::eight_bit && !row.western ? 1 : 0;
    }
    return count;
}();

// The 8-bit Cyrillic codings in the order of the registry.
inline constexpr std::array<coding, cyrillic_coding_count> cyrillic_codings = [] {
    std::array<coding, cyrillic_coding_count> found{};
    std::size_t n = 0;
    for (const coding_row& row : codings) {
        if (row.kind == coding_kind::eight_bit && !row.western) {
            found[n++] = row.id;
        }
    }
    return found;
}();

// The 8-bit codings in the order of the registry.
inline constexpr std::array<coding, eight_bit_coding_count> eight_bit_codings = [] {
    std::array<coding, eight_bit_coding_count> found{};
    std::size_t n = 0;
    for (const coding_row& row : codings) {
        if (row.kind == coding_kind::eight_bit) {
            found[n++] = row.id;
        }
    }
    return found;
}();

}  // namespace kodrix
