// The stream: read a block, recode, convert, write, as the plan says.
#include "filter/filter_stream.hpp"

#include "base/page_buffer.hpp"
#include "base/stream_threads.hpp"
#include "coding/recode_bytes.hpp"
#include "filter/line_filter.hpp"
#include "filter/output_buffer.hpp"

#include <algorithm>
#include <optional>

namespace kodrix {

namespace {

struct table_recoding {
    const byte_table& table;
    vector_level level;
};

void recode_block(void* context, unsigned char* data, std::size_t size)
{
    const auto& work = *static_cast<const table_recoding*>(context);
    recode_bytes(data, size, work.table, work.level);
}

// The table's recoding as a thread's work, where the plan puts it there.
block_work table_work_at(table_site site, table_site here, table_recoding& work)
{
    if (site != here) {
        return {};
    }
    return {&work, recode_block};
}

// The stages write straight into the output buffer, a piece at a time as its
// room allows, instead of into a block of their own that is then copied. A
// piece cut inside a UTF-8 sequence is no different from a read that cuts it.
void stage_into_output(const stage_plan& plan, stage_state& stages, const unsigned char* data, std::size_t size,
                       bool end, output_buffer& out, vector_level level)
{
    constexpr std::size_t smallest_piece = 4096;
    do {
        if (out.capacity - out.used < stage_output_capacity(smallest_piece)) {
            flush_output(out);
        }
        const std::size_t room = out.capacity - out.used;
        const std::size_t piece = std::min(size, (room - stage_output_capacity(0)) / 3);
        const bool last = end && piece == size;
        out.used += run_stages(plan, stages, data, piece, last, out.buffer + out.used, level);
        data += piece;
        size -= piece;
    } while (size > 0);
}

// What the stream carries from one block to the next, and the buffers the
// plan asks for. Declared before the threads, it outlives them.
struct stream_state {
    const stream_plan& plan;
    const filter_settings& settings;
    const stage_plan& stages_plan;
    const byte_table& table;
    vector_level level;
    page_buffer staged_block;
    filter_state lines = {};
    stage_state stages = {};
};

// One block read (`end`: the input ended, and a sequence it cut still passes).
void convert_block(stream_state& stream, unsigned char* data, std::size_t size, bool end, output_buffer& out)
{
    switch (stream.plan.stages) {
    case stage_site::output_buffer:
        stage_into_output(stream.stages_plan, stream.stages, data, size, end, out, stream.level);
        return;
    case stage_site::own_block: {
        unsigned char* const staged = stream.staged_block.data();
        const std::size_t staged_size =
            run_stages(stream.stages_plan, stream.stages, data, size, end, staged, stream.level);
        filter_block(stream.lines, stream.settings, staged, staged_size, out, stream.level);
        return;
    }
    case stage_site::none:
        break;
    }
    if (stream.plan.table == table_site::converting_thread) {
        recode_bytes(data, size, stream.table, stream.level);
    }
    filter_block(stream.lines, stream.settings, data, size, out, stream.level);
}

}  // namespace

filter_outcome filter_stream(const byte_source& source, const byte_sink& sink, const byte_table& table,
                             const filter_settings& settings, vector_level level, block_flow flow)
{
    recoding table_only;
    table_only.table = table;
    return filter_stream(source, sink, table_only, settings, level, flow);
}

filter_outcome filter_stream(const byte_source& source, const byte_sink& sink, const recoding& recoding,
                             const filter_settings& settings, vector_level level, block_flow flow, stage_tally* tally)
{
    const stream_plan plan = plan_stream(recoding, settings, flow);
    const stage_plan stages_plan = plan.stages != stage_site::none ? plan_stages(recoding) : stage_plan{};
    table_recoding table_work{recoding.table, level};
    stream_state stream{.plan = plan,
                        .settings = settings,
                        .stages_plan = stages_plan,
                        .table = recoding.table,
                        .level = level,
                        .staged_block = make_page_buffer(plan.staged_block)};
    const page_buffer input_block = make_page_buffer(plan.input_block);
    const page_buffer output_block = make_page_buffer(plan.output_buffer);
    output_buffer out{sink, output_block.data(), plan.output_buffer};

    // The threads come last, so that all they use outlives them. Where one
    // cannot start, nothing has been read or written yet: the stream runs in
    // turn instead, which gives the same bytes.
    std::optional<write_behind> writer;
    if (plan.writer_thread) {
        writer.emplace(sink, plan.writer_buffer, plan.writer_buffers,
                       table_work_at(plan.table, table_site::writer_thread, table_work));
        if (!started(*writer)) {
            writer.reset();
            return filter_stream(source, sink, recoding, settings, level, block_flow::in_turn, tally);
        }
        out.behind = &*writer;
        out.buffer = take_empty_buffer(*writer);
        out.capacity = plan.writer_buffer;
    }
    std::optional<read_ahead> reader;
    if (plan.reader_thread) {
        reader.emplace(source, plan.block_size, plan.read_blocks,
                       table_work_at(plan.table, table_site::reader_thread, table_work));
        if (!started(*reader)) {
            reader.reset();
            writer.reset();
            return filter_stream(source, sink, recoding, settings, level, block_flow::in_turn, tally);
        }
    }

    for (;;) {
        unsigned char* block = input_block.data();
        std::int64_t got = 0;
        if (reader) {
            const read_ahead::filled_block next = next_block(*reader);
            block = next.data;
            got = next.size;
        } else {
            got = source.read(source.context, block, plan.block_size);
        }
        if (got < 0) {
            flush_output(out);  // what came before the failed read is written
            return filter_outcome::read_failed;
        }
        const bool end = got == 0;
        convert_block(stream, block, static_cast<std::size_t>(got), end, out);
        if (tally != nullptr) {
            *tally = stream.stages.tally;
        }
        if (reader) {
            give_back(*reader, block);
        }
        if (end) {
            break;
        }
        if (plan.write_each_block) {
            flush_output(out);
        }
        if (out.failed) {
            return filter_outcome::write_failed;
        }
    }
    filter_finish(stream.lines, out);
    flush_output(out);
    if (writer && !finish_writing(*writer)) {
        out.failed = true;
    }
    return out.failed ? filter_outcome::write_failed : filter_outcome::completed;
}

}  // namespace kodrix
