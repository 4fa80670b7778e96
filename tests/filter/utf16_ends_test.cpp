// UTF-16 read and written around the filter: the line rules act on its characters in every flow, at every read size.
#include "filter/utf16_ends.hpp"

#include "filter/filter_stream.hpp"
#include "support/byte_streams.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace kodrix {
namespace {

using kodrix_test::chunked_source;
using kodrix_test::placed_sink;
using kodrix_test::placed_source;
using kodrix_test::string_sink;

// Checks that UTF-16 run through the line filter comes out as the same rules leave its UTF-8,
// coded again. The expected text comes from filtering the UTF-8 and coding it with a small encoder
// here, or, for the runs with many converters, from a run of filter_stream whose adapters code in
// turn. One helper puts the decoding and encoding adapters around the stream by hand and so must
// finish the writer itself; the other hands the two byte orders to filter_stream. Each run builds
// its own source, sink and coder state, so nothing of one run reaches the next.
constexpr std::size_t whole = std::numeric_limits<std::size_t>::max();

// UTF-16 of well-formed UTF-8, in the test's own few lines: the codec's
// own oracle is iconv, in its tests.
std::string utf16_of(const std::string& utf8, byte_order order, bool mark)
{
    // The lead byte alone decides a character's length and the bytes after it are not checked, so
    // the input must be well formed.
    std::u32string characters;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // The shift leaves the lead's own bits: a mask of 0x1F for two bytes, 0x0F for three, 0x07
        // for four. D0 AF thus gives 0x10, then 0x10 << 6 | 0x2F = 0x42F.
        char32_t c = length == 1 ? lead : static_cast<char32_t>(lead & (0x3Fu >> (length - 1)));
        for (std::size_t k = 1; k < length; ++k) {
            c = c << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
        }
        characters += c;
        i += length;
    }
    std::string out;
    // Puts one 16-bit unit: 0xFEFF goes out as FF FE in little endian and as FE FF in big endian.
    const auto put = [&](char32_t unit) {
        const auto high = static_cast<char>(unit >> 8);
        const auto low = static_cast<char>(unit & 0xFF);
        out += order == byte_order::little_endian ? low : high;
        out += order == byte_order::little_endian ? high : low;
    };
    if (mark) {
        put(0xFEFF);
    }
    for (const char32_t c : characters) {
        // A character past U+FFFF takes two units, ten bits in each: U+1F600 less 0x10000 is
        // 0xF600, whose high bits 0x3D give D83D and low bits 0x200 give DE00.
        if (c >= 0x10000) {
            put(0xD800 + ((c - 0x10000) >> 10));
            put(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            put(c);
        }
    }
    return out;
}

// The defaults leave indentation alone, so a test of line ends names nothing else; the calls that
// convert blanks or tabs pass a width too.
filter_settings rules(line_ends ends, indentation indent = indentation::keep, std::int32_t width = 0)
{
    filter_settings settings;
    settings.line_end = ends;
    settings.indent = indent;
    settings.tab_width = width;
    return settings;
}

struct utf16_run {
    std::string output;
    filter_outcome outcome;
};

// Bytes go from the chunked source through the decoder into the filter, which sees UTF-8, then
// through the encoder into the sink. Both adapters keep pointers to locals of this function, so
// they must not outlive the call.
utf16_run run_utf16(const std::string& input, byte_order order, const filter_settings& settings, std::size_t chunk,
                    block_flow flow, vector_level level, bool carry_mark = true)
{
    chunked_source source{.text = input, .chunk = chunk};
    string_sink sink;
    utf16_reading reading{.inner = source.source(), .level = level};
    reading.decoder.order = order;
    reading.decoder.keep_odd_byte = true;
    utf16_writing writing{.inner = sink.sink(), .level = level};
    writing.encoder.order = order;
    // The writer learns from the reader's decoder whether the input had a mark. With carry_mark
    // the output has one only if the input had; without it, a text that is not empty gets one in
    // any case.
    writing.mark_of = &reading.decoder;
    writing.carry_mark = carry_mark;
    filter_outcome outcome =
        filter_stream(source_of(reading), sink_of(writing), identity_table, settings, level, stream_flow(flow));
    // The encoder may still hold bytes when the filter is done, so the writer is finished after a
    // completed run, and a failure there counts as a failed write. An earlier failure keeps its
    // own outcome.
    if (outcome == filter_outcome::completed && !finish_utf16_writing(writing)) {
        outcome = filter_outcome::write_failed;
    }
    return {sink.text, outcome};
}

// Filters the UTF-8 with no UTF-16 around it, in one plain run, to say what the rules should
// leave. An unfinished run is reported here, and the text written so far is still returned.
std::string filter_utf8(const std::string& text, const filter_settings& settings)
{
    chunked_source source{.text = text};
    string_sink sink;
    EXPECT_EQ(filter_stream(source.source(), sink.sink(), identity_table, settings, vector_level::portable),
              filter_outcome::completed);
    return sink.text;
}

// Longer than a block of the filter, so that the threaded flows cut it at
// odd places and inside pairs; CR LF, lone CR, indentation, Cyrillic, and
// characters beyond U+FFFF.
std::string mixed_text()
{
    std::string text;
    // The periods 9, 4, 3, 50, 5 and 2 meet again only after 900 lines, so indentation, length and
    // line end come in many combinations.
    for (int line = 0; line < 6000; ++line) {
        text += std::string(static_cast<std::size_t>(line % 9), ' ');
        text += line % 4 == 0 ? "\t" : "";
        text += line % 3 == 0 ? "Съешь же ещё этих мягких булок" : "a\xF0\x9F\x98\x80z";
        text += std::string(static_cast<std::size_t>(line * 7 % 50), 'x');
        text += line % 5 == 0 ? "\r" : "";
        text += line % 2 == 0 ? "\r\n" : "\n";
    }
    return text;
}

// A way to run the filter, the size given to the source for its reads, and the words that name the
// pair in a failure.
struct flow_reads {
    block_flow flow;
    std::size_t chunk;
    const char* name;
};

// Reads of 1, 3 and 7 bytes end inside a unit, and reads of 2 bytes part the two units of a
// surrogate pair, so the decoder has to carry what it has over to the next read.
constexpr flow_reads every_flow_and_read[] = {
    {block_flow::in_turn, 1, "in turn, reads of 1 byte"},
    {block_flow::in_turn, 2, "in turn, reads of 2 bytes"},
    {block_flow::in_turn, 3, "in turn, reads of 3 bytes"},
    {block_flow::in_turn, 7, "in turn, reads of 7 bytes"},
    {block_flow::in_turn, 4096, "in turn, reads of 4096 bytes"},
    {block_flow::in_turn, whole, "in turn, whole blocks"},
    {block_flow::threaded, whole, "threaded"},
    {block_flow::written_behind, whole, "written behind"},
    {block_flow::many_converters, whole, "many converters"},
};

TEST(Utf16Ends, TheLineRulesActOnTheCharactersInEveryFlow)
{
    const std::string text = mixed_text();
    // The mark is here as a character of the text, EF BB BF, so the encoder is told to add none
    // for this text; the long one has no mark and asks for it. The last CR has nothing after it,
    // so its meaning is settled only at the end of the input.
    const std::string small = "\xEF\xBB\xBF  \xD0\xAF\r\n\t\xF0\x9F\x98\x80\r";
    const filter_settings every_rule[] = {
        rules(line_ends::unix_style),
        rules(line_ends::dos_style, indentation::blanks_to_tabs, 4),
        rules(line_ends::keep, indentation::tabs_to_blanks, 3),
    };
    for (const byte_order order : {byte_order::little_endian, byte_order::big_endian}) {
        for (const filter_settings& settings : every_rule) {
            const std::string input = utf16_of(text, order, true);
            // Filtering first and coding afterwards must equal filtering between the two adapters.
            // A rule that took half a unit for a blank or a line end would make the two differ.
            const std::string expected = utf16_of(filter_utf8(text, settings), order, true);
            for (const flow_reads& reads : every_flow_and_read) {
                // Reads of a byte or two over the long text say nothing more than over the short one.
                const bool tiny = reads.chunk < 4096;
                const std::string& used = tiny ? small : text;
                const std::string want = tiny ? utf16_of(filter_utf8(small, settings), order, false) : expected;
                const utf16_run run = run_utf16(tiny ? utf16_of(small, order, false) : input, order, settings,
                                                reads.chunk, reads.flow, vector_level::portable);
                EXPECT_EQ(run.outcome, filter_outcome::completed) << reads.name;
                EXPECT_EQ(run.output, want) << reads.name << ", " << used.size() << " bytes of UTF-8";
            }
        }
    }
}

TEST(Utf16Ends, TheMarkIsCarriedOnceAndAnEmptyTextStaysEmpty)
{
    // The lengths are given because a string built from a plain literal would stop at the zero
    // byte. The literals are split after \xFE because the letter a is a hex digit and would be
    // read as part of the escape.
    const struct {
        const char* name;
        std::string input;
        bool carry_mark;
        std::string expected;
    } cases[] = {
        {"a mark carried",
         std::string("\xFF\xFE"
                     "a\0",
                     4),
         true,
         std::string("\xFF\xFE"
                     "a\0",
                     4)},
        {"no mark, none added", std::string("a\0", 2), true, std::string("a\0", 2)},
        {"no mark, one written", std::string("a\0", 2), false,
         std::string("\xFF\xFE"
                     "a\0",
                     4)},
        {"a mark alone", "\xFF\xFE", true, "\xFF\xFE"},
        {"a mark alone, written", "\xFF\xFE", false, "\xFF\xFE"},
        {"nothing", "", false, ""},
        {"the mark of the other order names it", std::string("\xFE\xFF\0a", 4), true,
         std::string("\xFF\xFE"
                     "a\0",
                     4)},
        {"an odd last byte passes", std::string("a\0b", 3), true, std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        for (const flow_reads& reads : every_flow_and_read) {
            // The output is little endian whatever the input's mark says: FE FF 00 61 is read as
            // big endian and comes out as FF FE 61 00. An odd last byte passes since the decoder
            // is told to keep it.
            const utf16_run run = run_utf16(c.input, byte_order::little_endian, rules(line_ends::keep), reads.chunk,
                                            reads.flow, vector_level::portable, c.carry_mark);
            EXPECT_EQ(run.output, c.expected) << c.name << ", " << reads.name;
        }
    }
}

TEST(Utf16Ends, AFailedWriteOrReadIsTheFilters)
{
    // Here the source is plain UTF-8 and only the output is coded, so the sink's failure has to
    // come back through the encoding adapter and out of filter_stream.
    chunked_source source{.text = std::string(300000, 'a')};
    string_sink sink{.fail_from = 1};
    utf16_writing writing{.inner = sink.sink()};
    EXPECT_EQ(filter_stream(source.source(), sink_of(writing), identity_table, rules(line_ends::keep),
                            vector_level::portable),
              filter_outcome::write_failed);

    // What waits at the end: a cut UTF-8 sequence goes out as its byte.
    string_sink last{.fail_from = 0};
    utf16_writing waiting{.inner = last.sink()};
    // D0 opens a sequence of two bytes, so the encoder must wait for the next one. The failing
    // sink is therefore felt when finishing sends out what waited, and finishing must say so.
    const unsigned char lead = 0xD0;
    (void)sink_of(waiting).write(&waiting, &lead, 1);
    EXPECT_FALSE(finish_utf16_writing(waiting));

    // A source says that a read failed by returning a negative count. The lambda uses no context,
    // so a null one will do.
    const byte_source failing{nullptr, [](void*, unsigned char*, std::size_t) -> std::int64_t { return -1; }};
    utf16_reading reading{.inner = failing};
    string_sink out;
    EXPECT_EQ(
        filter_stream(source_of(reading), out.sink(), identity_table, rules(line_ends::keep), vector_level::portable),
        filter_outcome::read_failed);
}

// Who codes the UTF-16 inside filter_stream: its adapters around the ends,
// in turn, or the converters that read at places, each its own blocks.
enum class coders { adapters_in_turn, converters_at_places, converters_in_order };

// What a run leaves for comparison: the mark's flag and the tally are copied from the stream's
// state, which ends with the run.
struct coded_run {
    std::string output;
    filter_outcome outcome;
    bool marked = false;
    utf16_tally tally;
};

// An empty optional for a side means UTF-8 there. The adapters run at the portable vector level
// and the converters at the best one, so comparing the two compares the vector code as well.
coded_run run_coded(const std::string& input, std::optional<byte_order> in, std::optional<byte_order> out,
                    const filter_settings& settings, coders who, bool carry_mark,
                    std::uint64_t write_fails_at = UINT64_MAX)
{
    recoding recoding;
    recoding.utf16_input = in;
    recoding.utf16_output = out;
    utf16_stream utf16;
    utf16.carry_mark = carry_mark;
    utf16.wrapped_flow = stream_flow(block_flow::in_turn);
    coded_run run;
    if (who == coders::adapters_in_turn) {
        chunked_source source{.text = input};
        string_sink sink;
        run.outcome = filter_stream(source.source(), sink.sink(), recoding, settings, vector_level::portable,
                                    block_flow::in_turn, nullptr, &utf16);
        run.output = sink.text;
    } else {
        // Reads at places may come short, and a byte at a time at the end.
        placed_source source{.text = input, .chunk = 70001};
        placed_sink at_places;
        // Only the sink written at places can be made to fail; the other two ways ignore the
        // argument. Its default lies beyond any output, so no write fails.
        at_places.fail_at = write_fails_at;
        string_sink in_order;
        // The same flag picks the sink and tells the flow whether it may write at places, so the
        // two cannot disagree.
        const bool placed = who == coders::converters_at_places;
        run.outcome =
            filter_stream(source.source(), placed ? at_places.sink() : in_order.sink(), recoding, settings,
                          best_vector_level(), {block_flow::many_converters, 3, placed, true}, nullptr, &utf16);
        run.output = placed ? at_places.text : in_order.text;
    }
    run.marked = utf16.marked;
    run.tally = utf16.tally;
    return run;
}

// The unit `unit` put into a UTF-16 text at byte `at`.
void put_unit_at(std::string& text, std::size_t at, char32_t unit, byte_order order)
{
    // The unit is inserted, not written over another, so what follows moves on by two bytes. The
    // place must be even, or the units after it would be split.
    unsigned char bytes[2];
    put_utf16_unit(bytes, unit, order);
    text.insert(at, reinterpret_cast<const char*>(bytes), 2);
}

// Several of the converters' blocks: lines longer than their buffers (the
// output goes out in pieces, coded as it goes), pairs, lone surrogates, and
// at the blocks' bounds, where the converters cut the input and look for the
// line feed that starts a job, units whose bytes hold a line feed's (U+040A,
// U+0A0A, U+0A00, and across two units U+0A20 U+2000 U+0A20), each before
// blanks that a false line start would turn into a tab, and a mark's character at the start of each line, which only
// the text's start takes for a mark.
std::string text_across_blocks(std::size_t block_size)
{
    std::string text = mixed_text();
    // With 900 KiB in one line, no line feed turns up for a long way, and a converter has to write
    // the line in pieces.
    text += std::string(900 * 1024, 'q') + "\xF0\x9F\x98\x80\r\n";
    // Each pass adds 46 bytes of UTF-8, or 58 of UTF-16, so the text spans three more blocks in
    // either coding.
    for (const std::size_t end = text.size() + 3 * block_size; text.size() < end;) {
        // U+0A20 U+2000 U+0A20 is 20 0A 00 20 20 0A in little endian, where 0A 00 looks like a
        // line feed, and 0A 20 20 00 0A 20 in big endian, where 00 0A does. Both start at an odd
        // byte, so only a search that keeps to whole units passes them by.
        text +=
            "\xEF\xBB\xBF\xD0\xAF\xF0\x9F\x98\x80\xD0\x8A    \xE0\xA8\x8A    \xE0\xA8\x80    "
            "\xE0\xA8\xA0\xE2\x80\x80\xE0\xA8\xA0    \xD1\x8C\r\n";
    }
    text += "\xD0\xAF no line feed at the end";
    return text;
}

TEST(Utf16Ends, TheConvertersCodeUtf16AsTheAdaptersDo)
{
    // This recoding converts nothing: it only lets the plan be asked for the block size, so that
    // the troublesome units can be put at the blocks' bounds.
    const recoding probe = [] {
        recoding r;
        r.utf16_input = byte_order::little_endian;
        return r;
    }();
    stream_flow flow{block_flow::many_converters, 3, true, true};
    flow.codes_utf16 = true;
    const std::size_t block_size = plan_stream(probe, rules(line_ends::unix_style), flow).block_size;
    // A size of zero would make block_size - 2 wrap round below and add no blocks to the text, so
    // the test stops here.
    ASSERT_GT(block_size, 0U);
    const std::string text = text_across_blocks(block_size);
    const struct {
        const char* name;
        std::optional<byte_order> in;
        std::optional<byte_order> out;
        bool mark;
    } directions[] = {
        {"L to L, marked", byte_order::little_endian, byte_order::little_endian, true},
        {"B to B, no mark", byte_order::big_endian, byte_order::big_endian, false},
        {"L to U", byte_order::little_endian, std::nullopt, true},
        {"B to L, no mark", byte_order::big_endian, byte_order::little_endian, false},
        {"U to L", std::nullopt, byte_order::little_endian, false},
        {"U to B", std::nullopt, byte_order::big_endian, false},
    };
    const filter_settings every_rule[] = {
        rules(line_ends::unix_style),
        rules(line_ends::dos_style, indentation::blanks_to_tabs, 4),
        rules(line_ends::keep),
    };
    for (const auto& d : directions) {
        std::string input = text;
        if (d.in) {
            input = utf16_of(text, *d.in, d.mark);
            // Lone surrogates at a block's bound and beside it, and an odd last byte.
            put_unit_at(input, block_size - 2, 0xD800, *d.in);
            // This low surrogate opens the third block, and the high one above closes the first.
            // In both places a converter must look past its own bound to know whether the unit has
            // a partner.
            put_unit_at(input, 2 * block_size, 0xDC00, *d.in);
            input += '\x41';
        } else {
            input = "\xEF\xBB\xBF" + input;
            input.insert(block_size, "\xED\xA0\x80\xFF");  // a high surrogate's three bytes, a byte of no character
        }
        for (const filter_settings& settings : every_rule) {
            // The run in turn is the model for the converters. The mark is carried only where
            // input and output have the same coding.
            const coded_run base = run_coded(input, d.in, d.out, settings, coders::adapters_in_turn, d.in == d.out);
            ASSERT_EQ(base.outcome, filter_outcome::completed) << d.name;
            // If the input held nothing malformed, equal tallies would prove nothing. The sum is
            // taken because UTF-16 and UTF-8 input may count their faults in different fields.
            EXPECT_GT(base.tally.lone_surrogates + base.tally.invalid_bytes, 0U) << d.name;
            for (const coders who : {coders::converters_at_places, coders::converters_in_order}) {
                const coded_run run = run_coded(input, d.in, d.out, settings, who, d.in == d.out);
                EXPECT_EQ(run.outcome, filter_outcome::completed) << d.name;
                // Compared as a truth value, since a failed EXPECT_EQ would print megabytes of
                // text.
                EXPECT_TRUE(run.output == base.output) << d.name << ", coders " << static_cast<int>(who);
                EXPECT_EQ(run.marked, base.marked) << d.name;
                // The counts must agree although several converters share the work: a surrogate at
                // a bound is counted once, not by the converters on both sides.
                EXPECT_EQ(run.tally.lone_surrogates, base.tally.lone_surrogates) << d.name;
                EXPECT_EQ(run.tally.odd_bytes, base.tally.odd_bytes) << d.name;
                EXPECT_EQ(run.tally.invalid_bytes, base.tally.invalid_bytes) << d.name;
            }
        }
    }
}

TEST(Utf16Ends, TheConvertersWriteTheMarkOnceAndKeepAnEmptyTextEmpty)
{
    const std::string lf_le("\n\0", 2);
    // A mark is written only where there is text, so an empty input and a single odd byte get
    // none. A UTF-8 mark becomes FF FE and is not doubled. Two CRs with no LF after either give
    // two line feeds.
    const struct {
        const char* name;
        std::string input;
        std::optional<byte_order> in;
        bool carry_mark;
        std::string expected;
    } cases[] = {
        {"a mark carried", "\xFF\xFE" + lf_le, byte_order::little_endian, true, "\xFF\xFE" + lf_le},
        {"no mark, none added", lf_le, byte_order::little_endian, true, lf_le},
        {"no mark, one written", lf_le, byte_order::little_endian, false, "\xFF\xFE" + lf_le},
        {"a mark alone", "\xFF\xFE", byte_order::little_endian, true, "\xFF\xFE"},
        {"the mark of the other order names it", std::string("\xFE\xFF\0\n", 4), byte_order::little_endian, true,
         "\xFF\xFE" + lf_le},
        {"nothing", "", byte_order::little_endian, false, ""},
        {"an odd byte alone, no text to mark", "B", byte_order::little_endian, false, "B"},
        {"UTF-8 with its mark", "\xEF\xBB\xBF\n", std::nullopt, false, "\xFF\xFE" + lf_le},
        {"UTF-8 of lone CRs, each a line end", "\r\r", std::nullopt, false, "\xFF\xFE" + lf_le + lf_le},
    };
    for (const auto& c : cases) {
        for (const coders who : {coders::converters_at_places, coders::converters_in_order}) {
            const coded_run run =
                run_coded(c.input, c.in, byte_order::little_endian, rules(line_ends::unix_style), who, c.carry_mark);
            EXPECT_EQ(run.outcome, filter_outcome::completed) << c.name;
            EXPECT_EQ(run.output, c.expected) << c.name << ", coders " << static_cast<int>(who);
        }
    }
}

TEST(Utf16Ends, TheConvertersStopAtAFailedWriteOrRead)
{
    std::string text;
    // Nine bytes of UTF-8 a line become 16 of UTF-16 and, with the CR gone, 14 in the output: over
    // 6 MiB in all, so the failure at 3 MiB comes well inside it.
    while (text.size() < 4 * 1024 * 1024) {
        text += "\xD0\xAF line\r\n";
    }
    const std::string input = utf16_of(text, byte_order::little_endian, true);
    const coded_run whole_run = run_coded(input, byte_order::little_endian, byte_order::little_endian,
                                          rules(line_ends::unix_style), coders::adapters_in_turn, true);
    constexpr std::uint64_t fails_at = 3 * 1024 * 1024;
    const coded_run failed = run_coded(input, byte_order::little_endian, byte_order::little_endian,
                                       rules(line_ends::unix_style), coders::converters_at_places, true, fails_at);
    EXPECT_EQ(failed.outcome, filter_outcome::write_failed);
    // Writes at places need not land in order, so only the first MiB, far before the failure, is
    // compared. It must be there in full, as a shorter output would not compare equal.
    EXPECT_TRUE(whole_run.output.compare(0, 1024 * 1024, failed.output, 0, 1024 * 1024) == 0);

    recoding recoding;
    recoding.utf16_input = byte_order::little_endian;
    utf16_stream utf16;
    placed_source source{.text = input, .fail_at = 1};  // the mark's read fails
    placed_sink sink;
    EXPECT_EQ(filter_stream(source.source(), sink.sink(), recoding, rules(line_ends::keep), best_vector_level(),
                            {block_flow::many_converters, 3, true, true}, nullptr, &utf16),
              filter_outcome::read_failed);
    // The mark is read before any text is converted, so its failure must leave the output
    // untouched.
    EXPECT_TRUE(sink.text.empty());
}

}  // namespace
}  // namespace kodrix
