// iconv(3) as the independent oracle for the bytes of each code page (where
// iconv is not at hand, Python's tables written at build time).
#pragma once

#include <optional>
#include <string>

namespace kodrix_test {

// The converted text, or nothing when a character has no counterpart:
// iconv_oracle.cpp or table_oracle.cpp.
std::optional<std::string> try_convert(const char* from, const char* to, const std::string& text);

// Converts `text` between two character sets; throws when a character has no
// counterpart.
std::string iconv_convert(const char* from, const char* to, const std::string& text);

// The bytes kodrix writes for a UTF-8 text in one of its codings: iconv's,
// but for the characters the registry's alphabets hold at bytes of their
// own (KOI-8's capital hard sign at 9A).
std::string kodrix_bytes(const char* code_page, const std::string& utf8);

// The character Python's codecs read for one byte of a code page (named as
// iconv names it), where they define one: the codecs the code pages were
// made from, beside iconv's reading.
std::optional<char32_t> python_character(const char* code_page, unsigned char byte);

// The single byte of `code_page` for one UTF-8 character, if it has one.
std::optional<unsigned char> iconv_byte(const char* code_page, const std::string& utf8);

}  // namespace kodrix_test
