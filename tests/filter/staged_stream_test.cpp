// The UTF-8 stages inside the stream: sequences cut by reads, by the pieces
// the stages are taken in, and by blocks, in every flow.
#include "coding/coding_stages.hpp"
#include "filter/filter_stream.hpp"
#include "support/byte_streams.hpp"
#include "support/codings.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace kodrix {
namespace {

using kodrix_test::chunked_source;
using kodrix_test::pair_table;
using kodrix_test::placed_source;
using kodrix_test::string_sink;
using kodrix_test::with_stages;

constexpr std::size_t whole = std::numeric_limits<std::size_t>::max();

// UTF-8 to CP866 with no place in the stream to count: blocks convert apart.
recoding utf8_to_cp866_apart()
{
    recoding to_cp866 = with_stages('D', 0);
    to_cp866.place_in_stream = false;
    return to_cp866;
}

TEST(StagedStream, SequencesCutByAReadComeOutAsIfReadWhole)
{
    const std::string utf8 =
        "\xEF\xBB\xBF"
        "  Съешь 😀 ещё\r\n\tэтих «булок»\xE2\x82\xF0\x9F";
    const byte_table w_to_k = pair_table('W', 'K');
    const recoding stages[] = {with_stages('W', 0), with_stages('W', 'K', w_to_k), with_stages(0, 'W'),
                               with_stages('D', 'D')};
    // With a conversion the stages fill a block of their own; without one
    // they write straight into the output.
    filter_settings converting;
    converting.line_end = line_ends::unix_style;
    converting.indent = indentation::blanks_to_tabs;
    converting.tab_width = 2;
    for (const filter_settings& settings : {converting, filter_settings{}}) {
        for (const recoding& r : stages) {
            chunked_source whole_source{utf8, whole};
            string_sink expected;
            ASSERT_EQ(filter_stream(whole_source.source(), expected.sink(), r, settings, vector_level::portable),
                      filter_outcome::completed);
            if (settings.line_end == line_ends::keep) {
                EXPECT_EQ(expected.text, recode_text(plan_stages(r), utf8))
                    << ::testing::PrintToString(r.input_stage) << ::testing::PrintToString(r.output_stage);
            }
            for (vector_level level : host_vector_levels()) {
                for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4096}}) {
                    chunked_source source{utf8, chunk};
                    string_sink sink;
                    ASSERT_EQ(filter_stream(source.source(), sink.sink(), r, settings, level),
                              filter_outcome::completed);
                    EXPECT_EQ(sink.text, expected.text)
                        << ::testing::PrintToString(r.input_stage) << ::testing::PrintToString(r.output_stage)
                        << " read size " << chunk;
                }
            }
        }
    }
}

TEST(StagedStream, CharactersCutWhereTheStagesCutALargeInput)
{
    // Written straight into the output, the stages take a block in pieces as
    // the output's room allows; three-byte characters from the first byte on
    // put one across each such edge, and across each block's, for one of the
    // three offsets. A byte order mark past the first block is text.
    const recoding to_cp866 = with_stages('D', 0);
    for (std::size_t offset = 0; offset < 3; ++offset) {
        std::string text(offset, 'a');
        std::string expected(offset, 'a');
        while (text.size() < 3 * 256 * 1024) {
            text += "─";
            expected += '\xC4';
        }
        text += "\xEF\xBB\xBF";
        expected += "\xEF\xBB\xBF";
        for (vector_level level : host_vector_levels()) {
            for (block_flow flow : {block_flow::in_turn, block_flow::threaded, block_flow::written_behind}) {
                chunked_source source{text, whole};
                string_sink sink;
                ASSERT_EQ(filter_stream(source.source(), sink.sink(), to_cp866, {}, level, flow),
                          filter_outcome::completed);
                EXPECT_TRUE(sink.text == expected) << "offset " << offset << ", flow " << static_cast<int>(flow);
            }
        }
    }
    // U+FEFF cut by the edge of the first block is no byte order mark.
    std::string text(filter_block_size - 1, 'a');
    text += "\xEF\xBB\xBFя";
    std::string expected(filter_block_size - 1, 'a');
    expected += "\xEF\xBB\xBF\xD1";
    for (vector_level level : host_vector_levels()) {
        chunked_source source{text, whole};
        string_sink sink;
        ASSERT_EQ(filter_stream(source.source(), sink.sink(), with_stages('K', 0), {}, level),
                  filter_outcome::completed);
        EXPECT_TRUE(sink.text == expected);
    }
}

