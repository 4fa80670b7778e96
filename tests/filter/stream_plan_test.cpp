// The stream's plan: which threads run, where the table and the stages act,
// and which buffers exist, for every combination that decides one of them.
#include "filter/stream_plan.hpp"
#include "coding/translation_table.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace kodrix {
namespace {

recoding table_pair(coding from, coding to)
{
    recoding r;
    apply_coding_pair(from, to, r.table);
    return r;
}

recoding table_making_a_line_feed()
{
    recoding r;
    r.table['q'] = '\n';
    return r;
}

recoding table_moving_the_line_feed()
{
    recoding r;
    r.table['\n'] = 'q';
    return r;
}

recoding stages(std::optional<coding> input, std::optional<coding> output, recoding r = {})
{
    r.input_stage = input;
    r.output_stage = output;
    return r;
}

recoding uncounted(recoding r)
{
    r.place_in_stream = false;
    return r;
}

// Many converters that decode or encode UTF-16 themselves.
stream_flow coding_utf16(stream_flow flow)
{
    flow.codes_utf16 = true;
    return flow;
}

filter_settings dos_line_ends()
{
    filter_settings settings;
    settings.line_end = line_ends::dos_style;
    return settings;
}

TEST(StreamPlan, WhereEachStepRunsAndWhichBuffersExist)
{
    struct plan_case {
        const char* name;
        recoding steps;
        filter_settings settings;
        stream_flow flow;
        bool reader_thread;
        bool writer_thread;
        stage_site stages;
        table_site table;
        int converters = 0;
    };
    const recoding identity;
    const recoding w_to_d = table_pair(coding::windows_1251, coding::cp866);
    const recoding w_to_utf8 = stages(std::nullopt, coding::windows_1251);
    const recoding utf8_to_d = stages(coding::windows_1251, std::nullopt, w_to_d);
    const plan_case cases[] = {
        {"copy-in-turn", identity, {}, block_flow::in_turn, false, false, stage_site::none, table_site::none},
        {"copy-threaded", identity, dos_line_ends(), block_flow::threaded, true, true, stage_site::none,
         table_site::none},
        {"table-in-turn",
         w_to_d,
         {},
         block_flow::in_turn,
         false,
         false,
         stage_site::none,
         table_site::converting_thread},
        {"table-threaded", w_to_d, dos_line_ends(), block_flow::threaded, true, true, stage_site::none,
         table_site::reader_thread},
        {"table-written-behind", w_to_d, dos_line_ends(), block_flow::written_behind, false, true, stage_site::none,
         table_site::writer_thread},
        {"line-byte-table-written-behind", table_making_a_line_feed(), dos_line_ends(), block_flow::written_behind,
         false, true, stage_site::none, table_site::converting_thread},
        {"line-byte-table-threaded",
         table_making_a_line_feed(),
         {},
         block_flow::threaded,
         true,
         true,
         stage_site::none,
         table_site::reader_thread},
        {"stages-without-line-rules",
         w_to_utf8,
         {},
         block_flow::in_turn,
         false,
         false,
         stage_site::output_buffer,
         table_site::none},
        {"stages-with-line-rules", w_to_utf8, dos_line_ends(), block_flow::in_turn, false, false, stage_site::own_block,
         table_site::none},
        {"stages-and-table-threaded",
         utf8_to_d,
         {},
         block_flow::threaded,
         true,
         true,
         stage_site::output_buffer,
         table_site::none},
        {"stages-and-table-written-behind", utf8_to_d, dos_line_ends(), block_flow::written_behind, false, true,
         stage_site::own_block, table_site::none},
        // The line rules and a table alone keep up with the writes: one
        // converting thread.
        {"table-many-converters-threaded-instead",
         w_to_d,
         dos_line_ends(),
         {block_flow::many_converters, 3},
         true,
         true,
         stage_site::none,
         table_site::reader_thread},
        {"copy-many-converters-threaded-instead",
         identity,
         dos_line_ends(),
         {block_flow::many_converters, 2},
         true,
         true,
         stage_site::none,
         table_site::none},
        {"output-stage-many-converters",
         w_to_utf8,
         {},
         {block_flow::many_converters, 3},
         false,
         false,
         stage_site::output_buffer,
         table_site::none,
         3},
        {"line-byte-table-and-stage-many-converters",
         stages(std::nullopt, coding::windows_1251, table_making_a_line_feed()),
         dos_line_ends(),
         {block_flow::many_converters, 2},
         false,
         false,
         stage_site::own_block,
         table_site::none,
         2},
        // Reading at places, converters that code UTF-16 share out that work.
        {"utf16-coded-by-converters", identity, dos_line_ends(),
         coding_utf16({block_flow::many_converters, 3, false, true}), false, false, stage_site::none, table_site::none,
         3},
        // Written at places, the converters share out the writes of any job.
        {"table-written-at-places",
         w_to_d,
         dos_line_ends(),
         {block_flow::many_converters, 3, true},
         false,
         false,
         stage_site::none,
         table_site::converting_thread,
         3},
        {"copy-written-at-places",
         identity,
         {},
         {block_flow::many_converters, 2, true},
         false,
         false,
         stage_site::none,
         table_site::none,
         2},
        // Read at places but written in order, only the stages are worth
        // the converters' turns at the one writer.
        {"table-read-at-places-threaded-instead",
         w_to_d,
         dos_line_ends(),
         {block_flow::many_converters, 3, false, true},
         true,
         true,
         stage_site::none,
         table_site::reader_thread},
        {"stages-read-at-places",
         uncounted(utf8_to_d),
         dos_line_ends(),
         {block_flow::many_converters, 3, false, true},
         false,
         false,
         stage_site::own_block,
         table_site::none,
         3},
        {"copy-read-and-written-at-places",
         identity,
         {},
         {block_flow::many_converters, 3, true, true},
         false,
         false,
         stage_site::none,
         table_site::none,
         3},
        {"line-feed-moved-written-at-places-threaded-instead",
         table_moving_the_line_feed(),
         {},
         {block_flow::many_converters, 3, true},
         true,
         true,
         stage_site::none,
         table_site::reader_thread},
        // A table that moves the line feed, or an input stage that counts
        // lines, needs the blocks in order: one thread converts them.
        {"line-feed-moved-threaded-instead",
         stages(std::nullopt, coding::koi8, table_moving_the_line_feed()),
         {},
         {block_flow::many_converters, 3},
         true,
         true,
         stage_site::output_buffer,
         table_site::none},
        {"counting-input-stage-threaded-instead",
         utf8_to_d,
         {},
         {block_flow::many_converters, 3},
         true,
         true,
         stage_site::output_buffer,
         table_site::none},
        {"uncounted-input-stage-many-converters",
         uncounted(utf8_to_d),
         dos_line_ends(),
         {block_flow::many_converters, 3},
         false,
         false,
         stage_site::own_block,
         table_site::none,
         3},
    };
    for (const plan_case& c : cases) {
        const stream_plan plan = plan_stream(c.steps, c.settings, c.flow);
        EXPECT_EQ(plan.reader_thread, c.reader_thread) << c.name;
        EXPECT_EQ(plan.writer_thread, c.writer_thread) << c.name;
        EXPECT_EQ(plan.stages, c.stages) << c.name;
        EXPECT_EQ(plan.table, c.table) << c.name;
        EXPECT_EQ(plan.converters, c.converters) << c.name;
        EXPECT_EQ(plan.placed_reads, c.converters > 0 && c.flow.placed_reads) << c.name;
        EXPECT_EQ(starts_threads(plan), c.reader_thread || c.writer_thread || c.converters > 0) << c.name;
        // Where a thread cannot start, the stream runs in turn, its stages
        // where they were.
        const stream_plan in_turn = plan_in_turn(c.steps, c.settings);
        EXPECT_FALSE(starts_threads(in_turn)) << c.name;
        EXPECT_EQ(in_turn.stages, plan.stages) << c.name;
        // The buffers follow: our own input block only without a reader
        // thread or converters, our own output buffer only without a writer
        // thread or converters, and a block for the stages only where they
        // write into one of their own. Each converter holds a block and a
        // buffer of its own, which it writes at its place or in its turn:
        // converters have no writer thread.
        const bool blocks_of_threads = c.reader_thread || c.converters > 0;
        const bool own_output = !c.writer_thread && c.converters == 0;
        EXPECT_EQ(plan.read_blocks > 0, blocks_of_threads) << c.name;
        EXPECT_EQ(plan.input_block > 0, !blocks_of_threads) << c.name;
        EXPECT_EQ(plan.output_buffer > 0, own_output) << c.name;
        EXPECT_EQ(plan.writer_buffers > 0 && plan.writer_buffer > 0, c.writer_thread) << c.name;
        EXPECT_EQ(plan.placed_writes, c.converters > 0 && c.flow.placed_writes) << c.name;
        EXPECT_EQ(plan.converter_buffer > 0, c.converters > 0) << c.name;
        EXPECT_EQ(plan.staged_block > 0, c.stages == stage_site::own_block) << c.name;
        EXPECT_EQ(plan.write_each_block, own_output) << c.name;
        // A large file (threads read or write it) is written from bound to
        // bound; in turn (not a large file on one processor), each block's
        // bytes go out whole.
        EXPECT_EQ(plan.write_bound, c.converters > 0 || c.writer_thread ? large_write_bound : 0) << c.name;
        // A buffer that makes room keeps less than a bound: it has room for
        // a bound more.
        EXPECT_LE(2 * plan.write_bound, std::max({plan.output_buffer, plan.writer_buffer, plan.converter_buffer}))
            << c.name;
        if (c.converters > 0) {
            // Each converter that reads at places has its own block; handed
            // out, the blocks are more, so the reads go on meanwhile.
            EXPECT_GE(plan.read_blocks, c.converters) << c.name;
            EXPECT_EQ(plan.read_blocks > c.converters, !c.flow.placed_reads) << c.name;
        }
        // The stages' own block holds what they make of a whole block, or,
        // for many converters, of a piece of one.
        if (plan.staged_block > 0 && c.converters == 0) {
            EXPECT_GE(plan.staged_block, stage_output_capacity(plan.block_size)) << c.name;
        }
        if (plan.staged_block > 0 && c.converters > 0) {
            EXPECT_GE(plan.staged_block, stage_output_capacity(4096)) << c.name;
            EXPECT_LT(plan.staged_block, stage_output_capacity(plan.block_size)) << c.name;
        }
        // -d doubles a block at most: one block's output fits in one buffer.
        if (own_output) {
            EXPECT_GE(plan.output_buffer, 2 * plan.block_size) << c.name;
        }
        if (c.converters > 0) {
            EXPECT_GE(plan.converter_buffer, 2 * plan.block_size) << c.name;
            // Each converter's block, buffer, room in front and stages' block,
            // and the bytes carried between them: within 4 MiB.
            const std::size_t each = plan.block_size + plan.write_bound + plan.converter_buffer + plan.staged_block;
            EXPECT_LE(static_cast<std::size_t>(c.converters) * each + plan.write_bound, std::size_t{4} << 20) << c.name;
        }
    }
}

TEST(StreamPlan, OneProcessorBlocksStayWithinTheirMemory)
{
    // In turn on one processor: larger blocks, and half as large where a
    // UTF-8 stage writes up to three times the block.
    struct block_case {
        const char* name;
        recoding steps;
        filter_settings settings;
        std::size_t block;
    };
    const recoding w_to_d = table_pair(coding::windows_1251, coding::cp866);
    const recoding w_to_utf8 = stages(std::nullopt, coding::windows_1251);
    const block_case cases[] = {
        {"copy", {}, {}, one_processor_block_size},
        {"table-and-line-rules", w_to_d, dos_line_ends(), one_processor_block_size},
        {"output-stage", w_to_utf8, {}, one_processor_staged_block_size},
        {"output-stage-and-line-rules", w_to_utf8, dos_line_ends(), one_processor_staged_block_size},
        {"input-stage", stages(coding::windows_1251, std::nullopt), {}, one_processor_staged_block_size},
    };
    const stream_flow flow = flow_for_input(true, smallest_threaded_input, 1, true, true);
    for (const block_case& c : cases) {
        const stream_plan plan = plan_stream(c.steps, c.settings, flow);
        EXPECT_EQ(plan.block_size, c.block) << c.name;
        EXPECT_EQ(plan.input_block, c.block) << c.name;
        EXPECT_GE(plan.output_buffer, 2 * c.block) << c.name;
        const std::size_t staged = plan.stages == stage_site::own_block ? stage_output_capacity(c.block) : 0;
        EXPECT_EQ(plan.staged_block, staged) << c.name;
        EXPECT_LE(plan.input_block + plan.output_buffer + plan.staged_block, std::size_t{4} << 20) << c.name;
        EXPECT_EQ(plan.write_bound, large_write_bound) << c.name;
    }
}

TEST(StreamPlan, FlowForTheInput)
{
    struct flow_case {
        const char* name;
        bool regular;
        std::uint64_t size;
        int processors;
        block_flow expected;
        int converters = 0;
        bool placed_output = false;
        bool placed_writes = false;
        bool placed_input = false;
        bool placed_reads = false;
        std::size_t in_turn_block = 0;
    };
    constexpr std::uint64_t large = smallest_threaded_input;
    const flow_case cases[] = {
        {"pipe", false, 0, 15, block_flow::in_turn},
        {"large-device", false, 10 * large, 15, block_flow::in_turn},
        {"short-file", true, large - 1, 15, block_flow::in_turn},
        // A file shorter than a block is read into a block its size needs.
        {"empty-file", true, 0, 15, block_flow::in_turn, 0, false, false, false, false, 4096},
        {"four-kibibyte-file", true, 4096, 15, block_flow::in_turn, 0, false, false, false, false, 8192},
        {"file-just-short-of-a-block", true, filter_block_size - 1, 1, block_flow::in_turn, 0, false, false, false,
         false, filter_block_size},
        {"file-of-a-block", true, filter_block_size, 1, block_flow::in_turn},
        {"large-file", true, large, 15, block_flow::many_converters, 3},
        {"large-file-on-five", true, large, 5, block_flow::many_converters, 3},
        {"large-file-on-four", true, large, 4, block_flow::many_converters, 2},
        {"large-file-on-three", true, large, 3, block_flow::threaded},
        {"large-file-into-a-file-of-its-own", true, large, 15, block_flow::many_converters, 3, true, true},
        {"large-file-into-a-file-of-its-own-on-three", true, large, 3, block_flow::threaded, 0, true, false},
        {"short-file-into-a-file-of-its-own", true, large - 1, 15, block_flow::in_turn, 0, true, false},
        {"large-file-of-its-own", true, large, 15, block_flow::many_converters, 3, false, false, true, true},
        {"large-file-of-its-own-on-two", true, large, 2, block_flow::written_behind, 0, false, false, true, false},
        // Read and written at places: the converters are all the threads.
        {"large-file-into-a-file-both-its-own", true, large, 15, block_flow::many_converters, 3, true, true, true,
         true},
        {"large-file-into-a-file-both-its-own-on-three", true, large, 3, block_flow::many_converters, 3, true, true,
         true, true},
        {"large-file-into-a-file-both-its-own-on-two", true, large, 2, block_flow::many_converters, 2, true, true, true,
         true},
        // On one processor in turn, in larger blocks.
        {"large-file-into-a-file-both-its-own-on-one", true, large, 1, block_flow::in_turn, 0, false, false, false,
         false, one_processor_block_size},
        {"large-file-on-two", true, large, 2, block_flow::written_behind},
        {"large-file-on-one", true, large, 1, block_flow::in_turn, 0, false, false, false, false,
         one_processor_block_size},
        {"pipe-on-one", false, 0, 1, block_flow::in_turn},
    };
    for (const flow_case& c : cases) {
        const stream_flow flow = flow_for_input(c.regular, c.size, c.processors, c.placed_output, c.placed_input);
        EXPECT_EQ(flow.flow, c.expected) << c.name;
        EXPECT_EQ(flow.converters, c.converters) << c.name;
        EXPECT_EQ(flow.placed_writes, c.placed_writes) << c.name;
        EXPECT_EQ(flow.placed_reads, c.placed_reads) << c.name;
        EXPECT_EQ(flow.in_turn_block, c.in_turn_block) << c.name;
        if (c.in_turn_block > 0) {
            const stream_plan plan = plan_stream({}, {}, flow);
            EXPECT_EQ(plan.block_size, c.in_turn_block) << c.name;
            EXPECT_EQ(plan.input_block, c.in_turn_block) << c.name;
            EXPECT_GE(plan.output_buffer, 2 * c.in_turn_block) << c.name;
        }
    }
}

}  // namespace
}  // namespace kodrix
