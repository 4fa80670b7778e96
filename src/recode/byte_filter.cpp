#include "recode/byte_filter.hpp"

#include "recode/recode_bytes.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <memory>
#include <new>

namespace kodrix {

namespace {

constexpr unsigned char blank = 0x20;
constexpr unsigned char tab = 0x09;
constexpr unsigned char carriage_return = 0x0D;
constexpr unsigned char line_feed = 0x0A;

void put_byte(filter_output& out, unsigned char byte)
{
    if (out.used == out.capacity) {
        flush_output(out);
    }
    out.buffer[out.used++] = byte;
}

void put_bytes(filter_output& out, const unsigned char* data, std::size_t size)
{
    if (size > out.capacity - out.used) {
        flush_output(out);
    }
    // A long run goes straight to the sink instead of through the buffer.
    if (out.used == 0 && size >= out.capacity / 4) {
        if (!out.failed) {
            out.failed = !out.sink.write(out.sink.context, data, size);
        }
        return;
    }
    std::memcpy(out.buffer + out.used, data, size);
    out.used += size;
}

// Streams `count` copies of `byte` through the buffer, so that a huge tab
// width costs no memory.
void put_many(filter_output& out, unsigned char byte, std::int64_t count)
{
    while (count > 0 && !out.failed) {
        if (out.used == out.capacity) {
            flush_output(out);
        }
        const std::size_t room = out.capacity - out.used;
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::int64_t>(count, static_cast<std::int64_t>(room)));
        std::memset(out.buffer + out.used, byte, chunk);
        out.used += chunk;
        count -= static_cast<std::int64_t>(chunk);
    }
}

inline void put_repeated(filter_output& out, unsigned char byte, std::int64_t count)
{
    // A few bytes, the usual case in indentation: store eight, keep `count`.
    if (count <= 8 && out.capacity - out.used >= 8) {
        std::memset(out.buffer + out.used, byte, 8);
        out.used += static_cast<std::size_t>(count);
        return;
    }
    put_many(out, byte, count);
}

void put_line_end(const filter_settings& settings, filter_output& out)
{
    if (settings.eol_mode == 2) {
        put_byte(out, carriage_return);
    }
    put_byte(out, line_feed);
}

void release_held_blanks(filter_state& state, filter_output& out)
{
    put_repeated(out, blank, state.blank_count);
    state.blank_count = 0;
}

// The end of the run of `byte` that starts at p (p itself holds `byte`).
const unsigned char* end_of_run(const unsigned char* p, const unsigned char* end, unsigned char byte)
{
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi8(static_cast<char>(byte));
    while (end - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted))) & 0xFFFFu;
        if (other != 0) {
            return p + std::countr_zero(other);
        }
        p += 16;
    }
#endif
    while (p < end && *p == byte) {
        ++p;
    }
    return p;
}

// How many groups of `width` blanks a count of blanks makes, for the small
// counts of ordinary indentation: a table lookup instead of a division.
struct group_table {
    static constexpr std::int64_t size = 64;
    std::array<std::uint8_t, size> groups{};
    std::int64_t width = 0;

    explicit group_table(std::int64_t group_width) : width(group_width)
    {
        for (std::int64_t blanks = 0; blanks < size && width > 0; ++blanks) {
            groups[static_cast<std::size_t>(blanks)] = static_cast<std::uint8_t>(blanks / width);
        }
    }

    // Adds `run` blanks to the held ones; returns how many groups they
    // complete and leaves the rest held.
    std::int64_t complete_groups(std::int64_t& held, std::int64_t run) const
    {
        const std::int64_t blanks = held + run;
        const std::int64_t complete =
            blanks < size ? groups[static_cast<std::size_t>(blanks)] : blanks / width;
        held = blanks - complete * width;
        return complete;
    }
};

bool tab_conversion_active(const filter_settings& settings)
{
    return settings.tab_mode != 0 && settings.tab_width > 0;
}

// Leading whitespace under an active tab conversion, until the first byte
// that ends it. Returns where the text of the line begins.
//   -t: a blank is held back; the last blank of a group is written as one TAB.
//       A TAB is written at once and leaves the count alone. Held blanks are
//       written as blanks before the byte that ends the whitespace or the line.
//   -b: each TAB is written as tab_width blanks; blanks pass.
// A CR removed by -d or -u leaves the whitespace open; an LF ends the line and
// starts the next one's whitespace. A run of equal blanks or tabs is taken at
// once: within it only TABs (or only blanks) are written, so the output is
// the same as byte by byte.
const unsigned char* filter_leading(filter_state& state, const filter_settings& settings, const group_table& groups,
                                    const unsigned char* p, const unsigned char* end, filter_output& out)
{
    while (p < end) {
        const unsigned char byte = *p;
        if (byte == blank || byte == tab) {
            const unsigned char* const run_end = end_of_run(p, end, byte);
            const std::int64_t run = run_end - p;
            if (byte == blank && settings.tab_mode == 1) {
                put_repeated(out, tab, groups.complete_groups(state.blank_count, run));
            } else if (byte == tab && settings.tab_mode == 2) {
                put_repeated(out, blank, run * settings.tab_width);
            } else {
                put_bytes(out, p, static_cast<std::size_t>(run));
            }
            p = run_end;
            continue;
        }
        ++p;
        if (byte == carriage_return && settings.eol_mode != 0) {
            // removed; the line state stays as it is
        } else if (byte == line_feed) {
            release_held_blanks(state, out);
            put_line_end(settings, out);
        } else {
            release_held_blanks(state, out);
            put_byte(out, byte);
            state.at_line_start = false;
            return p;
        }
    }
    return p;
}