TEST(StagedStream, ManyConvertersCountWhatTheCodingLacksAsOneDoes)
{
    // Blocks converted apart: a byte order mark goes only at the start, not
    // at a block's,
    // the counts of characters the coding lacks and of invalid bytes add up,
    // and the first one is the first in the text, in whichever block. A line
    // longer than a block carries a cut sequence across into the next.
    std::string text = "\xEF\xBB\xBF";
    for (int line = 0; text.size() < 1536 * 1024; ++line) {
        // From past the first blocks on, so that the first one's offset is
        // counted across blocks converted apart.
        const bool lacking = line > 12000;
        text += lacking && line % 300 == 299 ? "Ж€\xE2\x82 ещё\n" : "Съешь же ещё этих мягких булок\r\n";
        if (lacking && line % 2 == 0) {
            text += "\xEF\xBB\xBF";  // a line's first character: text, not a mark
        }
        if (line == 14000) {
            text += std::string(600000, 'x') + "\xEF\xBB\xBF€\n";
        }
    }
    // The last line is longer than a block: read at places, the job before
    // reads it to the end, where the cut sequence still passes.
    text += std::string(300000, 'x') + "хвост \xF0\x9F";
    const recoding to_cp866 = utf8_to_cp866_apart();
    filter_settings unix_ends;
    unix_ends.line_end = line_ends::unix_style;
    for (const filter_settings& settings : {filter_settings{}, unix_ends}) {
        chunked_source one_source{text, whole};
        string_sink one;
        stage_tally one_tally;
        ASSERT_EQ(filter_stream(one_source.source(), one.sink(), to_cp866, settings, vector_level::portable,
                                block_flow::in_turn, &one_tally),
                  filter_outcome::completed);
        ASSERT_GT(one_tally.characters, 50u);
        ASSERT_GT(one_tally.first_offset, 2 * 256 * 1024u);
        for (int converters : {1, 3}) {
            for (bool placed_reads : {false, true}) {
                chunked_source source{text, whole};
                source.random_state = 777;
                placed_source source_at_places{.text = text, .chunk = 5000};
                string_sink many;
                stage_tally many_tally;
                ASSERT_EQ(filter_stream(placed_reads ? source_at_places.source() : source.source(), many.sink(),
                                        to_cp866, settings, best_vector_level(),
                                        {block_flow::many_converters, converters, false, placed_reads}, &many_tally),
                          filter_outcome::completed);
                const std::string label = std::to_string(converters) + (placed_reads ? ", read at places" : "");
                EXPECT_TRUE(many.text == one.text) << label;
                EXPECT_EQ(many_tally.characters, one_tally.characters) << label;
                EXPECT_EQ(many_tally.invalid_bytes, one_tally.invalid_bytes) << label;
                EXPECT_EQ(many_tally.first_offset, one_tally.first_offset) << label;
            }
        }
    }
}

