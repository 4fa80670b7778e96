// UTF-16 read as UTF-8 and UTF-8 written as UTF-16, a block at a time; what is no text passes and comes back.
#pragma once

#include "base/vector_level.hpp"
#include "coding/codings.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kodrix {

// The mark that begins a UTF-16 text in each order.
inline constexpr unsigned char little_endian_mark[2] = {0xFF, 0xFE};
inline constexpr unsigned char big_endian_mark[2] = {0xFE, 0xFF};

// The unit at `bytes` in `order`, and a unit put there.
constexpr char16_t utf16_unit_at(const unsigned char* bytes, byte_order order)
{
    const unsigned first = bytes[0];
    const unsigned second = bytes[1];
    return static_cast<char16_t>(order == byte_order::little_endian ? first | (second << 8) : (first << 8) | second);
}

constexpr unsigned char* put_utf16_unit(unsigned char* out, char32_t unit, byte_order order)
{
    const auto high = static_cast<unsigned char>(unit >> 8);
    const auto low = static_cast<unsigned char>(unit & 0xFF);
    *out++ = order == byte_order::little_endian ? low : high;
    *out++ = order == byte_order::little_endian ? high : low;
    return out;
}

// What a text held that UTF-16 or UTF-8 cannot say, counted: each passes on
// so that it comes back as it was.
struct utf16_tally {
    std::uint64_t lone_surrogates = 0;  // units of no pair, read or written
    std::uint64_t odd_bytes = 0;        // a last byte of UTF-16 input with no unit to go in
    std::uint64_t invalid_bytes = 0;    // bytes of no UTF-8 sequence written as U+DC80-U+DCFF
};

// What two parts of a text met, together.
inline void add_utf16_tally(utf16_tally& total, const utf16_tally& part)
{
    total.lone_surrogates += part.lone_surrogates;
    total.odd_bytes += part.odd_bytes;
    total.invalid_bytes += part.invalid_bytes;
}

// UTF-16 to UTF-8. A pair becomes its character; a lone surrogate
// U+DC80-U+DCFF becomes the byte 80-FF it stands for (what a UTF-8 byte that
// was no character became, written as UTF-16); any other lone surrogate its
// three-byte form; a last odd byte passes as it is. A mark at the start
// names the order, whichever was given, and is dropped.
struct utf16_decoder {
    byte_order order = byte_order::little_endian;
    bool at_start = true;
    bool marked = false;  // the input began with a mark
    // Carried from the block before: half a unit, and a high surrogate
    // waiting for the unit after it.
    bool has_odd = false;
    unsigned char odd = 0;
    bool has_high = false;
    char16_t high = 0;
    // A last odd byte is kept in `odd` (has_odd stays) rather than passed:
    // a UTF-16 output puts it back after its last unit.
    bool keep_odd_byte = false;
    utf16_tally tally;
};

// Room enough for the UTF-8 of `size` bytes of UTF-16 and what is carried.
constexpr std::size_t utf8_capacity_of_utf16(std::size_t size)
{
    return (size + 4) / 2 * 3 + 4;
}

// Decodes a block into `out` (utf8_capacity_of_utf16(size) bytes): how many
// bytes it wrote. `end`: the input ends with it.
std::size_t decode_utf16(utf16_decoder& decoder, const unsigned char* data, std::size_t size, bool end,
                         unsigned char* out, vector_level level);

// UTF-8 to UTF-16, the mark first where it is written. A UTF-8 mark at the
// start is then taken into it; each byte of no UTF-8 sequence becomes U+DC80-U+DCFF; the three-byte
// form of a surrogate becomes that surrogate alone, unless it would make a
// pair with the next unit (or stands for U+DC80-U+DCFF): then its bytes go
// as three of those. So what -UL writes, -LU gives back byte for byte.
struct utf16_encoder {
    byte_order order = byte_order::little_endian;
    bool write_mark = true;
    // The mark goes out even where no text follows (the input was a mark
    // alone); else an empty text stays empty.
    bool mark_even_if_empty = false;
    bool mark_written = false;
    bool at_start = true;  // no character yet: a UTF-8 mark here is taken into UTF-16's
    std::size_t held = 0;  // an unfinished UTF-8 sequence carried from the block before
    unsigned char carry[4] = {};
    // Three-byte forms of high surrogates in a row, waiting for the unit
    // after them: a low one makes them go as bytes (they would pair).
    std::string waiting_highs;
    utf16_tally tally;
};

// Room enough for the UTF-16 of `size` bytes of UTF-8 and what is carried
// and waiting: two bytes for each byte, and the mark.
constexpr std::size_t utf16_capacity_of_utf8(std::size_t size, std::size_t waiting)
{
    return 2 * (size + 4 + waiting) + 2;
}

// Encodes a block into `out` (utf16_capacity_of_utf8(size,
// encoder.waiting_highs.size()) bytes): how many bytes it wrote. `end`: the
// text ends with it (what waits goes out).
std::size_t encode_utf16(utf16_encoder& encoder, const unsigned char* data, std::size_t size, bool end,
                         unsigned char* out, vector_level level);

// A whole UTF-8 text as UTF-16 in `order`, with its mark.
std::string utf16_text_of(std::string_view utf8, byte_order order);

}  // namespace kodrix
