// The code pages' oracle where iconv is not at hand: Python's tables, written at build time, alone.
#include "support/codings.hpp"
#include "support/iconv_oracle.hpp"
#include "support/oracle_pages.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kodrix_test {

namespace {

// Whether the oracle has a table of that name.
bool has_page(const char* name)
{
    for (const oracle_page& page : oracle_pages) {
        if (page.name == std::string_view(name)) {
            return true;
        }
    }
    return false;
}

// Strict UTF-8, as iconv reads it: no overlong form, surrogate or cut sequence.
std::optional<std::vector<char32_t>> decode_utf8(const std::string& text)
{
    std::vector<char32_t> characters;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // Length 0 marks a byte that cannot begin a sequence: 0x80 to 0xBF are continuation bytes,
        // 0xC0 and 0xC1 could only begin overlong forms, and 0xF5 upwards would pass 0x10FFFF.
        const std::size_t length = lead < 0x80   ? 1
                                   : lead < 0xC2 ? 0
                                   : lead < 0xE0 ? 2
                                   : lead < 0xF0 ? 3
                                   : lead < 0xF5 ? 4
                                                 : 0;
        // Checked before the continuation bytes are read, so the loop below stays within the text.
        if (length == 0 || i + length > text.size()) {
            return std::nullopt;
        }
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return std::nullopt;
            }
            c = (c << 6) | (next & 0x3F);
        }
        // The smallest character that needs each length, indexed by length. E0 80 80 decodes to 0,
        // which is below 0x800, so it is refused as overlong.
        const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < smallest[length] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
            return std::nullopt;
        }
        characters.push_back(c);
        i += length;
    }
    return characters;
}

std::optional<std::vector<char32_t>> decode(const char* from, const std::string& text)
{
    if (std::string_view(from) == "UTF-8") {
        return decode_utf8(text);
    }
    // python_character gives nothing both for an unknown page and for an undefined byte. Checking
    // the name first keeps them apart: an unknown page throws, a byte without a character makes
    // the result empty.
    if (!has_page(from)) {
        throw std::runtime_error(std::string("no table for ") + from);
    }
    std::vector<char32_t> characters;
    for (char b : text) {
        const std::optional<char32_t> c = python_character(from, static_cast<unsigned char>(b));
        if (!c) {
            return std::nullopt;
        }
        characters.push_back(*c);
    }
    return characters;
}

std::optional<std::string> encode(const char* to, const std::vector<char32_t>& characters)
{
    std::string out;
    if (std::string_view(to) == "UTF-8") {
        for (char32_t c : characters) {
            out += utf8_of_character(c);
        }
        return out;
    }
    // UTF-16 and UTF-32 in either order, as iconv writes them without a mark.
    const std::string_view wide(to);
    if (wide == "UTF-16LE" || wide == "UTF-16BE" || wide == "UTF-32LE" || wide == "UTF-32BE") {
        const bool little = wide.ends_with("LE");
        const std::size_t width = wide.starts_with("UTF-16") ? 2 : 4;
        const auto put = [&](char32_t unit) {
            for (std::size_t k = 0; k < width; ++k) {
                // Picks the byte to write next, lowest first for little endian. With width 2,
                // 0x0401 becomes 01 04 in LE and 04 01 in BE.
                const std::size_t shift = 8 * (little ? k : width - 1 - k);
                out += static_cast<char>((unit >> shift) & 0xFF);
            }
        };
        for (char32_t c : characters) {
            if (width == 2 && c >= 0x10000) {
                // A surrogate pair carries the 20 bits left after subtracting 0x10000, high ten
                // first. For 0x1F600 that leaves 0xF600, giving 0xD83D and 0xDE00.
                put(0xD800 + ((c - 0x10000) >> 10));
                put(0xDC00 + ((c - 0x10000) & 0x3FF));
            } else {
                put(c);
            }
        }
        return out;
    }
    if (!has_page(to)) {
        throw std::runtime_error(std::string("no table for ") + to);
    }
    for (char32_t c : characters) {
        unsigned b = 0;
        // Searches the page backwards, from character to byte; the lowest matching byte wins. An
        // undefined byte compares unequal to every character, so it is passed over. The counter is
        // wider than a byte so that it can reach 256, which means not found.
        while (b < 256 && python_character(to, static_cast<unsigned char>(b)) != c) {
            ++b;
        }
        if (b == 256) {
            return std::nullopt;
        }
        out += static_cast<char>(b);
    }
    return out;
}

}  // namespace

// Goes through code points: decode reads the source, encode writes the target. Text that does not
// decode returns empty before the target's name is looked at, so an unknown target throws only
// once decoding has succeeded.
std::optional<std::string> try_convert(const char* from, const char* to, const std::string& text)
{
    const std::optional<std::vector<char32_t>> characters = decode(from, text);
    return characters ? encode(to, *characters) : std::nullopt;
}

}  // namespace kodrix_test
