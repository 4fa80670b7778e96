// The filter's output buffer: bytes collected between two writes to the sink.
#include "recode/filter_output.hpp"

namespace kodrix {

void put_many(filter_output& out, unsigned char byte, std::int64_t count)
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