// Finds, in the text of a line, the next byte that is not copied as it is: a
// CR that -d or -u removes, and an LF that -d expands or that starts the
// leading whitespace of the next line. Each kind is searched with memchr and
// its position remembered, so no byte is scanned twice for the same kind.
struct special_finder {
    const unsigned char* end;
    bool wants_cr;
    bool wants_lf;
    const unsigned char* next_cr = nullptr;
    const unsigned char* next_lf = nullptr;

    static const unsigned char* search(const unsigned char* from, const unsigned char* end, unsigned char byte)
    {
        const void* found = std::memchr(from, byte, static_cast<std::size_t>(end - from));
        return found != nullptr ? static_cast<const unsigned char*>(found) : end;
    }

    const unsigned char* next(const unsigned char* from)
    {
        const unsigned char* nearest = end;
        if (wants_cr) {
            if (next_cr == nullptr || next_cr < from) {
                next_cr = search(from, end, carriage_return);
            }
            nearest = next_cr;
        }
        if (wants_lf) {
            if (next_lf == nullptr || next_lf < from) {
                next_lf = search(from, end, line_feed);
            }
            nearest = std::min(nearest, next_lf);
        }
        return nearest;
    }
};

#if defined(__SSE2__)

// Copies the text of a line up to the next LF or CR (or the end), sixteen
// bytes at a time: each group is stored whole into the buffer and only as much
// of it is kept as precedes the first special byte. Returns where it stopped.
const unsigned char* copy_to_line_end(const unsigned char* p, const unsigned char* end, unsigned char first,
                                      unsigned char second, filter_output& out)
{
    const __m128i first_byte = _mm_set1_epi8(static_cast<char>(first));
    const __m128i second_byte = _mm_set1_epi8(static_cast<char>(second));
    while (end - p >= 16) {
        if (out.capacity - out.used < 16) {
            flush_output(out);
        }
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out.buffer + out.used), bytes);
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(bytes, first_byte), _mm_cmpeq_epi8(bytes, second_byte))));
        if (mask != 0) {
            const int kept = std::countr_zero(mask);
            out.used += static_cast<std::size_t>(kept);
            return p + kept;
        }
        out.used += 16;
        p += 16;
    }
    while (p < end && *p != first && *p != second) {
        put_byte(out, *p++);
    }
    return p;
}

#endif

}  // namespace

void flush_output(filter_output& out)
{
    if (out.used > 0 && !out.failed) {
        out.failed = !out.sink.write(out.sink.context, out.buffer, out.used);
    }
    out.used = 0;
}

void filter_block(filter_state& state, const filter_settings& settings, const unsigned char* data,
                  std::size_t size, filter_output& out)
{
    const bool tabs = tab_conversion_active(settings);
    const unsigned char* const end = data + size;
    special_finder finder{end, settings.eol_mode != 0, settings.eol_mode == 2 || tabs};
    const group_table groups(settings.tab_mode == 1 ? settings.tab_width : 0);
    const unsigned char* p = data;
    while (p < end) {
        if (tabs && state.at_line_start) {
            p = filter_leading(state, settings, groups, p, end, out);
            continue;
        }
        const unsigned char* special = nullptr;
#if defined(__SSE2__)
        // Where every line has a byte to act on, one scan copies and searches;
        // where only a rare CR matters, memchr finds it and runs go out whole.
        if (finder.wants_lf) {
            special = copy_to_line_end(p, end, line_feed, finder.wants_cr ? carriage_return : line_feed, out);
        } else
#endif
        {
            special = finder.next(p);
            put_bytes(out, p, static_cast<std::size_t>(special - p));
        }
        if (special == end) {
            break;
        }
        if (*special == line_feed) {
            put_line_end(settings, out);
            state.at_line_start = true;
        }
        // A CR found here is one that -d or -u removes.
        p = special + 1;
    }
}

void filter_finish(filter_state& state, filter_output& out)
{
    release_held_blanks(state, out);
}

namespace {

// The kernel copies to and from page-aligned buffers several times faster than
// to a buffer that malloc has put 16 bytes past a page boundary.
struct aligned_block_deleter {
    void operator()(unsigned char* block) const { ::operator delete[](block, std::align_val_t{4096}); }
};
using aligned_block = std::unique_ptr<unsigned char[], aligned_block_deleter>;

aligned_block allocate_aligned_block(std::size_t size)
{
    return aligned_block(static_cast<unsigned char*>(::operator new[](size, std::align_val_t{4096})));
}

// -d at most doubles a block (every byte an LF), so one converted block fits
// in one write; only -b's blanks and held-back blanks can need more writes.
constexpr std::size_t output_capacity = 2 * filter_block_size;

}  // namespace

filter_outcome filter_stream(const byte_source& source, const byte_sink& sink, const byte_table& table,
                             const filter_settings& settings)
{
    const aligned_block input_block = allocate_aligned_block(filter_block_size);
    const aligned_block output_block = allocate_aligned_block(output_capacity);
    unsigned char* const input = input_block.get();
    filter_output out{sink, output_block.get(), output_capacity};
    filter_state state;
    const bool recodes = !is_identity(table);

    for (;;) {
        const std::int64_t got = source.read(source.context, input, filter_block_size);
        if (got < 0) {
            return filter_outcome::read_failed;
        }
        if (got == 0) {
            break;
        }
        const std::size_t size = static_cast<std::size_t>(got);
        if (recodes) {
            recode_bytes(input, size, table);
        }
        filter_block(state, settings, input, size, out);
        flush_output(out);
        if (out.failed) {
            return filter_outcome::write_failed;
        }
    }
    filter_finish(state, out);
    flush_output(out);
    return out.failed ? filter_outcome::write_failed : filter_outcome::completed;
}

}  // namespace kodrix
