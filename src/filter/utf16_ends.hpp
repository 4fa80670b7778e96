// A byte source that reads UTF-16 as UTF-8 and a byte sink that writes UTF-8 as UTF-16, around any other.
#pragma once

#include "base/byte_stream.hpp"
#include "base/vector_level.hpp"
#include "coding/utf16.hpp"

#include <cstddef>
#include <vector>

namespace kodrix {

// Over the source `inner`: each read gives the UTF-8 of what one read of
// `inner` brought, and at least a byte until the end; what does not fit
// waits for the next read. It has no reads at places.
struct utf16_reading {
    byte_source inner{};
    utf16_decoder decoder{};
    vector_level level = vector_level::portable;
    std::vector<unsigned char> raw{};
    std::vector<unsigned char> decoded{};  // what did not fit the last read
    std::size_t decoded_at = 0;
    bool ended = false;
};

byte_source source_of(utf16_reading& reading);

// Over the sink `inner`: each write goes out as UTF-16 at once, but for a
// UTF-8 sequence cut by its end, which waits for the next write. It has no
// writes at places. The text ends with finish_utf16_writing.
struct utf16_writing {
    byte_sink inner{};
    utf16_encoder encoder{};
    // The decoder of the input, where it is UTF-16: a mark it read gives a
    // mark also to an output with no text; with `carry_mark`, only a mark
    // it read gives the output one.
    const utf16_decoder* mark_of = nullptr;
    bool carry_mark = false;
    vector_level level = vector_level::portable;
    std::vector<unsigned char> encoded{};
};

byte_sink sink_of(utf16_writing& writing);

// What waits goes out, the mark of an empty text where it is wanted, and a
// last odd byte of the input that its decoder kept: whether `inner` took it.
bool finish_utf16_writing(utf16_writing& writing);

}  // namespace kodrix
