// The two ends of a conversion's stream: the byte source over its input and the byte sink over its output.
#pragma once

#include "base/byte_stream.hpp"
#include "base/system.hpp"
#include "filter/filter_stream.hpp"
#include "filter/stream_plan.hpp"
#include "filter/utf16_ends.hpp"
#include "main/file_access.hpp"

#include <mutex>
#include <optional>

namespace kodrix {

// Where the converted text goes. In place it is a private file that takes
// its target's name only once it is complete and on the disk.
enum class output_kind {
    standard_output,
    named_file,
    replacing_input,  // -f with an input name: the private file takes the input's name
    temporary_name,   // -f on the standard input: the private file becomes "_kodrix_.tmp"
};

// What the ends are built over: the input, whose start may have been read
// already, and the opened output.
struct stream_ends_request {
    input_source* input = nullptr;
    file_identity input_identity;
    bool input_named = false;  // a file kodrix opened itself, and may read at places
    run_stream output{standard_output_descriptor, false};
    output_kind kind = output_kind::standard_output;
    int processors = 1;
    // The UTF-16 output begins with a mark where the input did, rather than
    // always (where the text is not empty, or the input held a mark alone).
    bool carry_mark = false;
};

// The source, the sink and the flow between them, with what they hold while
// the stream runs: the output's space set aside, the locks of the threads
// that read and write at places, the signals trimming a named output.
struct stream_ends {
    input_source* input = nullptr;
    reserving_output writes;
    std::mutex placing_reads;
    std::mutex placing_writes;
    bool trimming = false;
    utf16_stream utf16;  // what the filter needs for UTF-16 at these ends
    byte_source source;
    byte_sink sink;
    stream_flow flow;
};

// Builds both ends in place (their locks do not move).
void set_up_stream_ends(stream_ends& ends, const stream_ends_request& request);

// Once the stream has run: after a failed write at places the output is cut
// where that write stopped, space set aside past the end goes back, and the
// signals no longer trim the output. The outcome, as it stands.
filter_outcome take_down_stream_ends(stream_ends& ends, filter_outcome outcome);

}  // namespace kodrix