// A pair counts the bytes whose characters its output coding lacks, as an
// input stage counts its characters: in every flow the same count and the
// same first offset, and placed in the stream where it is counted there.
TEST(StagedStream, APairCountsWhatItsOutputCodingLacksInEveryFlow)
{
    const std::string w_lacking_in_d = "\xB3\xAB\x85";  // і « … in W
    std::string text;
    std::uint64_t lacking = 0;
    for (int line = 0; text.size() < 1536 * 1024; ++line) {
        text += "\xD1\xFA\xE5\xF8\xFC \xE6\xE5 \xE5\xF9\xB8\r\n";  // Съешь же ещё
        if (line == 9000 || (line > 9000 && line % 500 == 0)) {
            text += "ab " + w_lacking_in_d + "\n";
            lacking += 3;
        }
    }
    recoding w_to_d;
    apply_coding_pair(coding::windows_1251, coding::cp866, w_to_d.table);
    w_to_d.lacking = bytes_lacking_in_pair(coding::windows_1251, coding::cp866);
    w_to_d.pair_input = coding::windows_1251;
    w_to_d.pair_output = coding::cp866;
    // Counted in the stream: line and column there, in one thread.
    chunked_source one_source{text, whole};
    one_source.random_state = 1125;
    string_sink one;
    stage_tally one_tally;
    ASSERT_EQ(filter_stream(one_source.source(), one.sink(), w_to_d, {}, vector_level::portable, block_flow::threaded,
                            &one_tally),
              filter_outcome::completed);
    const std::size_t first = text.find(w_lacking_in_d);
    EXPECT_EQ(one_tally.first_offset, first);
    EXPECT_EQ(one_tally.first_line, 9002U);
    EXPECT_EQ(one_tally.first_column, 4U);
    EXPECT_EQ(one_tally.characters, lacking);
    // Not counted in the stream, the converters count apart.
    recoding apart = w_to_d;
    apart.place_in_stream = false;
    for (const stream_flow flow : {stream_flow(block_flow::in_turn), stream_flow(block_flow::many_converters, 3),
                                   stream_flow(block_flow::many_converters, 3, true, true)}) {
        chunked_source source{text, whole};
        placed_source source_at_places{.text = text, .chunk = 7000};
        kodrix_test::placed_sink at_places;
        string_sink in_order;
        stage_tally tally;
        ASSERT_EQ(filter_stream(flow.placed_reads ? source_at_places.source() : source.source(),
                                flow.placed_writes ? at_places.sink() : in_order.sink(), apart, {}, best_vector_level(),
                                flow, &tally),
                  filter_outcome::completed);
        EXPECT_TRUE((flow.placed_writes ? at_places.text : in_order.text) == one.text);
        EXPECT_EQ(tally.characters, one_tally.characters) << flow.converters;
        EXPECT_EQ(tally.first_offset, one_tally.first_offset) << flow.converters;
    }
}

TEST(StagedStream, ManyConvertersInOrderEndEachWriteButTheLastAtABound)
{
    // Written in order too, each job's bytes past the output's last bound
    // go out in front of the next job's, none twice, none lost.
    std::string text;
    for (int line = 0; text.size() < 3 * 1024 * 1024; ++line) {
        text += std::string(static_cast<std::size_t>(line % 7), ' ') + "Съешь же ещё " + std::to_string(line) +
                (line % 3 == 0 ? "\r\n" : "\n");
    }
    const recoding to_cp866 = utf8_to_cp866_apart();
    filter_settings dos_ends;
    dos_ends.line_end = line_ends::dos_style;
    for (const filter_settings& settings : {filter_settings{}, dos_ends}) {
        chunked_source one_source{text, whole};
        string_sink one;
        ASSERT_EQ(filter_stream(one_source.source(), one.sink(), to_cp866, settings, vector_level::portable,
                                block_flow::in_turn),
                  filter_outcome::completed);
        for (bool placed_reads : {false, true}) {
            chunked_source source{text, whole};
            placed_source source_at_places{.text = text, .chunk = 70000};
            string_sink many;
            ASSERT_EQ(
                filter_stream(placed_reads ? source_at_places.source() : source.source(), many.sink(), to_cp866,
                              settings, best_vector_level(), {block_flow::many_converters, 3, false, placed_reads}),
                filter_outcome::completed);
            EXPECT_TRUE(many.text == one.text) << "read at places " << placed_reads;
            ASSERT_GE(many.sizes.size(), 3u);
            EXPECT_EQ(many.first_write_off_bound(large_write_bound), -1) << "read at places " << placed_reads;
        }
    }
}

