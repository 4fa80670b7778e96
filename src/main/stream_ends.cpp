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
    const file_identity output = identify_descriptor(request.output.descriptor);
    const bool standard = request.kind == output_kind::standard_output;
    const bool large = is_large_file(request.input_identity) && output.regular;
    writes.reserving = !standard && large;
    writes.planned = static_cast<std::int64_t>(request.input_identity.size);
    if (standard && large) {
        // Written from where it stands on, as a named output is from its
        // start: its own space set aside, and written at places.
        const std::int64_t start = start_of_writes_at_places(request.output.descriptor);
        if (start >= 0) {
            writes.reserving = true;
            writes.shared = true;
            writes.base = static_cast<std::uint64_t>(start);
            writes.kept_size = output.size;
            return;
        }
    }
    if (standard && output.regular) {
        writes.next_write_at = next_write_position(request.output.descriptor);
        writes.reserving_each_write = writes.next_write_at >= 0;
    }
}

}  // namespace

void set_up_stream_ends(stream_ends& ends, const stream_ends_request& request)
{
    ends.input = request.input;
    plan_writes(ends.writes, request);
    // A large input or output kodrix opened itself may be read or written at
    // places, by several threads at once.
    ends.writes.placing = ends.writes.reserving ? &ends.placing_writes : nullptr;
    ends.input->placing = request.input_named && is_large_file(request.input_identity) ? &ends.placing_reads : nullptr;
    ends.trimming = ends.writes.reserving && (request.kind == output_kind::named_file || ends.writes.shared);
    if (ends.writes.shared) {
        trim_shared_output_on_signals(ends.writes.stream.descriptor, ends.writes.kept_size);
    } else if (ends.trimming) {
        trim_output_on_signals(ends.writes.stream.descriptor);
    }
    ends.source = source_of(*ends.input);
    ends.sink = sink_of(ends.writes);
    ends.flow = flow_for_input(request.input_identity.regular, request.input_identity.size, request.processors,
                               ends.sink.write_at != nullptr, ends.source.read_at != nullptr);
    // Where the filter puts its UTF-16 adapters around these ends, they have
    // no reads or writes at places.
    ends.utf16.carry_mark = request.carry_mark;
    ends.utf16.wrapped_flow =
        flow_for_input(request.input_identity.regular, request.input_identity.size, request.processors, false, false);
}

filter_outcome take_down_stream_ends(stream_ends& ends, filter_outcome outcome)
{
    if (outcome == filter_outcome::write_failed) {
        (void)cut_after_failed_write(ends.writes);  // the failure itself is the caller's to report
    }
    release_reserved_space(ends.writes);
    finish_shared_output(ends.writes);
    if (ends.trimming) {
        trim_output_on_signals(-1);
        ends.trimming = false;
    }
    return outcome;
}

}  // namespace kodrix
