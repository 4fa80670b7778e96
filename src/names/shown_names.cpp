// Names as the messages and --info show them: quoted as GNU ls quotes them where they could speak to the terminal.
#include "names/shown_names.hpp"

#include <cstddef>
#include <cstdio>

namespace kodrix {

namespace {

// The length of the valid UTF-8 character of a printable code point that
// begins at `at`, or 0 where the byte there must be escaped: a control
// character, or a byte of no valid sequence (overlong, a surrogate, past
// U+10FFFF, cut short).
std::size_t printable_character_at(std::string_view name, std::size_t at)
{
    const auto lead = static_cast<unsigned char>(name[at]);
    if (lead < 0x80) {
        return lead < 0x20 || lead == 0x7F ? 0 : 1;
    }
    const std::size_t length = lead >= 0xC2 && lead < 0xE0   ? 2
                               : lead >= 0xE0 && lead < 0xF0 ? 3
                               : lead >= 0xF0 && lead < 0xF5 ? 4
                                                             : 0;
    if (length == 0 || at + length > name.size()) {
        return 0;
    }
    char32_t c = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(name[at + k]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        c = (c << 6) | (next & 0x3F);
    }
    constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    const bool valid = c >= smallest[length] && (c < 0xD800 || c > 0xDFFF) && c <= 0x10FFFF;
    const bool c1_control = c >= 0x80 && c <= 0x9F;
    return valid && !c1_control ? length : 0;
}

bool shows_as_it_is(std::string_view name)
{
    for (std::size_t at = 0; at < name.size();) {
        const std::size_t length = printable_character_at(name, at);
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}

// A byte inside $'...': the letters a shell knows, else three octal digits.
void append_escaped(std::string& out, unsigned char byte)
{
    switch (byte) {
    case '\a':
        out += "\\a";
        return;
    case '\b':
        out += "\\b";
        return;
    case '\t':
        out += "\\t";
        return;
    case '\n':
        out += "\\n";
        return;
    case '\v':
        out += "\\v";
        return;
    case '\f':
        out += "\\f";
        return;
    case '\r':
        out += "\\r";
        return;
    default:
        break;
    }
    char octal[5];
    std::snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned>(byte));
    out += octal;
}

}  // namespace

std::string shown_name(std::string_view name)
{
    if (shows_as_it_is(name)) {
        return std::string(name);
    }
    // Between quoted runs and escaped ones, as GNU ls writes them: a quote
    // opens the name, and each change of kind closes one and opens the other.
    std::string out = "'";
    bool quoted = true;
    bool escaped = false;
    for (std::size_t at = 0; at < name.size();) {
        const std::size_t length = printable_character_at(name, at);
        if (length == 0) {
            if (quoted) {
                out += '\'';
                quoted = false;
            }
            if (!escaped) {
                out += "$'";
                escaped = true;
            }
            append_escaped(out, static_cast<unsigned char>(name[at]));
            ++at;
            continue;
        }
        if (escaped) {
            out += '\'';
            escaped = false;
        }
        if (!quoted) {
            out += '\'';
            quoted = true;
        }
        if (name[at] == '\'') {
            out += "'\\''";
        } else {
            out.append(name, at, length);
        }
        at += length;
    }
    if (escaped || quoted) {
        out += '\'';
    }
    return out;
}

}  // namespace kodrix
