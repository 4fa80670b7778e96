// The filter's output buffer: bytes collected between two writes to the sink.
#pragma once

#include "base/byte_stream.hpp"
#include "base/stream_threads.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kodrix {

// Once a write has failed, every later byte is discarded and `failed` stays
// set, so nothing more reaches the sink. With `behind`, the buffer is one of
// the writer thread's, and a full one is handed over instead of written.
// With `place`, that function writes the collected bytes instead (and leaves
// `used` at 0): a converter's, for the job `job`. With a `write_bound`, a
// buffer that makes room gives away its bytes up to the output's last
// multiple of the bound, and keeps the rest (fewer) for the next time.
struct output_buffer {
    byte_sink sink;
    unsigned char* buffer;
    std::size_t capacity;
    std::size_t used = 0;
    bool failed = false;
    write_behind* behind = nullptr;
    std::uint64_t job = 0;
    void (*place)(void* context, struct output_buffer& out) = nullptr;
    void* place_context = nullptr;
    std::size_t write_bound = 0;
    std::uint64_t given = 0;  // the bytes it has written or handed over itself
};

// Writes, or hands to the writer thread, the first `size` collected bytes,
// and keeps the rest at the buffer's start (the one handed back).
inline void give_collected(output_buffer& out, std::size_t size)
{
    if (size > 0 && !out.failed) {
        if (out.behind != nullptr) {
            unsigned char* const full = out.buffer;
            out.buffer = hand_over(*out.behind, full, size);
            out.failed = writing_failed(*out.behind);
            // The writer thread only touches the bytes before `size` (the buffer
            // handed back may be the same one, written already).
            std::memmove(out.buffer, full + size, out.used - size);
        } else {
            out.failed = !out.sink.write(out.sink.context, out.buffer, size);
            std::memmove(out.buffer, out.buffer + size, out.used - size);
        }
        out.given += size;
    }
    out.used = out.failed ? 0 : out.used - size;
}

// Hands all the collected bytes to the sink and empties the buffer: at the
// end, or where a block's bytes must go out before the next read.
inline void finish_output(output_buffer& out)
{
    if (out.place != nullptr) {
        out.place(out.place_context, out);
        return;
    }
    give_collected(out, out.used);
}

// Makes room: the collected bytes go out up to the output's last bound,
// or all of them without one.
inline void flush_output(output_buffer& out)
{
    if (out.write_bound == 0 || out.place != nullptr) {
        finish_output(out);
        return;
    }
    const auto kept = static_cast<std::size_t>((out.given + out.used) % out.write_bound);
    if (kept < out.used) {
        give_collected(out, out.used - kept);
    }
}

inline void put_byte(output_buffer& out, unsigned char byte)
{
    if (out.used == out.capacity) {
        flush_output(out);
    }
    out.buffer[out.used++] = byte;
}

// A run that does not fit, or one long enough to go straight to the sink.
void put_long_run(output_buffer& out, const unsigned char* data, std::size_t size);

inline void put_bytes(output_buffer& out, const unsigned char* data, std::size_t size)
{
    if (size > out.capacity - out.used || (out.used == 0 && size >= out.capacity / 4)) {
        put_long_run(out, data, size);
        return;
    }
    std::memcpy(out.buffer + out.used, data, size);
    out.used += size;
}

// Streams `count` copies of `byte` through the buffer, so that a huge tab
// width costs no memory; stops as soon as the sink has failed.
void put_many(output_buffer& out, unsigned char byte, std::int64_t count);

inline void put_repeated(output_buffer& out, unsigned char byte, std::int64_t count)
{
    // A few bytes, the usual case in indentation: store 32, keep `count`.
    constexpr std::int64_t stored = 32;
    if (count <= stored && out.capacity - out.used >= stored) {
        std::memset(out.buffer + out.used, byte, stored);
        out.used += static_cast<std::size_t>(count);
        return;
    }
    put_many(out, byte, count);
}

}  // namespace kodrix
