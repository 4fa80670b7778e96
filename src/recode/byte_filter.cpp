#include "recode/byte_filter.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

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
void put_repeated(filter_output& out, unsigned char byte, std::int64_t count)
{
    while (count > 0) {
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

bool tab_conversion_active(const filter_settings& settings)
{
    return settings.tab_mode != 0 && settings.tab_width > 0;
}

// Leading whitespace under an active tab conversion, one byte at a time, until
// the first byte that ends it. Returns where the text of the line begins.
//   -t: a blank is held back; the last blank of a group is written as one TAB.
//       A TAB is written at once and leaves the count alone. Held blanks are
//       written as blanks before the byte that ends the whitespace or the line.
//   -b: each TAB is written as tab_width blanks; blanks pass.
// A CR removed by -d or -u leaves the whitespace open; an LF ends the line and
// starts the next one's whitespace.
const unsigned char* filter_leading(filter_state& state, const filter_settings& settings, const unsigned char* p,
                                    const unsigned char* end, filter_output& out)
{
    while (p < end) {
        const unsigned char byte = *p++;
        if (byte == blank) {
            if (settings.tab_mode == 1) {
                if (++state.blank_count == settings.tab_width) {
                    put_byte(out, tab);
                    state.blank_count = 0;
                }
            } else {
                put_byte(out, blank);
            }
        } else if (byte == tab) {
            if (settings.tab_mode == 2) {
                put_repeated(out, blank, settings.tab_width);
            } else {
                put_byte(out, tab);
            }
        } else if (byte == carriage_return && settings.eol_mode != 0) {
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
    const unsigned char* p = data;
    while (p < end) {
        if (tabs && state.at_line_start) {
            p = filter_leading(state, settings, p, end, out);
            continue;
        }
        const unsigned char* special = finder.next(p);
        put_bytes(out, p, static_cast<std::size_t>(special - p));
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

filter_outcome filter_stream(const byte_source& source, const byte_sink& sink, const byte_table& table,
                             const filter_settings& settings)
{
    std::vector<unsigned char> input(filter_block_size);
    std::vector<unsigned char> output(filter_block_size);
    filter_output out{sink, output.data(), output.size()};
    filter_state state;
    const bool recodes = !is_identity(table);

    for (;;) {
        const std::int64_t got = source.read(source.context, input.data(), input.size());
        if (got < 0) {
            return filter_outcome::read_failed;
        }
        if (got == 0) {
            break;
        }
        const std::size_t size = static_cast<std::size_t>(got);
        if (recodes) {
            for (std::size_t i = 0; i < size; ++i) {
                input[i] = table[input[i]];
            }
        }
        filter_block(state, settings, input.data(), size, out);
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
