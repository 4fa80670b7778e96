// The look-alikes --translit writes for characters the output coding lacks.
#pragma once

#include <array>
#include <string_view>

namespace kodrix {

struct look_alike {
    char32_t character;
    std::string_view replacement;  // ASCII, which every coding holds
};

// Quotes, dashes, spaces and the few signs old texts are full of. A
// character is replaced only where the coding lacks it (W has « » — … №,
// CP866 has none of them).
inline constexpr auto look_alikes = std::to_array<look_alike>({
    {U'\u00A0', " "},    // no-break space
    {U'\u2007', " "},    // figure space
    {U'\u2009', " "},    // thin space
    {U'\u202F', " "},    // narrow no-break space
    {U'\u00AB', "\""},   // «
    {U'\u00BB', "\""},   // »
    {U'\u201C', "\""},   // “
    {U'\u201D', "\""},   // ”
    {U'\u201E', "\""},   // „
    {U'\u201F', "\""},   // ‟
    {U'\u2039', "<"},    // ‹
    {U'\u203A', ">"},    // ›
    {U'\u2018', "'"},    // ‘
    {U'\u2019', "'"},    // ’
    {U'\u201A', "'"},    // ‚
    {U'\u201B', "'"},    // ‛
    {U'\u2010', "-"},    // hyphen
    {U'\u2011', "-"},    // no-break hyphen
    {U'\u2012', "-"},    // figure dash
    {U'\u2013', "-"},    // –
    {U'\u2014', "-"},    // —
    {U'\u2015', "-"},    // horizontal bar
    {U'\u2212', "-"},    // minus
    {U'\u00AD', "-"},    // soft hyphen
    {U'\u2026', "..."},  // …
    {U'\u2022', "*"},    // bullet
    {U'\u00B7', "."},    // middle dot
    {U'\u2116', "No"},   // №
    {U'\u00A9', "(C)"},  // ©
    {U'\u00AE', "(R)"},  // ®
    {U'\u2122', "TM"},   // ™
    {U'\u20AC', "EUR"},  // €
    {U'\u00B0', "o"},    // °
    {U'\u00B1', "+-"},   // ±
    {U'\u00D7', "x"},    // ×
});

// What stands for a character the coding lacks: its look-alike, or "?".
constexpr std::string_view look_alike_of(char32_t character)
{
    for (const look_alike& row : look_alikes) {
        if (row.character == character) {
            return row.replacement;
        }
    }
    return "?";
}

}  // namespace kodrix
