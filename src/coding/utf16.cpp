// UTF-16 read as UTF-8 and UTF-8 written as UTF-16, a block at a time; what is no text passes and comes back.
#include "coding/utf16.hpp"

#include "coding/coding_characters.hpp"
#include "coding/utf16_runs.hpp"
#include "coding/utf8_lead.hpp"

#include <algorithm>
#include <iterator>

namespace kodrix {

namespace {

constexpr char32_t byte_order_mark = 0xFEFF;
constexpr char32_t swapped_mark = 0xFFFE;
// A byte of no UTF-8 sequence, written as UTF-16: U+DC80-U+DCFF for 80-FF.
constexpr char32_t escape_base = 0xDC00;

bool is_high_surrogate(char32_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low_surrogate(char32_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

bool is_escape(char32_t unit)
{
    return unit >= 0xDC80 && unit <= 0xDCFF;
}

// UTF-8 of a code point, surrogates too (their three-byte form).
unsigned char* put_utf8(unsigned char* out, char32_t c)
{
    const utf8_sequence sequence = utf8_of(c);
    return std::copy_n(sequence.bytes.begin(), sequence.length, out);
}

// A surrogate with no partner, read.
unsigned char* put_lone_surrogate(utf16_decoder& decoder, unsigned char* out, char32_t unit)
{
    ++decoder.tally.lone_surrogates;
    if (is_escape(unit)) {
        *out++ = static_cast<unsigned char>(unit - escape_base);
        return out;
    }
    return put_utf8(out, unit);
}

unsigned char* decode_unit(utf16_decoder& decoder, unsigned char* out, char16_t unit)
{
    if (decoder.at_start) {
        decoder.at_start = false;
        if (unit == byte_order_mark || unit == swapped_mark) {
            decoder.marked = true;
            if (unit == swapped_mark) {
                decoder.order =
                    decoder.order == byte_order::little_endian ? byte_order::big_endian : byte_order::little_endian;
            }
            return out;
        }
    }
    if (decoder.has_high) {
        decoder.has_high = false;
        if (is_low_surrogate(unit)) {
            const char32_t c = 0x10000 + ((static_cast<char32_t>(decoder.high) - 0xD800) << 10) +
                               (static_cast<char32_t>(unit) - 0xDC00);
            return put_utf8(out, c);
        }
        out = put_lone_surrogate(decoder, out, decoder.high);
    }
    if (is_high_surrogate(unit)) {
        decoder.has_high = true;
        decoder.high = unit;
        return out;
    }
    if (is_low_surrogate(unit)) {
        return put_lone_surrogate(decoder, out, unit);
    }
    return put_utf8(out, unit);
}

}  // namespace

std::size_t decode_utf16(utf16_decoder& decoder, const unsigned char* data, std::size_t size, bool end,
                         unsigned char* out, vector_level level)
{
    unsigned char* o = out;
    std::size_t i = 0;
    if (decoder.has_odd && size > 0) {
        const unsigned char pair[2] = {decoder.odd, data[0]};
        decoder.has_odd = false;
        o = decode_unit(decoder, o, utf16_unit_at(pair, decoder.order));
        i = 1;
    }
    while (i + 2 <= size) {
        // The common units many at a time, once nothing is carried; each
        // other one (and what follows it while the state is not plain) alone.
        if (!decoder.at_start && !decoder.has_high) {
            i = static_cast<std::size_t>(decode_utf16_run(data + i, data + size, decoder.order, o, level) - data);
            if (i + 2 > size) {
                break;
            }
        }
        do {
            o = decode_unit(decoder, o, utf16_unit_at(data + i, decoder.order));
            i += 2;
        } while (i + 2 <= size && (decoder.has_high || utf16_unit_at(data + i, decoder.order) >= 0x800));
    }
    if (i < size) {
        decoder.has_odd = true;
        decoder.odd = data[i];
    }
    if (end) {
        if (decoder.has_high) {
            decoder.has_high = false;
            o = put_lone_surrogate(decoder, o, decoder.high);
        }
        if (decoder.has_odd) {
            decoder.has_odd = decoder.keep_odd_byte;
            ++decoder.tally.odd_bytes;
            if (!decoder.keep_odd_byte) {
                *o++ = decoder.odd;
            }
        }
    }
    return static_cast<std::size_t>(o - out);
}

namespace {

// What one step of UTF-8 reading found at a place.
struct utf8_item {
    enum class kind { character, invalid_byte, surrogate_form, unfinished };
    kind what = kind::invalid_byte;
    char32_t value = 0;
    std::size_t length = 1;
};

// The item at bytes[0], of `available` bytes (at least 1). A sequence cut
// by the end of what is available is unfinished where it is valid so far.
utf8_item read_item(const unsigned char* bytes, std::size_t available)
{
    const unsigned char lead = bytes[0];
    if (lead < 0x80) {
        return {utf8_item::kind::character, lead, 1};
    }
    // The three-byte form of a surrogate: ED A0-BF 80-BF.
    const bool surrogate_lead = lead == 0xED && (available < 2 || bytes[1] >= 0xA0);
    const utf8_lead shape = surrogate_lead ? utf8_lead{3, 0xA0, 0xBF, 0x0D} : classify_utf8_lead(lead);
    if (shape.length == 0) {
        return {};
    }
    char32_t c = shape.bits;
    for (std::size_t k = 1; k < shape.length; ++k) {
        if (k >= available) {
            return {utf8_item::kind::unfinished, 0, k};
        }
        const unsigned char next = bytes[k];
        const unsigned char lowest = k == 1 ? shape.lowest : 0x80;
        const unsigned char highest = k == 1 ? shape.highest : 0xBF;
        if (next < lowest || next > highest) {
            return {};
        }
        c = (c << 6) | (next & 0x3F);
    }
    return {surrogate_lead ? utf8_item::kind::surrogate_form : utf8_item::kind::character, c, shape.length};
}

struct encoding {
    utf16_encoder& encoder;
    unsigned char* out;
};

void put_escaped_bytes(encoding& e, const unsigned char* bytes, std::size_t size)
{
    for (std::size_t k = 0; k < size; ++k) {
        ++e.encoder.tally.invalid_bytes;
        e.out = put_utf16_unit(e.out, escape_base + bytes[k], e.encoder.order);
    }
}

// The high surrogates waiting go out: as bytes where the next unit is a low
// surrogate (they would pair with it), else alone.
void release_waiting(encoding& e, bool low_follows)
{
    std::string& waiting = e.encoder.waiting_highs;
    for (std::size_t at = 0; at < waiting.size(); at += 3) {
        const auto* form = reinterpret_cast<const unsigned char*>(waiting.data() + at);
        if (low_follows) {
            put_escaped_bytes(e, form, 3);
        } else {
            ++e.encoder.tally.lone_surrogates;
            const char32_t unit = 0xD000u | ((form[1] & 0x3Fu) << 6) | (form[2] & 0x3Fu);
            e.out = put_utf16_unit(e.out, unit, e.encoder.order);
        }
    }
    waiting.clear();
}

void put_one_unit(encoding& e, char32_t unit)
{
    if (!e.encoder.waiting_highs.empty()) {
        release_waiting(e, is_low_surrogate(unit));
    }
    e.out = put_utf16_unit(e.out, unit, e.encoder.order);
}

void encode_item(encoding& e, const utf8_item& item, const unsigned char* bytes)
{
    switch (item.what) {
    case utf8_item::kind::character:
        if (e.encoder.at_start) {
            e.encoder.at_start = false;
            if (item.value == byte_order_mark && e.encoder.write_mark) {
                return;  // the mark already went out, as UTF-16's
            }
        }
        if (item.value >= 0x10000) {
            put_one_unit(e, 0xD800 + ((item.value - 0x10000) >> 10));
            e.out = put_utf16_unit(e.out, 0xDC00 + ((item.value - 0x10000) & 0x3FF), e.encoder.order);
        } else {
            put_one_unit(e, item.value);
        }
        return;
    case utf8_item::kind::surrogate_form:
        e.encoder.at_start = false;
        if (is_high_surrogate(item.value)) {
            e.encoder.waiting_highs.append(reinterpret_cast<const char*>(bytes), 3);
        } else if (is_escape(item.value)) {
            if (!e.encoder.waiting_highs.empty()) {
                release_waiting(e, true);
            }
            put_escaped_bytes(e, bytes, 3);
        } else {
            ++e.encoder.tally.lone_surrogates;
            put_one_unit(e, item.value);
        }
        return;
    case utf8_item::kind::invalid_byte:
    case utf8_item::kind::unfinished:
        e.encoder.at_start = false;
        if (!e.encoder.waiting_highs.empty()) {
            release_waiting(e, true);
        }
        put_escaped_bytes(e, bytes, 1);
        return;
    }
}

}  // namespace

std::size_t encode_utf16(utf16_encoder& encoder, const unsigned char* data, std::size_t size, bool end,
                         unsigned char* out, vector_level level)
{
    encoding e{encoder, out};
    if (encoder.write_mark && !encoder.mark_written && (size > 0 || (end && encoder.mark_even_if_empty))) {
        const unsigned char* mark = encoder.order == byte_order::little_endian ? little_endian_mark : big_endian_mark;
        *e.out++ = mark[0];
        *e.out++ = mark[1];
        encoder.mark_written = true;
    }
    std::size_t i = 0;
    if (encoder.held > 0) {
        // A sequence cut by the block before, finished with this block's
        // first bytes: the items that begin among the carried bytes are read
        // from the two joined.
        const std::size_t held = encoder.held;
        unsigned char joined[8];
        std::size_t have = 0;
        for (std::size_t k = 0; k < held; ++k) {
            joined[have++] = encoder.carry[k];
        }
        for (std::size_t k = 0; k < 4 && k < size; ++k) {
            joined[have++] = data[k];
        }
        encoder.held = 0;
        std::size_t p = 0;
        while (p < held) {
            const utf8_item item = read_item(joined + p, have - p);
            if (item.what == utf8_item::kind::unfinished && !end) {
                // Still cut: the block was too short to finish it, and all of it is carried.
                encoder.held = std::min(have - p, std::size(encoder.carry));
                for (std::size_t k = 0; k < encoder.held; ++k) {
                    encoder.carry[k] = joined[p + k];
                }
                return static_cast<std::size_t>(e.out - out);
            }
            encode_item(e, item, joined + p);
            p += item.what == utf8_item::kind::unfinished ? 1 : item.length;
        }
        i = p - held;
    }
    while (i < size) {
        if (!encoder.at_start && encoder.waiting_highs.empty()) {
            i = static_cast<std::size_t>(encode_utf16_run(data + i, data + size, encoder.order, e.out, level) - data);
            if (i >= size) {
                break;
            }
        }
        const utf8_item item = read_item(data + i, size - i);
        if (item.what == utf8_item::kind::unfinished && !end) {
            // Fewer bytes than the lead announces: at most three.
            encoder.held = std::min(size - i, std::size(encoder.carry));
            for (std::size_t k = 0; k < encoder.held; ++k) {
                encoder.carry[k] = data[i + k];
            }
            break;
        }
        encode_item(e, item, data + i);
        i += item.what == utf8_item::kind::unfinished ? 1 : item.length;
    }
    if (end && !encoder.waiting_highs.empty()) {
        release_waiting(e, false);
    }
    return static_cast<std::size_t>(e.out - out);
}

std::string utf16_text_of(std::string_view utf8, byte_order order)
{
    utf16_encoder encoder;
    encoder.order = order;
    std::string out(utf16_capacity_of_utf8(utf8.size(), 0), '\0');
    const std::size_t size = encode_utf16(encoder, reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size(),
                                          true, reinterpret_cast<unsigned char*>(out.data()), vector_level::portable);
    out.resize(size);
    return out;
}

}  // namespace kodrix
