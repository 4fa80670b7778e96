// The conversions the tests ask of the code pages' oracle, on top of its one call.
#include "support/codings.hpp"
#include "support/iconv_oracle.hpp"

#include <algorithm>
#include <cstddef>
#include <stdexcept>

namespace kodrix_test {

// Turns the empty result of try_convert into an exception, so callers get either the whole
// converted text or a std::runtime_error that names the target encoding.
std::string iconv_convert(const char* from, const char* to, const std::string& text)
{
    std::optional<std::string> converted = try_convert(from, to, text);
    if (!converted) {
        throw std::runtime_error(std::string("iconv failed converting to ") + to);
    }
    return *converted;
}

namespace {

// The length of the UTF-8 sequence a lead byte begins (1 for any other byte).
std::size_t sequence_length(unsigned char lead)
{
    // Tested from the highest range down, so a stray continuation byte (0x80 to 0xBF) falls
    // through to 1 and a caller's loop still advances.
    return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
}

char32_t character_of(const std::string& sequence)
{
    const auto lead = static_cast<unsigned char>(sequence[0]);
    if (sequence.size() == 1) {
        return lead;
    }
    // The shift leaves the lead byte's payload bits: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes. D0 81
    // gives 0x10, then (0x10 << 6) | 0x01 = 0x401.
    char32_t c = lead & (0x7F >> sequence.size());
    for (std::size_t k = 1; k < sequence.size(); ++k) {
        c = (c << 6) | (static_cast<unsigned char>(sequence[k]) & 0x3F);
    }
    return c;
}

}  // namespace

std::string kodrix_bytes(const char* code_page, const std::string& utf8)
{
    const kodrix::coding coding = coding_of_code_page(code_page);
    std::string bytes;
    std::string piece;  // what iconv converts, up to the next exception
    for (std::size_t i = 0; i < utf8.size();) {
        // Capped at the bytes left, so a sequence cut off at the end of the text is taken as it
        // stands.
        const std::size_t length = std::min(sequence_length(static_cast<unsigned char>(utf8[i])), utf8.size() - i);
        const std::string sequence = utf8.substr(i, length);
        i += length;
        if (const std::optional<unsigned char> own = alphabet_byte_of(coding, character_of(sequence))) {
            // The pending piece goes out before the exception's own byte; otherwise the output
            // would lose the order of the text.
            bytes += iconv_convert("UTF-8", code_page, piece);
            piece.clear();
            bytes += static_cast<char>(*own);
        } else {
            piece += sequence;
        }
    }
    return bytes + iconv_convert("UTF-8", code_page, piece);
}

std::optional<unsigned char> iconv_byte(const char* code_page, const std::string& utf8)
{
    const std::optional<std::string> converted = try_convert("UTF-8", code_page, utf8);
    // A character that converts to several bytes, or to none, has no single byte to return.
    if (!converted || converted->size() != 1) {
        return std::nullopt;
    }
    return static_cast<unsigned char>((*converted)[0]);
}

}  // namespace kodrix_test
