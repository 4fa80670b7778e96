// Where converted bytes come from and go to, whatever lies behind them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kodrix {

// read returns the count of bytes it put into `data` (at most `capacity`), 0 at
// the end, -1 on an error; write returns false on an error. read_at, where
// the source has it, reads the same bytes from `offset` of the stream, from
// any thread, and leaves read's place alone.
struct byte_source {
    void* context;
    std::int64_t (*read)(void* context, unsigned char* data, std::size_t capacity);
    std::int64_t (*read_at)(void* context, unsigned char* data, std::size_t capacity, std::uint64_t offset) = nullptr;
};

// write_at, where the sink has it, puts bytes at `offset` from where the
// stream began, from any thread, for places that never overlap; a failed one
// may leave bytes written past it, which the sink's owner cuts away.
struct byte_sink {
    void* context;
    bool (*write)(void* context, const unsigned char* data, std::size_t size);
    bool (*write_at)(void* context, const unsigned char* data, std::size_t size, std::uint64_t offset) = nullptr;
};

}  // namespace kodrix