TEST(StagedStream, ThreadedAStagedBlockLongerThanAWriterBufferComesOutWhole)
{
    // -WU makes three bytes of № and of €: a staged block of them is longer
    // than a buffer of the writer thread and is handed over in pieces.
    std::string text;
    while (text.size() < 3 * filter_block_size) {
        for (int i = 0; i < 40; ++i) {
            text += "\xB9\x88";
        }
        text += "\n";
    }
    const recoding r = with_stages(0, 'W');
    for (vector_level level : host_vector_levels()) {
        chunked_source in_turn_source{text, whole};
        string_sink in_turn;
        ASSERT_EQ(filter_stream(in_turn_source.source(), in_turn.sink(), r, {}, level), filter_outcome::completed);
        chunked_source threaded_source{text, whole};
        string_sink threaded;
        ASSERT_EQ(filter_stream(threaded_source.source(), threaded.sink(), r, {}, level, block_flow::threaded),
                  filter_outcome::completed);
        EXPECT_GT(in_turn.text.size(), 2 * text.size());
        EXPECT_EQ(in_turn.text, recode_text(plan_stages(r), text));
        EXPECT_EQ(threaded.text, in_turn.text);
    }
}

// The many converters' stages take a block in pieces: an output stage that
// makes three bytes of each (№ and € in W) fills the stages' block three
// times as fast as it reads, and an input stage meets a last line longer
// than a piece. Both give the bytes of one thread, with a line rule after.
TEST(StagedStream, ManyConvertersStageInPiecesWhateverTheStagesMake)
{
    std::string three_bytes;
    while (three_bytes.size() < 2 * 1024 * 1024) {
        for (int i = 0; i < 300; ++i) {
            three_bytes += "\xB9\x88";
        }
        three_bytes += "\r\n";
    }
    std::string long_last_line;
    while (long_last_line.size() < 2 * 1024 * 1024) {
        long_last_line += "Съешь же ещё этих мягких булок\r\n";
    }
    while (long_last_line.size() < 2 * 1024 * 1024 + 300 * 1024) {
        long_last_line += "хвост без конца ";
    }
    recoding from_utf8 = with_stages('W', 0);
    from_utf8.place_in_stream = false;
    struct piece_case {
        const char* name;
        const std::string& text;
        recoding steps;
    };
    const piece_case cases[] = {
        {"three bytes a byte, -WU", three_bytes, with_stages(0, 'W')},
        {"a last line longer than a piece, -UW", long_last_line, from_utf8},
    };
    filter_settings unix_ends;
    unix_ends.line_end = line_ends::unix_style;
    for (const piece_case& c : cases) {
        chunked_source one_source{c.text, whole};
        string_sink one;
        ASSERT_EQ(filter_stream(one_source.source(), one.sink(), c.steps, unix_ends, vector_level::portable),
                  filter_outcome::completed);
        for (bool placed_writes : {false, true}) {
            for (bool placed_reads : {false, true}) {
                chunked_source source{c.text, whole};
                placed_source source_at_places{.text = c.text, .chunk = 70000};
                string_sink in_order;
                kodrix_test::placed_sink at_places;
                ASSERT_EQ(
                    filter_stream(placed_reads ? source_at_places.source() : source.source(),
                                  placed_writes ? at_places.sink() : in_order.sink(), c.steps, unix_ends,
                                  best_vector_level(), {block_flow::many_converters, 3, placed_writes, placed_reads}),
                    filter_outcome::completed);
                EXPECT_TRUE((placed_writes ? at_places.text : in_order.text) == one.text)
                    << c.name << ", written at places " << placed_writes << ", read at places " << placed_reads;
            }
        }
    }
}

}  // namespace
}  // namespace kodrix
