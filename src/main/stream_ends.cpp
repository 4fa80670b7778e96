// The two ends of a conversion's stream: the byte source over its input and the byte sink over its output.
#include "main/stream_ends.hpp"

#include "base/private_file.hpp"

#include <cstdint>

namespace kodrix {

namespace {

// Large enough for threads and for space set aside ahead of the writes.
bool is_large_file(const file_identity& input)
{
    return input.regular && input.size >= smallest_threaded_input;
}

// Space is set aside ahead only in a file that kodrix made or emptied
// itself, a named output or the private file, only for a large input (a
// short one would pay for the calls and gain nothing), and only up to the
// input's size: what the output of most jobs reaches, and never more than a
// -u or -t output needs. A standard output that is a regular file gets the
// space of each large write just before it.
void plan_writes(reserving_output& writes, const stream_ends_request& request)
{
    writes.stream = request.output;
    const bool regular_output = identify_descriptor(request.output.descriptor).regular;
    const bool standard = request.kind == output_kind::standard_output;
    writes.reserving = !standard && is_large_file(request.input_identity) && regular_output;
    writes.planned = static_cast<std::int64_t>(request.input_identity.size);
    if (standard && regular_output) {
        writes.next_write_at = next_write_position(request.output.descriptor);
        writes.reserving_each_write = writes.next_write_at >= 0;
    }
}

// The decoder around the source and the encoder around the sink, where
// either end is UTF-16: the flow between them sees UTF-8 only, in turn.
void wrap_utf16_ends(stream_ends& ends, const stream_ends_request& request)
{
    if (request.read_utf16) {
        ends.decoding = true;
        ends.reading.inner = ends.source;
        ends.reading.decoder.order = *request.read_utf16;
        ends.reading.level = request.level;
        ends.source = source_of(ends.reading);
    }
    if (request.write_utf16) {
        ends.encoding = true;
        ends.writing.inner = ends.sink;
        ends.writing.encoder.order = *request.write_utf16;
        ends.writing.mark_of = ends.decoding ? &ends.reading.decoder : nullptr;
        ends.reading.decoder.keep_odd_byte = ends.decoding;
        ends.writing.carry_mark = request.carry_mark;
        ends.writing.level = request.level;
        ends.sink = sink_of(ends.writing);
    }
}

utf16_tally sum(const utf16_tally& a, const utf16_tally& b)
{
    return {.lone_surrogates = a.lone_surrogates + b.lone_surrogates,
            .odd_bytes = a.odd_bytes + b.odd_bytes,
            .invalid_bytes = a.invalid_bytes + b.invalid_bytes};
}

}  // namespace

utf16_tally utf16_tally_of(const stream_ends& ends)
{
    return sum(ends.reading.decoder.tally, ends.writing.encoder.tally);
}

void set_up_stream_ends(stream_ends& ends, const stream_ends_request& request)
{
    ends.input = request.input;
    plan_writes(ends.writes, request);
    // A large input or output kodrix opened itself may be read or written at
    // places, by several threads at once.
    ends.writes.placing = ends.writes.reserving ? &ends.placing_writes : nullptr;
    ends.input->placing = request.input_named && is_large_file(request.input_identity) ? &ends.placing_reads : nullptr;
    ends.trimming = ends.writes.reserving && request.kind == output_kind::named_file;
    if (ends.trimming) {
        trim_output_on_signals(ends.writes.stream.descriptor);
    }
    ends.source = source_of(*ends.input);
    ends.sink = sink_of(ends.writes);
    wrap_utf16_ends(ends, request);
    ends.flow = flow_for_input(request.input_identity.regular, request.input_identity.size, request.processors,
                               ends.sink.write_at != nullptr, ends.source.read_at != nullptr);
}

filter_outcome take_down_stream_ends(stream_ends& ends, filter_outcome outcome)
{
    if (outcome == filter_outcome::completed && ends.encoding && !finish_utf16_writing(ends.writing)) {
        outcome = filter_outcome::write_failed;
    }
    if (outcome == filter_outcome::write_failed) {
        (void)cut_after_failed_write(ends.writes);  // the failure itself is the caller's to report
    }
    release_reserved_space(ends.writes);
    if (ends.trimming) {
        trim_output_on_signals(-1);
        ends.trimming = false;
    }
    return outcome;
}

}  // namespace kodrix
