// Where each step of the stream runs and which buffers it needs: decided once,
// before the first read, from the recoding, the settings and the flow.
#include "filter/stream_plan.hpp"

#include "filter/line_filter.hpp"

namespace kodrix {

namespace {

// -d at most doubles a block (every byte an LF), so one converted block fits
// in one write; only -b's blanks and held-back blanks can need more writes.
constexpr std::size_t in_turn_output = 2 * filter_block_size;

// With threads, larger blocks and buffers mean fewer hand-overs between the
// threads, and so fewer wake-ups, which cost most where the threads share
// few processors.
constexpr std::size_t threaded_block_size = 256 * 1024;
constexpr int threaded_blocks = 3;
constexpr std::size_t writer_buffer_size = 512 * 1024;
constexpr int writer_buffer_count = 2;

table_site table_site_for(const recoding& recoding, block_flow flow)
{
    if (has_stages(recoding) || is_identity(recoding.table)) {
        return table_site::none;
    }
    switch (flow) {
    case block_flow::in_turn:
        return table_site::converting_thread;
    case block_flow::threaded:
        return table_site::reader_thread;
    case block_flow::written_behind:
        return keeps_line_bytes(recoding.table) ? table_site::writer_thread : table_site::converting_thread;
    }
    return table_site::converting_thread;
}

}  // namespace

block_flow flow_for_input(bool regular_file, std::uint64_t size, int usable_processors)
{
    if (!regular_file || size < smallest_threaded_input) {
        return block_flow::in_turn;
    }
    return usable_processors > 2 ? block_flow::threaded : block_flow::written_behind;
}

stream_plan plan_stream(const recoding& recoding, const filter_settings& settings, block_flow flow)
{
    stream_plan plan;
    plan.reader_thread = flow == block_flow::threaded;
    plan.writer_thread = flow != block_flow::in_turn;
    plan.block_size = plan.writer_thread ? threaded_block_size : filter_block_size;
    plan.read_blocks = plan.reader_thread ? threaded_blocks : 0;
    plan.input_block = plan.reader_thread ? 0 : plan.block_size;
    if (has_stages(recoding)) {
        plan.stages = filter_changes_bytes(settings) ? stage_site::own_block : stage_site::output_buffer;
    }
    plan.staged_block = plan.stages == stage_site::own_block ? stage_output_capacity(plan.block_size) : 0;
    plan.table = table_site_for(recoding, flow);
    plan.output_buffer = plan.writer_thread ? 0 : in_turn_output;
    plan.writer_buffer = plan.writer_thread ? writer_buffer_size : 0;
    plan.writer_buffers = plan.writer_thread ? writer_buffer_count : 0;
    // Written behind, a buffer is handed over only when full: fewer
    // hand-overs, and a regular file's next read never waits.
    plan.write_each_block = !plan.writer_thread;
    return plan;
}

}  // namespace kodrix
