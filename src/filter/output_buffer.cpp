// The filter's output buffer: bytes collected between two writes to the sink.
#include "filter/output_buffer.hpp"

namespace kodrix {

void put_long_run(output_buffer& out, const unsigned char* data, std::size_t size)
{
    if (size > out.capacity - out.used) {
        flush_output(out);
    }
    if (out.behind == nullptr && out.place == nullptr && out.used == 0 && size >= out.capacity / 4) {
        // Straight to the sink instead of through the buffer.
        if (!out.failed) {
            out.failed = !out.sink.write(out.sink.context, data, size);
            out.given += size;
        }
        return;
    }
    // The writer thread writes only its own buffers, and a converter that
    // writes at places only its own: a run is copied into them, a buffer at
    // a time.
    while (size > 0 && !out.failed) {
        const std::size_t chunk = std::min(size, out.capacity - out.used);
        std::memcpy(out.buffer + out.used, data, chunk);
        out.used += chunk;
        data += chunk;
        size -= chunk;
        if (size > 0) {
            flush_output(out);
        }
    }
}

void put_many(output_buffer& out, unsigned char byte, std::int64_t count)
{
    while (count > 0 && !out.failed) {
        if (out.used == out.capacity) {
            flush_output(out);
        }
        const std::size_t room = out.capacity - out.used;
        const std::size_t chunk =
            static_cast<std::size_t>(std::min<std::int64_t>(count, static_cast<std::int64_t>(room)));
        std::memset(out.buffer + out.used, byte, chunk);
        out.used += chunk;
        count -= static_cast<std::int64_t>(chunk);
    }
}

}  // namespace kodrix
