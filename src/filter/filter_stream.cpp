// The stream driver of the byte filter: read a block, recode, convert, write.
#include "filter/filter_stream.hpp"

#include "filter/line_filter.hpp"
#include "coding/recode_bytes.hpp"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>

namespace kodrix {

namespace {

// The kernel copies to and from page-aligned buffers several times faster than
// to a buffer that malloc has put 16 bytes past a page boundary.
struct aligned_block_deleter {
    void operator()(unsigned char* block) const { ::operator delete[](block, std::align_val_t{4096}); }
};
using aligned_block = std::unique_ptr<unsigned char[], aligned_block_deleter>;

aligned_block allocate_aligned_block(std::size_t size)
{
    return aligned_block(static_cast<unsigned char*>(::operator new[](size, std::align_val_t{4096})));
}

// -d at most doubles a block (every byte an LF), so one converted block fits
// in one write; only -b's blanks and held-back blanks can need more writes.
constexpr std::size_t output_capacity = 2 * filter_block_size;

// With threads, larger blocks and buffers mean fewer hand-overs between the
// threads, and so fewer wake-ups, which cost most where the threads share
// few processors; two writer buffers of this size suffice, one filling while
// the other is written.
constexpr std::size_t threaded_block_size = 256 * 1024;
constexpr int threaded_blocks = 3;
constexpr std::size_t writer_buffer_size = 512 * 1024;
constexpr int writer_buffers = 2;

struct table_recoding {
    const byte_table& table;
    vector_level level;
};

void recode_block(void* context, unsigned char* data, std::size_t size)
{
    const auto& work = *static_cast<const table_recoding*>(context);
    recode_bytes(data, size, work.table, work.level);
}

// Where the filter changes no byte, the stages write straight into the output
// buffer, a piece at a time as its room allows, instead of into a block of
// their own that is then copied. A piece cut inside a UTF-8 sequence is no
// different from a read that cuts it.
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

}  // namespace

filter_outcome filter_stream(const byte_source& source, const byte_sink& sink, const byte_table& table,
                             const filter_settings& settings, vector_level level, block_flow flow)
{
    recoding table_only;
    table_only.table = table;
    return filter_stream(source, sink, table_only, settings, level, flow);
}

filter_outcome filter_stream(const byte_source& source, const byte_sink& sink, const recoding& recoding,
                             const filter_settings& settings, vector_level level, block_flow flow)
{
    // The stages write into a block of their own (UTF-8 may be longer), or
    // straight into the output where the filter changes no byte; the table
    // alone recodes the block where it was read.
    const bool staged = has_stages(recoding);
    const bool recodes = !is_identity(recoding.table);
    const stage_plan plan = staged ? plan_stages(recoding) : stage_plan{};
    const bool writes_behind = flow != block_flow::in_turn;
    const bool reads_ahead = flow == block_flow::threaded;
    const std::size_t block_size = writes_behind ? threaded_block_size : filter_block_size;
    const aligned_block input_block = allocate_aligned_block(reads_ahead ? 1 : block_size);
    const bool staged_straight = staged && !filter_changes_bytes(settings);
    const aligned_block staged_block =
        allocate_aligned_block(staged && !staged_straight ? stage_output_capacity(block_size) : 1);
    const aligned_block output_block = allocate_aligned_block(writes_behind ? 1 : output_capacity);
    output_buffer out{sink, output_block.get(), writes_behind ? writer_buffer_size : output_capacity};
    // The reader has a block in its hands, one in ours and one ready between
    // us; the writer a buffer in its hands and one in ours.
    std::optional<write_behind> writer;
    table_recoding table_work{recoding.table, level};
    std::optional<read_ahead> reader;
    // Without a reader thread, the writer thread recodes each buffer before
    // it writes it, where that gives the same bytes: the work is shared
    // between the two threads.
    const bool recodes_in_writer = writes_behind && !reads_ahead && recodes && !staged &&
                                   keeps_line_bytes(recoding.table);
    if (writes_behind) {
        block_work recode_there;
        if (recodes_in_writer) {
            recode_there = {&table_work, recode_block};
        }
        writer.emplace(sink, writer_buffer_size, writer_buffers, recode_there);
        out.behind = &*writer;
        out.buffer = take_empty_buffer(*writer);
    }
    if (reads_ahead) {
        // The table recodes each block in the reader thread.
        block_work recode_there;
        if (recodes && !staged) {
            recode_there = {&table_work, recode_block};
        }
        reader.emplace(source, block_size, threaded_blocks, recode_there);
    }
    filter_state state;
    stage_state stages;

    for (;;) {
        unsigned char* input = input_block.get();
        std::int64_t got = 0;
        if (reader) {
            const read_ahead::filled_block next = next_block(*reader);
            input = next.data;
            got = next.size;
        } else {
            got = source.read(source.context, input, block_size);
        }
        if (got < 0) {
            flush_output(out);  // what came before the failed read is written
            return filter_outcome::read_failed;
        }
        const bool end = got == 0;
        const unsigned char* block = input;
        std::size_t size = static_cast<std::size_t>(got);
        // At the end a sequence the last read cut still passes.
        if (staged_straight) {
            stage_into_output(plan, stages, input, size, end, out, level);
        } else {
            if (staged) {
                size = run_stages(plan, stages, input, size, end, staged_block.get(), level);
                block = staged_block.get();
            } else if (recodes && !reader && !recodes_in_writer) {
                recode_bytes(input, size, recoding.table, level);
            }
            filter_block(state, settings, block, size, out, level);
        }
        if (reader) {
            give_back(*reader, input);
        }
        if (end) {
            break;
        }
        // Written behind, a buffer is handed over only when full: fewer
        // hand-overs, and a regular file's next read never waits.
        if (!writes_behind) {
            flush_output(out);
        }
        if (out.failed) {
            return filter_outcome::write_failed;
        }
    }
    filter_finish(state, out);
    flush_output(out);
    if (writer && !finish_writing(*writer)) {
        out.failed = true;
    }
    return out.failed ? filter_outcome::write_failed : filter_outcome::completed;
}

}  // namespace kodrix
