// A byte source that reads UTF-16 as UTF-8 and a byte sink that writes UTF-8 as UTF-16, around any other.
#pragma once

#include "base/byte_stream.hpp"
#include "base/vector_level.hpp"
#include "coding/coding_stages.hpp"
#include "coding/utf16.hpp"
#include "filter/filter_stream.hpp"
#include "filter/stream_plan.hpp"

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

// UTF-16 at the stream's ends, as the recoding reads and writes it. Many
// converters that read at places decode and encode their own blocks; every
// other flow has the adapters above around the source and the sink, and
// runs as `wrapped_flow`, the flow for ends that have no reads or writes at
// places.
struct utf16_stream {
    // The output begins with a mark where the input did, rather than always
    // (where the text is not empty, or the input held a mark alone).
    bool carry_mark = false;
    stream_flow wrapped_flow{};
    utf16_reading reading{};
    utf16_writing writing{};
    // What the stream found: the input's order (its mark names it), whether
    // it began with a mark, and what UTF-8 or UTF-16 could not say.
    byte_order order_read = byte_order::little_endian;
    bool marked = false;
    utf16_tally tally{};
};

// The adapters around `source` and `sink`, for each end that is UTF-16.
void wrap_utf16_ends(utf16_stream& utf16, const recoding& recoding, byte_source& source, byte_sink& sink,
                     vector_level level);

// Once the wrapped stream has run: a UTF-16 output gets what waits (where
// the stream completed), and what the adapters found is noted. The
// outcome, with a last write that failed.
filter_outcome unwrap_utf16_ends(utf16_stream& utf16, const recoding& recoding, filter_outcome outcome);

}  // namespace kodrix
