// Where each step of the stream runs and which buffers it needs: decided once,
// before the first read, from the recoding, the settings and the flow.
#include "filter/stream_plan.hpp"

#include "filter/line_filter.hpp"

#include <algorithm>

namespace kodrix {

namespace {

// In turn, the output buffer holds twice a block: -d at most doubles a block
// (every byte an LF), so one converted block fits in one write; only -b's
// blanks and held-back blanks can need more writes.

// With threads, larger blocks and buffers mean fewer hand-overs between the
// threads, and so fewer wake-ups, which cost most where the threads share
// few processors.
constexpr std::size_t threaded_block_size = 256 * 1024;
constexpr int threaded_blocks = 3;
constexpr std::size_t writer_buffer_size = 512 * 1024;
constexpr int writer_buffer_count = 2;

constexpr int most_converters = 3;

// Many converters' blocks are larger still: each costs a turn, a read of
// the rest of its last line and a write at its place; with their buffers of
// twice a block, three converters stay within 4 MiB. Where UTF-8 stages
// fill those buffers (and a stage's block), the blocks are smaller, so that
// the room of 64 KiB in front of each buffer fits too: -WU in blocks of 320
// KiB written from bound to bound took 0.91 of the time of blocks of 384 KiB
// written from page to page, in 0.1 MiB less memory. Converters that code
// UTF-16 take the smaller blocks too: their UTF-8 and UTF-16 buffers come on
// top (-u on UTF-16 took 3.9 MiB in blocks of 384 KiB, 3.5 MiB in 320 KiB,
// as much as -u on an 8-bit file).
constexpr std::size_t converter_block_size = 384 * 1024;
constexpr std::size_t converter_staged_block_size = 320 * 1024;
constexpr std::size_t converter_staged_piece = 64 * 1024;

// What every plan is made of, asked of the recoding once: whether UTF-8
// stages stand around the table, and where they write.
struct plan_basis {
    const recoding& conversion;
    bool staged = false;
    stage_site stages = stage_site::none;
};

plan_basis basis_of(const recoding& recoding, const filter_settings& settings)
{
    plan_basis basis{recoding, has_stages(recoding)};
    if (basis.staged) {
        basis.stages = filter_changes_bytes(settings) ? stage_site::own_block : stage_site::output_buffer;
    }
    return basis;
}

table_site table_site_for(const plan_basis& basis, block_flow flow)
{
    if (basis.staged || is_identity(basis.conversion.table)) {
        return table_site::none;
    }
    // What a pair lacks is counted on the bytes read, just before the table.
    if (basis.conversion.pair_output) {
        return table_site::converting_thread;
    }
    switch (flow) {
    case block_flow::in_turn:
        return table_site::converting_thread;
    case block_flow::threaded:
        return table_site::reader_thread;
    case block_flow::written_behind:
        return keeps_line_bytes(basis.conversion.table) ? table_site::writer_thread : table_site::converting_thread;
    case block_flow::many_converters:
        return table_site::converting_thread;
    }
    return table_site::converting_thread;
}

// Each converting thread has a block of the input and a buffer of its own in
// hand; two more blocks let the reading go on meanwhile (converters that
// read at places read for themselves). The buffer holds twice a block: -d
// doubles a block at most, and the UTF-8 stages seldom more. Written in
// order, each converter writes its output in its turn: a writer thread
// would take every buffer from a converter and give it back, each time a
// wake-up, and keep one buffer more.
stream_plan plan_many_converters(const plan_basis& basis, stream_flow flow)
{
    const int converters = flow.converters;
    stream_plan plan;
    plan.converters = converters;
    plan.placed_writes = flow.placed_writes;
    plan.placed_reads = flow.placed_reads;
    plan.block_size = basis.staged || flow.codes_utf16 ? converter_staged_block_size : converter_block_size;
    plan.read_blocks = plan.placed_reads ? converters : converters + 2;
    plan.stages = basis.stages;
    // Each converter's stages take its block in pieces, so that their own
    // blocks stay small.
    plan.staged_block = plan.stages == stage_site::own_block ? stage_output_capacity(converter_staged_piece) : 0;
    plan.table = table_site_for(basis, block_flow::many_converters);
    plan.converter_buffer = 2 * plan.block_size;
    plan.write_bound = large_write_bound;
    return plan;
}

// The stream's own thread converts every block, in turn or between a
// reader and a writer thread.
stream_plan plan_one_converter(const plan_basis& basis, stream_flow chosen)
{
    const block_flow flow = chosen.flow;
    stream_plan plan;
    plan.reader_thread = flow == block_flow::threaded;
    plan.writer_thread = flow != block_flow::in_turn;
    plan.block_size = plan.writer_thread ? threaded_block_size : filter_block_size;
    if (flow == block_flow::in_turn && chosen.in_turn_block > 0) {
        plan.block_size = chosen.in_turn_block == one_processor_block_size && basis.staged
                              ? one_processor_staged_block_size
                              : chosen.in_turn_block;
    }
    plan.read_blocks = plan.reader_thread ? threaded_blocks : 0;
    plan.input_block = plan.reader_thread ? 0 : plan.block_size;
    plan.stages = basis.stages;
    plan.staged_block = plan.stages == stage_site::own_block ? stage_output_capacity(plan.block_size) : 0;
    plan.table = table_site_for(basis, flow);
    plan.output_buffer = plan.writer_thread ? 0 : 2 * plan.block_size;
    plan.writer_buffer = plan.writer_thread ? writer_buffer_size : 0;
    plan.writer_buffers = plan.writer_thread ? writer_buffer_count : 0;
    // Written behind, a buffer is handed over only when full: fewer
    // hand-overs, and a regular file's next read never waits.
    plan.write_each_block = !plan.writer_thread;
    // A large regular file is never waited for, so a block's last bytes may
    // wait for the next block's to be written; the writer thread's buffers,
    // handed over when nearly full, keep theirs for the next one.
    const bool large_file = flow != block_flow::in_turn || chosen.in_turn_block == one_processor_block_size;
    plan.write_bound = large_file ? large_write_bound : 0;
    return plan;
}

}  // namespace

stream_flow flow_for_input(bool regular_file, std::uint64_t size, int usable_processors, bool placed_writes,
                           bool placed_reads)
{
    if (!regular_file || size < smallest_threaded_input) {
        stream_flow in_turn = block_flow::in_turn;
        if (regular_file && size < filter_block_size) {
            constexpr std::uint64_t page = 4096;
            in_turn.in_turn_block = static_cast<std::size_t>((size + page) / page * page);
        }
        return in_turn;
    }
    if (usable_processors <= 1) {
        // Threads would only take turns on the one processor, each turn a
        // wake-up and a switch: reads and writes of larger blocks in turn
        // cost less.
        stream_flow in_turn = block_flow::in_turn;
        in_turn.in_turn_block = one_processor_block_size;
        return in_turn;
    }
    if (placed_reads && placed_writes) {
        // Each converter reads, converts and writes its own blocks: there is
        // no other thread to leave a processor to.
        return {block_flow::many_converters, std::min(usable_processors, most_converters), true, true};
    }
    if (usable_processors >= 4) {
        return {block_flow::many_converters, std::min(usable_processors - 2, most_converters), placed_writes,
                placed_reads};
    }
    return usable_processors > 2 ? block_flow::threaded : block_flow::written_behind;
}

bool converts_apart(const recoding& recoding)
{
    const bool counts_lines = (recoding.input_stage || recoding.pair_output) && recoding.place_in_stream;
    return recoding.table['\n'] == '\n' && !counts_lines;
}

stream_plan plan_stream(const recoding& recoding, const filter_settings& settings, stream_flow chosen)
{
    const plan_basis basis = basis_of(recoding, settings);
    // Writes in order are slower than the UTF-8 stages in one thread, but
    // not than a table or the line rules alone: for those, many converters
    // gain only where they share out the writes too. Reading at places
    // alone, their turns cost more than the reads share out.
    if (chosen.flow == block_flow::many_converters) {
        if (converts_apart(recoding) && (basis.staged || chosen.placed_writes || chosen.codes_utf16)) {
            return plan_many_converters(basis, chosen);
        }
        chosen = block_flow::threaded;
    }
    return plan_one_converter(basis, chosen);
}

stream_plan plan_in_turn(const recoding& recoding, const filter_settings& settings)
{
    return plan_one_converter(basis_of(recoding, settings), block_flow::in_turn);
}

bool starts_threads(const stream_plan& plan)
{
    return plan.reader_thread || plan.writer_thread || plan.converters > 0;
}

}  // namespace kodrix
