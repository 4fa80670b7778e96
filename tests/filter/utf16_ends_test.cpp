// UTF-16 read and written around the filter: the line rules act on its characters in every flow, at every read size.
#include "filter/utf16_ends.hpp"

#include "filter/filter_stream.hpp"
#include "support/byte_streams.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace kodrix {
namespace {

using kodrix_test::chunked_source;
using kodrix_test::string_sink;

constexpr std::size_t whole = std::numeric_limits<std::size_t>::max();

// UTF-16 of well-formed UTF-8, in the test's own few lines: the codec's
// own oracle is iconv, in its tests.
std::string utf16_of(const std::string& utf8, byte_order order, bool mark)
{
    std::u32string characters;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t c = length == 1 ? lead : static_cast<char32_t>(lead & (0x3Fu >> (length - 1)));
        for (std::size_t k = 1; k < length; ++k) {
            c = c << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
        }
        characters += c;
        i += length;
    }
    std::string out;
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
        if (c >= 0x10000) {
            put(0xD800 + ((c - 0x10000) >> 10));
            put(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            put(c);
        }
    }
    return out;
}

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
    writing.mark_of = &reading.decoder;
    writing.carry_mark = carry_mark;
    filter_outcome outcome =
        filter_stream(source_of(reading), sink_of(writing), identity_table, settings, level, stream_flow(flow));
    if (outcome == filter_outcome::completed && !finish_utf16_writing(writing)) {
        outcome = filter_outcome::write_failed;
    }
    return {sink.text, outcome};
}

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

struct flow_reads {
    block_flow flow;
    std::size_t chunk;
    const char* name;
};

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
    const std::string small = "\xEF\xBB\xBF  \xD0\xAF\r\n\t\xF0\x9F\x98\x80\r";
    const filter_settings every_rule[] = {
        rules(line_ends::unix_style),
        rules(line_ends::dos_style, indentation::blanks_to_tabs, 4),
        rules(line_ends::keep, indentation::tabs_to_blanks, 3),
    };
    for (const byte_order order : {byte_order::little_endian, byte_order::big_endian}) {
        for (const filter_settings& settings : every_rule) {
            const std::string input = utf16_of(text, order, true);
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
            const utf16_run run = run_utf16(c.input, byte_order::little_endian, rules(line_ends::keep), reads.chunk,
                                            reads.flow, vector_level::portable, c.carry_mark);
            EXPECT_EQ(run.output, c.expected) << c.name << ", " << reads.name;
        }
    }
}

TEST(Utf16Ends, AFailedWriteOrReadIsTheFilters)
{
    chunked_source source{.text = std::string(300000, 'a')};
    string_sink sink{.fail_from = 1};
    utf16_writing writing{.inner = sink.sink()};
    EXPECT_EQ(filter_stream(source.source(), sink_of(writing), identity_table, rules(line_ends::keep),
                            vector_level::portable),
              filter_outcome::write_failed);

    // What waits at the end: a cut UTF-8 sequence goes out as its byte.
    string_sink last{.fail_from = 0};
    utf16_writing waiting{.inner = last.sink()};
    const unsigned char lead = 0xD0;
    (void)sink_of(waiting).write(&waiting, &lead, 1);
    EXPECT_FALSE(finish_utf16_writing(waiting));

    const byte_source failing{nullptr, [](void*, unsigned char*, std::size_t) -> std::int64_t { return -1; }};
    utf16_reading reading{.inner = failing};
    string_sink out;
    EXPECT_EQ(
        filter_stream(source_of(reading), out.sink(), identity_table, rules(line_ends::keep), vector_level::portable),
        filter_outcome::read_failed);
}

}  // namespace
}  // namespace kodrix
