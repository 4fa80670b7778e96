// Where converted bytes come from and go to, whatever lies behind them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kodrix {

// read returns the count of bytes it put into `data` (at most `capacity`), 0 at
// the end, -1 on an error; write returns false on an error.
struct byte_source {
    void* context;
    std::int64_t (*read)(void* context, unsigned char* data, std::size_t capacity);
};

struct byte_sink {
    void* context;
    bool (*write)(void* context, const unsigned char* data, std::size_t size);
};

}  // namespace kodrix
