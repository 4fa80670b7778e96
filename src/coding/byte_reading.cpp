// How an input in K or D is read, by the evidence of its text.
#include "coding/byte_reading.hpp"

#include "coding/coding_characters.hpp"

#include <cstddef>

namespace kodrix {

namespace {

// The evidence for each reading, weighed against each other.
struct votes {
    std::size_t alphabet = 0;
    std::size_t code_page = 0;
};

bool is_cyrillic_capital(char32_t c)
{
    return c >= U'\u0400' && c <= U'\u042F';
}

bool is_box_drawing(char32_t c)
{
    return c >= U'\u2500' && c <= U'\u259F';
}

bool is_digit_or_blank(unsigned char b)
{
    return (b >= '0' && b <= '9') || b == ' ';
}

// A byte's neighbours, read with the code page: 0 past either end.
struct neighbours {
    char32_t before = 0;
    char32_t after = 0;
    unsigned char byte_after = 0;
};

neighbours neighbours_of(std::span<const unsigned char> sample, std::size_t i, const code_pages::characters& page)
{
    neighbours n;
    n.before = i > 0 ? page[sample[i - 1]] : 0;
    if (i + 1 < sample.size()) {
        n.byte_after = sample[i + 1];
        n.after = page[n.byte_after];
    }
    return n;
}

// K: Ъ written at FF is the code page's. At 9A kodrix's capital Ъ stands
// after a capital (ОБЪЕКТ), or begins a word of capitals; the no-break space
// stands after a small letter, a sign or a number (`т.\u00A0е.`, `в\u00A0Москве`).
// At BE kodrix's № stands before a number, ╬ among box drawing.
votes koi8_votes(std::span<const unsigned char> sample, const code_pages::characters& page)
{
    votes v;
    for (std::size_t i = 0; i < sample.size(); ++i) {
        const unsigned char b = sample[i];
        if (b == 0xFF) {
            ++v.code_page;
        } else if (b == 0x9A) {
            const neighbours n = neighbours_of(sample, i, page);
            const bool word_start = n.before == 0 || n.before == ' ' || n.before == '\n' || n.before == '\t';
            const bool hard_sign = is_cyrillic_capital(n.before) || (word_start && is_cyrillic_capital(n.after));
            ++(hard_sign ? v.alphabet : v.code_page);
        } else if (b == 0xBE) {
            const neighbours n = neighbours_of(sample, i, page);
            if (is_box_drawing(n.before) || is_box_drawing(n.after)) {
                ++v.code_page;
            } else if (is_digit_or_blank(n.byte_after)) {
                ++v.alphabet;
            }
        }
    }
    return v;
}

// D: № at FC is the code page's; at FB kodrix's № stands before a number,
// the code page's √ anywhere else (`[√]`).
votes cp866_votes(std::span<const unsigned char> sample)
{
    votes v;
    for (std::size_t i = 0; i < sample.size(); ++i) {
        if (sample[i] == 0xFC) {
            ++v.code_page;
        } else if (sample[i] == 0xFB) {
            const bool before_number = i + 1 < sample.size() && is_digit_or_blank(sample[i + 1]);
            ++(before_number ? v.alphabet : v.code_page);
        }
    }
    return v;
}

}  // namespace

bool has_own_bytes(coding c)
{
    for (const alphabet_exception& exception : row_of(c).alphabet_exceptions) {
        if (exception.character != 0) {
            return true;
        }
    }
    return false;
}

byte_reading reading_for(coding c, std::span<const unsigned char> sample)
{
    votes v;
    if (c == coding::koi8) {
        v = koi8_votes(sample, *row_of(c).page);
    } else if (c == coding::cp866) {
        v = cp866_votes(sample);
    }
    return v.code_page > v.alphabet ? byte_reading::code_page : byte_reading::alphabet;
}

}  // namespace kodrix
