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
// `used` at 0): a converter's, for the job `job`.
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
    std::uint64_t flushed = 0;  // the bytes it has given the sink itself
};

// Hands the collected bytes to the sink and empties the buffer.
inline void flush_output(output_buffer& out)
{
    if (out.place != nullptr) {
        out.place(out.place_context, out);
        return;
    }
    if (out.used > 0 && !out.failed) {
        if (out.behind != nullptr) {
            out.buffer = hand_over(*out.behind, out.buffer, out.used);
            out.failed = writing_failed(*out.behind);
        } else {
            out.failed = !out.sink.write(out.sink.context, out.buffer, out.used);
            out.flushed += out.used;
        }
    }
    out.used = 0;
}

// Hands the sink the collected bytes up to the last multiple of `bound` of
// all it has been given, and keeps the rest (fewer than `bound`) at the
// buffer's start for the next write.
inline void flush_to_bound(output_buffer& out, std::size_t bound)
{
    if (bound == 0 || out.place != nullptr || out.behind != nullptr) {
        flush_output(out);
        return;
    }
    const auto kept = static_cast<std::size_t>((out.flushed + out.used) % bound);
    if (kept >= out.used) {
        return;  // no bound reached yet
    }
    const std::size_t written = out.used - kept;
    out.used = written;
    flush_output(out);
    std::memmove(out.buffer, out.buffer + written, kept);
    out.used = kept;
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
