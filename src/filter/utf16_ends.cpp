// A byte source that reads UTF-16 as UTF-8 and a byte sink that writes UTF-8 as UTF-16, around any other.
#include "filter/utf16_ends.hpp"

#include <algorithm>
#include <cstdint>

namespace kodrix {

namespace {

// What one read of the inner source takes where the caller's room is small
// (the UTF-8 waits for the next reads).
constexpr std::size_t utf16_read_size = 64 * 1024;

std::int64_t hand_out_decoded(utf16_reading& r, unsigned char* data, std::size_t capacity)
{
    const std::size_t size = std::min(capacity, r.decoded.size() - r.decoded_at);
    std::copy_n(r.decoded.data() + r.decoded_at, size, data);
    r.decoded_at += size;
    return static_cast<std::int64_t>(size);
}

// The largest read whose UTF-8 surely fits `capacity`, or 0: a block of the
// threaded flows is filled about as a read of the file itself fills it.
std::size_t read_size_for(std::size_t capacity)
{
    std::size_t size = capacity / 3 * 2;
    while (size > 0 && utf8_capacity_of_utf16(size) > capacity) {
        size -= std::min<std::size_t>(size, 8);
    }
    return size;
}

std::int64_t read_utf16(void* context, unsigned char* data, std::size_t capacity)
{
    auto& r = *static_cast<utf16_reading*>(context);
    if (r.decoded_at < r.decoded.size()) {
        return hand_out_decoded(r, data, capacity);
    }
    // A read of the caller's size goes straight into its buffer; a smaller
    // one through the pending bytes, so that a read of one byte still moves.
    const std::size_t direct = read_size_for(capacity);
    const std::size_t size = direct >= 64 ? direct : utf16_read_size;
    r.raw.resize(size);
    for (;;) {
        if (r.ended) {
            return 0;
        }
        const std::int64_t got = r.inner.read(r.inner.context, r.raw.data(), size);
        if (got < 0) {
            return got;
        }
        r.ended = got == 0;
        const auto taken = static_cast<std::size_t>(got);
        if (direct >= 64) {
            const std::size_t made = decode_utf16(r.decoder, r.raw.data(), taken, r.ended, data, r.level);
            if (made > 0) {
                return static_cast<std::int64_t>(made);
            }
            continue;
        }
        r.decoded.resize(utf8_capacity_of_utf16(taken));
        r.decoded.resize(decode_utf16(r.decoder, r.raw.data(), taken, r.ended, r.decoded.data(), r.level));
        r.decoded_at = 0;
        if (!r.decoded.empty()) {
            return hand_out_decoded(r, data, capacity);
        }
    }
}

// The decoder has read the input's start by the time its text comes here.
void follow_input_mark(utf16_writing& w)
{
    if (w.mark_of == nullptr || w.encoder.mark_written) {
        return;
    }
    w.encoder.mark_even_if_empty = w.mark_of->marked;
    if (w.carry_mark) {
        w.encoder.write_mark = w.mark_of->marked;
    }
}

// A large write goes out in pieces of this much UTF-8 (their UTF-16 twice
// that), so that the encoded bytes take little memory.
constexpr std::size_t utf16_write_piece = 256 * 1024;

bool write_piece(utf16_writing& w, const unsigned char* data, std::size_t size, bool end)
{
    w.encoded.resize(utf16_capacity_of_utf8(size, w.encoder.waiting_highs.size()));
    const std::size_t made = encode_utf16(w.encoder, data, size, end, w.encoded.data(), w.level);
    return made == 0 || w.inner.write(w.inner.context, w.encoded.data(), made);
}

bool write_encoded(utf16_writing& w, const unsigned char* data, std::size_t size, bool end)
{
    follow_input_mark(w);
    std::size_t at = 0;
    while (size - at > utf16_write_piece) {
        if (!write_piece(w, data + at, utf16_write_piece, false)) {
            return false;
        }
        at += utf16_write_piece;
    }
    return write_piece(w, data + at, size - at, end);
}

bool write_utf16(void* context, const unsigned char* data, std::size_t size)
{
    return write_encoded(*static_cast<utf16_writing*>(context), data, size, false);
}

}  // namespace

byte_source source_of(utf16_reading& reading)
{
    return {&reading, read_utf16};
}

byte_sink sink_of(utf16_writing& writing)
{
    return {&writing, write_utf16};
}

bool finish_utf16_writing(utf16_writing& writing)
{
    if (!write_encoded(writing, nullptr, 0, true)) {
        return false;
    }
    const utf16_decoder* input = writing.mark_of;
    return input == nullptr || !input->keep_odd_byte || !input->has_odd ||
           writing.inner.write(writing.inner.context, &input->odd, 1);
}

void wrap_utf16_ends(utf16_stream& utf16, const recoding& recoding, byte_source& source, byte_sink& sink,
                     vector_level level)
{
    if (recoding.utf16_input) {
        utf16.reading.inner = source;
        utf16.reading.decoder.order = *recoding.utf16_input;
        utf16.reading.level = level;
        source = source_of(utf16.reading);
    }
    if (recoding.utf16_output) {
        utf16.writing.inner = sink;
        utf16.writing.encoder.order = *recoding.utf16_output;
        utf16.writing.mark_of = recoding.utf16_input ? &utf16.reading.decoder : nullptr;
        utf16.reading.decoder.keep_odd_byte = recoding.utf16_input.has_value();
        utf16.writing.carry_mark = utf16.carry_mark;
        utf16.writing.level = level;
        sink = sink_of(utf16.writing);
    }
}

filter_outcome unwrap_utf16_ends(utf16_stream& utf16, const recoding& recoding, filter_outcome outcome)
{
    if (outcome == filter_outcome::completed && recoding.utf16_output && !finish_utf16_writing(utf16.writing)) {
        outcome = filter_outcome::write_failed;
    }
    utf16.order_read = utf16.reading.decoder.order;
    utf16.marked = utf16.reading.decoder.marked;
    utf16.tally = utf16.reading.decoder.tally;
    add_utf16_tally(utf16.tally, utf16.writing.encoder.tally);
    return outcome;
}

}  // namespace kodrix
