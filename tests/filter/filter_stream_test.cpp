// The byte filter's rules, on every fast path, in every flow, at the reads each flow meets.
#include "filter/filter_stream.hpp"
#include "support/byte_streams.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kodrix {
namespace {

using kodrix_test::chunked_source;
using kodrix_test::placed_sink;
using kodrix_test::placed_source;
using kodrix_test::string_sink;

constexpr std::size_t whole = std::numeric_limits<std::size_t>::max();  // reads of a full block

// How the input of a flow is read. The in-turn flow serves pipes and
// terminals, which hand over any number of bytes at a time. The threaded
// flows serve regular files only, whose reads fill the block but for the
// last one and, rarely (after a signal, on a network file system), one short
// read in the middle.
struct read_pattern {
    const char* name;
    std::size_t chunk = whole;
    int short_read_at = 0;  // the read, counted from 1, that is short
    std::size_t short_read_size = 0;
};

constexpr read_pattern pipe_reads[] = {
    {"reads of 1 byte", 1},  {"reads of 2 bytes", 2},       {"reads of 3 bytes", 3},
    {"reads of 7 bytes", 7}, {"reads of 4096 bytes", 4096}, {"whole blocks", whole},
};

constexpr read_pattern file_reads[] = {
    {"whole blocks", whole},
    {"a short first read", whole, 1, 3},
    {"a short read after a block", whole, 2, 4099},
};

// The filter's settings as the option words -d, -u, -t<n> and -b<n> make
// them, the value read as atoi reads it.
filter_settings settings_from_options(const std::string& options)
{
    std::istringstream words(options);
    filter_settings settings;
    for (std::string word; words >> word;) {
        const char letter = word.size() > 1 ? word[1] : 0;
        if (letter == 'd' || letter == 'u') {
            settings.line_end = letter == 'd' ? line_ends::dos_style : line_ends::unix_style;
        } else if (letter == 't' || letter == 'b') {
            settings.indent = letter == 't' ? indentation::blanks_to_tabs : indentation::tabs_to_blanks;
            settings.tab_width = static_cast<std::int32_t>(std::atoi(word.c_str() + 2));
        }
    }
    return settings;
}

std::string filter(const std::string& input, const filter_settings& settings, const byte_table& table,
                   const read_pattern& reads, vector_level level, block_flow flow = block_flow::in_turn)
{
    chunked_source source{.text = input,
                          .chunk = reads.chunk,
                          .short_read_at = reads.short_read_at,
                          .short_read_size = reads.short_read_size};
    string_sink sink;
    EXPECT_EQ(filter_stream(source.source(), sink.sink(), table, settings, level, flow), filter_outcome::completed);
    return sink.text;
}

// The line ends a text holds, as the line rules read them: each LF, those
// after a run of CRs, and the CRs of runs that no LF ends.
struct line_ends_counted {
    std::uint64_t line_feeds = 0;
    std::uint64_t after_carriage_returns = 0;
    std::uint64_t lone_carriage_returns = 0;
    bool operator==(const line_ends_counted&) const = default;
};

line_ends_counted line_ends_in(const std::string& text)
{
    line_ends_counted counted;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t run = i;
        while (run < text.size() && text[run] == '\r') {
            ++run;
        }
        if (run < text.size() && text[run] == '\n') {
            ++counted.line_feeds;
            counted.after_carriage_returns += run > i ? 1 : 0;
            i = run + 1;
        } else {
            counted.lone_carriage_returns += run - i;
            i = std::max(run, i + 1);
        }
    }
    return counted;
}

// The lines whose leading whitespace the tab rules change: under -t those
// with a group of blanks (TABs among them leave the count alone), under -b
// those with a TAB. Under -u and -d a CR that no LF ends is a line end, and
// the CRs before an LF go with it; else a CR is a byte of the line.
std::uint64_t reindented_lines_in(const std::string& text, const filter_settings& settings)
{
    const bool line_rules = settings.line_end != line_ends::keep;
    std::uint64_t changed = 0;
    std::uint64_t blanks = 0;
    bool tabs = false;
    bool leading = true;
    const auto end_line = [&] {
        const bool to_tabs = settings.indent == indentation::blanks_to_tabs;
        changed += (to_tabs ? blanks >= static_cast<std::uint64_t>(settings.tab_width) : tabs) ? 1 : 0;
        blanks = 0;
        tabs = false;
        leading = true;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n' || (line_rules && c == '\r')) {
            if (c == '\r') {
                std::size_t run = i;
                while (run < text.size() && text[run] == '\r') {
                    ++run;
                }
                if (run < text.size() && text[run] == '\n') {
                    i = run;  // the CRs and their LF: one line end
                } else {
                    for (std::size_t k = i; k < run; ++k) {
                        end_line();  // each a line end of its own
                    }
                    i = run - 1;
                    continue;
                }
            }
            end_line();
        } else if (leading && c == ' ') {
            ++blanks;
        } else if (leading && c == '\t') {
            tabs = true;
        } else if (leading) {
            const bool to_tabs = settings.indent == indentation::blanks_to_tabs;
            changed += (to_tabs ? blanks >= static_cast<std::uint64_t>(settings.tab_width) : tabs) ? 1 : 0;
            blanks = 0;
            tabs = false;
            leading = false;
        }
    }
    if (leading && text.size() > 0) {
        end_line();
    }
    return changed;
}

line_ends_counted line_ends_of(const line_tally& tally)
{
    return {tally.line_feeds.load(), tally.after_carriage_returns.load(), tally.lone_carriage_returns.load()};
}

constexpr block_flow every_flow[] = {block_flow::in_turn, block_flow::threaded, block_flow::written_behind,
                                     block_flow::many_converters};

const char* name_of(block_flow flow)
{
    constexpr const char* names[] = {"in turn", "threaded", "written behind", "many converters"};
    return names[static_cast<int>(flow)];
}

std::span<const read_pattern> reads_of(block_flow flow)
{
    if (flow == block_flow::in_turn) {
        return pipe_reads;
    }
    return file_reads;
}

constexpr read_pattern whole_blocks{"whole blocks", whole};

byte_table identity_with(const std::vector<std::pair<char, char>>& changes)
{
    byte_table table = identity_table;
    for (auto [from, to] : changes) {
        table[static_cast<unsigned char>(from)] = static_cast<unsigned char>(to);
    }
    return table;
}

struct filter_case {
    const char* name;
    const char* options;
    std::string input;
    std::string expected;
    std::vector<std::pair<char, char>> table_changes = {};
};

std::string blanks(std::size_t n)
{
    return std::string(n, ' ');
}

std::string tabs(std::size_t n)
{
    return std::string(n, '\t');
}

std::string repeated(const std::string& text, std::size_t times)
{
    std::string all;
    for (std::size_t i = 0; i < times; ++i) {
        all += text;
    }
    return all;
}

const std::string nul_ff = std::string("a\0b\xff\n", 5);

// One converted block of the filter fills its output buffer of two blocks.
constexpr std::size_t output_buffer = 2 * filter_block_size;

const std::vector<filter_case> filter_cases = {
    {.name = "empty", .options = "", .input = "", .expected = ""},
    {.name = "empty-d-t4", .options = "-d -t4", .input = "", .expected = ""},
    {.name = "empty-u-b4", .options = "-u -b4", .input = "", .expected = ""},
    // blanks to tabs
    {.name = "t4-two-groups", .options = "-t4", .input = blanks(8) + "x\n", .expected = "\t\tx\n"},
    {.name = "t4-inner-blanks-stay",
     .options = "-t4",
     .input = "x" + blanks(8) + "y\n",
     .expected = "x" + blanks(8) + "y\n"},
    {.name = "t4-only-leading",
     .options = "-t4",
     .input = blanks(4) + "x" + blanks(4) + "y\n",
     .expected = "\tx" + blanks(4) + "y\n"},
    {.name = "t4-tabs-between-groups", .options = "-t4", .input = "\t  \t  x\n", .expected = "\t\t\tx\n"},
    {.name = "t4-tab-keeps-count", .options = "-t4", .input = "  \t  x\n", .expected = "\t\tx\n"},
    {.name = "t4-blank-line", .options = "-t4", .input = blanks(8) + "\n", .expected = "\t\t\n"},
    {.name = "t4-d-blank-line", .options = "-t4 -d", .input = blanks(8) + "\n", .expected = "\t\t\r\n"},
    {.name = "t4-crlf-kept",
     .options = "-t4",
     .input = blanks(4) + "\r\n" + blanks(4) + "x\r\n",
     .expected = "\t\r\n\tx\r\n"},
    {.name = "t4-u-crlf",
     .options = "-t4 -u",
     .input = blanks(4) + "\r\n" + blanks(4) + "x\r\n",
     .expected = "\t\n\tx\n"},
    {.name = "t4-u-cr-first", .options = "-t4 -u", .input = "\r" + blanks(4) + "x\n", .expected = "\n\tx\n"},
    {.name = "t4-cr-ends-whitespace",
     .options = "-t4",
     .input = "\r" + blanks(4) + "x\n",
     .expected = "\r" + blanks(4) + "x\n"},
    {.name = "t4-u-cr-inside-blanks", .options = "-t4 -u", .input = "  \r  x", .expected = "  \n  x"},
    {.name = "t4-u-cr-crlf-inside-blanks",
     .options = "-t4 -u",
     .input = "  \r\r\n" + blanks(4) + "x",
     .expected = "  \n\tx"},
    {.name = "t4-d-mac-lines",
     .options = "-t4 -d",
     .input = blanks(4) + "a\r" + blanks(8) + "b\r",
     .expected = "\ta\r\n\t\tb\r\n"},
    {.name = "t1", .options = "-t1", .input = "  x", .expected = "\t\tx"},
    {.name = "t1-eight-tabs", .options = "-t1", .input = blanks(8) + "x", .expected = tabs(8) + "x"},
    {.name = "t1-nine-tabs", .options = "-t1", .input = blanks(9) + "x", .expected = tabs(9) + "x"},
    {.name = "t2-odd", .options = "-t2", .input = blanks(21) + "x", .expected = tabs(10) + " x"},
    {.name = "t4-63-blanks", .options = "-t4", .input = blanks(63) + "x", .expected = tabs(15) + "   x"},
    {.name = "t4-64-blanks", .options = "-t4", .input = blanks(64) + "x", .expected = tabs(16) + "x"},
    {.name = "t4-65-blanks", .options = "-t4", .input = blanks(65) + "x", .expected = tabs(16) + " x"},
    {.name = "t4-70-blanks", .options = "-t4", .input = blanks(70) + "x", .expected = tabs(17) + "  x"},
    {.name = "t4-long-mixed",
     .options = "-t4",
     .input = blanks(60) + "\t" + blanks(10) + "x",
     .expected = tabs(15) + "\t\t\t  x"},
    {.name = "t3-mixed", .options = "-t3", .input = blanks(20) + "\t" + blanks(5) + "x", .expected = tabs(9) + " x"},
    {.name = "t4-no-line-end", .options = "-t4", .input = blanks(4) + "x", .expected = "\tx"},
    // blanks of an incomplete group are kept, written where the whitespace ends
    {.name = "t4-rest-before-text", .options = "-t4", .input = blanks(6) + "x\n", .expected = "\t  x\n"},
    {.name = "t4-rest-before-tab", .options = "-t4", .input = "  \t x", .expected = "\t   x"},
    {.name = "t4-rest-before-lf", .options = "-t4", .input = blanks(3) + "\n", .expected = blanks(3) + "\n"},
    {.name = "t4-d-rest-before-crlf", .options = "-t4 -d", .input = blanks(3) + "\r\n", .expected = blanks(3) + "\r\n"},
    {.name = "t4-rest-before-cr", .options = "-t4", .input = blanks(3) + "\r\n", .expected = blanks(3) + "\r\n"},
    {.name = "t4-rest-at-end", .options = "-t4", .input = blanks(5), .expected = "\t "},
    {.name = "t4-u-rest-across-cr", .options = "-t4 -u", .input = "  \r x\n", .expected = "  \n x\n"},
    // tabs to blanks
    {.name = "b4-only-leading", .options = "-b4", .input = "\tx\ty\n", .expected = blanks(4) + "x\ty\n"},
    {.name = "b4-after-blank", .options = "-b4", .input = " \tx", .expected = blanks(5) + "x"},
    {.name = "b4-between-blanks",
     .options = "-b4",
     .input = blanks(4) + "\t" + blanks(4) + "x",
     .expected = blanks(12) + "x"},
    {.name = "b3-two-tabs", .options = "-b3", .input = "\t\tx", .expected = blanks(6) + "x"},
    {.name = "b8-expansion-of-8", .options = "-b8", .input = "\tx", .expected = blanks(8) + "x"},
    {.name = "b9-expansion-of-9", .options = "-b9", .input = "\tx", .expected = blanks(9) + "x"},
    {.name = "b4-u-cr-first", .options = "-b4 -u", .input = "\r\tx\n", .expected = "\n" + blanks(4) + "x\n"},
    {.name = "b4-cr-ends-whitespace", .options = "-b4", .input = "\r\tx\n", .expected = "\r\tx\n"},
    {.name = "b2-two-lines", .options = "-b2", .input = "\t\n\tx\n", .expected = "  \n  x\n"},
    // after an LF inside a block: the widest conversion made at once, and the first one left to the general rules
    {.name = "b16-64-blanks-after-lf",
     .options = "-b16",
     .input = repeated("line\n" + tabs(4) + std::string(200, 'y') + "\n", 3),
     .expected = repeated("line\n" + blanks(64) + std::string(200, 'y') + "\n", 3)},
    {.name = "b13-65-blanks-after-lf",
     .options = "-b13",
     .input = repeated("line\n" + tabs(5) + std::string(200, 'y') + "\n", 3),
     .expected = repeated("line\n" + blanks(65) + std::string(200, 'y') + "\n", 3)},
    {.name = "d-b64-many-short-lines",
     .options = "-d -b64",
     .input = repeated("\tx\n", 20000),
     .expected = repeated(blanks(64) + "x\r\n", 20000)},
    {.name = "b-fills-output-buffer",
     .options = "-b262144",
     .input = "\tx\n\ty\n",
     .expected = blanks(output_buffer) + "x\n" + blanks(output_buffer) + "y\n"},
    {.name = "b-fills-output-buffer-exactly-then-long-lines",
     .options = "-b262143 -d",
     .input = "\tx" + std::string(200, 'y') + "\n" + std::string(200, 'z') + "\n",
     .expected = blanks(output_buffer - 1) + "x" + std::string(200, 'y') + "\r\n" + std::string(200, 'z') + "\r\n"},
    {.name = "b-overfills-output-buffer",
     .options = "-b262145",
     .input = "\tx\n\ty\n",
     .expected = blanks(output_buffer + 1) + "x\n" + blanks(output_buffer + 1) + "y\n"},
    // a width of 0 or below converts nothing
    {.name = "t0", .options = "-t0", .input = blanks(4) + "x", .expected = blanks(4) + "x"},
    {.name = "b0", .options = "-b0", .input = "\tx", .expected = "\tx"},
    {.name = "t-negative", .options = "-t-4", .input = blanks(4) + "x", .expected = blanks(4) + "x"},
    {.name = "b-negative", .options = "-b-1", .input = "\tx", .expected = "\tx"},
    {.name = "t-no-value", .options = "-t", .input = blanks(4) + "x", .expected = blanks(4) + "x"},
    // line ends
    {.name = "d-mixed", .options = "-d", .input = "a\r\nb\n", .expected = "a\r\nb\r\n"},
    // A CR is a line end of its own (Mac files), but a run of CRs that
    // ends at an LF is one line end with it.
    {.name = "d-lone-cr", .options = "-d", .input = "a\rb", .expected = "a\r\nb"},
    {.name = "u-lone-cr", .options = "-u", .input = "a\rb", .expected = "a\nb"},
    {.name = "u-two-lone-crs", .options = "-u", .input = "a\r\rb\r", .expected = "a\n\nb\n"},
    {.name = "d-cr-at-the-end", .options = "-d", .input = "a\r", .expected = "a\r\n"},
    {.name = "u-cr-cr-lf-then-lone", .options = "-u", .input = "a\r\r\nb\rc\r\n", .expected = "a\nb\nc\n"},
    {.name = "keep-lone-cr", .options = "", .input = "a\rb", .expected = "a\rb"},
    {.name = "u-crlf", .options = "-u", .input = "a\r\nb\r\n", .expected = "a\nb\n"},
    {.name = "d-cr-cr-lf", .options = "-d", .input = "a\r\r\n", .expected = "a\r\n"},
    {.name = "d-empty-lines", .options = "-d", .input = "a\n\n", .expected = "a\r\n\r\n"},
    {.name = "d-no-line-end", .options = "-d", .input = "a", .expected = "a"},
    {.name = "d-only-crlf", .options = "-d", .input = "\r\n\r\n", .expected = "\r\n\r\n"},
    {.name = "u-only-cr", .options = "-u", .input = "\r\r\r", .expected = "\n\n\n"},
    {.name = "d-lines-across-windows",
     .options = "-d",
     .input = repeated("a line of text\r\n" + std::string(90, 'z') + "\n", 4),
     .expected = repeated("a line of text\r\n" + std::string(90, 'z') + "\r\n", 4)},
    {.name = "u-cr-then-line-longer-than-a-block",
     .options = "-u",
     .input = "a\rb" + std::string(filter_block_size + 100, 'c') + "\n",
     .expected = "a\nb" + std::string(filter_block_size + 100, 'c') + "\n"},
    {.name = "u-crs-across-a-block-end",
     .options = "-u",
     .input = std::string(filter_block_size - 1, 'c') + "\r\r\n\r" + std::string(filter_block_size, 'd') + "\r",
     .expected = std::string(filter_block_size - 1, 'c') + "\n\n" + std::string(filter_block_size, 'd') + "\n"},
    // recoding comes first, inserted bytes are not recoded
    {.name = "recoded-to-lf", .options = "-d", .input = "aZb", .expected = "a\r\nb", .table_changes = {{'Z', '\n'}}},
    {.name = "lf-recoded-away", .options = "-d", .input = "a\nb", .expected = "aNb", .table_changes = {{'\n', 'N'}}},
    {.name = "t4-lf-recoded-away",
     .options = "-t4 -d",
     .input = "  a\n  b",
     .expected = "  aN  b",
     .table_changes = {{'\n', 'N'}}},
    {.name = "recoded-to-blank",
     .options = "-t4",
     .input = "____x\n",
     .expected = "\tx\n",
     .table_changes = {{'_', ' '}}},
    {.name = "blank-recoded-away",
     .options = "-t4",
     .input = blanks(4) + "x",
     .expected = "....x",
     .table_changes = {{' ', '.'}}},
    {.name = "inserted-cr-not-recoded",
     .options = "-d",
     .input = "a\nb",
     .expected = "a\r\nb",
     .table_changes = {{'\r', 'R'}}},
    {.name = "cr-recoded-away", .options = "-d", .input = "a\rb", .expected = "aRb", .table_changes = {{'\r', 'R'}}},
    {.name = "recoded-to-tab",
     .options = "-b4",
     .input = "Tx",
     .expected = blanks(4) + "x",
     .table_changes = {{'T', '\t'}}},
    // NUL and 0xFF are ordinary bytes
    {.name = "nul-ff-d-t4", .options = "-d -t4", .input = nul_ff, .expected = std::string("a\0b\xff\r\n", 6)},
    {.name = "nul-ff-u-b4", .options = "-u -b4", .input = nul_ff, .expected = nul_ff},
    {.name = "nul-ff-recoded",
     .options = "",
     .input = nul_ff,
     .expected = std::string("a\0B\xfe\n", 5),
     .table_changes = {{'b', 'B'}, {'\xff', '\xfe'}}},
};

// Each flow is a test of its own: the threaded ones start threads for every
// case, which costs most where threads start slowly (under Wine).
struct ByteFilterFlow : ::testing::TestWithParam<block_flow> {};

TEST_P(ByteFilterFlow, CasesOnEveryPathAtItsReadSizes)
{
    const block_flow flow = GetParam();
    for (const filter_case& c : filter_cases) {
        const filter_settings settings = settings_from_options(c.options);
        const byte_table table = identity_with(c.table_changes);
        for (vector_level level : host_vector_levels()) {
            for (const read_pattern& reads : reads_of(flow)) {
                EXPECT_EQ(filter(c.input, settings, table, reads, level, flow), c.expected)
                    << c.name << ", " << name_of(level) << " path, " << name_of(flow) << ", " << reads.name;
            }
        }
    }
}

TEST_P(ByteFilterFlow, LongLinesAndMixedTextAgreeOnEveryPath)
{
    // A text longer than one block of the filter, with CR LF pairs, lone CRs,
    // indentation and long lines, must come out the same however it is read.
    const block_flow flow = GetParam();
    std::string text;
    for (int line = 0; line < 3000; ++line) {
        text += blanks(static_cast<std::size_t>(line % 11)) + (line % 3 == 0 ? "\t" : "");
        text += std::string(static_cast<std::size_t>(line * 37 % 200), static_cast<char>('a' + line % 26));
        text += line % 5 == 0 ? "\r" : "";
        text += line % 7 == 3 ? "\r  mac" : "";  // a lone CR, a line end of its own under -d and -u
        text += line % 2 == 0 ? "\r\n" : "\n";
    }
    text += std::string(300000, 'z');
    const byte_table table = identity_with({{'q', '\n'}, {'\n', 'Q'}});
    std::string recoded = text;
    for (char& c : recoded) {
        c = static_cast<char>(table[static_cast<unsigned char>(c)]);
    }
    // -v counts the line ends as the rules meet them, after the table.
    const line_ends_counted held = line_ends_in(recoded);
    for (const char* options : {"-d -t4", "-u -b3", "-d", "-u", "-t8", ""}) {
        filter_settings settings = settings_from_options(options);
        const std::string expected = filter(text, settings, table, whole_blocks, vector_level::portable);
        for (vector_level level : host_vector_levels()) {
            for (const read_pattern& reads : reads_of(flow)) {
                line_tally met;
                settings.lines_met = &met;
                EXPECT_EQ(filter(text, settings, table, reads, level, flow), expected)
                    << options << ", " << name_of(level) << " path, " << name_of(flow) << ", " << reads.name;
                if (settings.line_end != line_ends::keep) {
                    EXPECT_TRUE(line_ends_of(met) == held)
                        << options << ", " << name_of(level) << " path, " << name_of(flow) << ", " << reads.name;
                }
                if (settings.indent != indentation::keep) {
                    EXPECT_EQ(met.reindented_lines.load(), reindented_lines_in(recoded, settings))
                        << options << ", " << name_of(level) << " path, " << name_of(flow) << ", " << reads.name;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryFlow, ByteFilterFlow, ::testing::ValuesIn(every_flow),
                         [](const ::testing::TestParamInfo<block_flow>& flow_info) {
                             std::string name = name_of(flow_info.param);
                             std::replace(name.begin(), name.end(), '-', '_');
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

TEST(ByteFilter, ManyConvertersGiveTheBytesOfOneAcrossEveryBlockEdge)
{
    // Blocks are cut after their last line feed and converted apart. Lines
    // cross the edges of the reads and of the blocks; lines longer than a
    // block (one of them all leading blanks, held back across blocks) carry
    // the rules' state into the block after; CR LF pairs and lone CRs fall
    // on every side of an edge.
    std::string text;
    std::uint64_t random = 88172645463325252u;
    const auto next = [&random] {
        random ^= random << 13;
        random ^= random >> 7;
        random ^= random << 17;
        return random;
    };
    for (int line = 0; text.size() < 2 * 1024 * 1024; ++line) {
        text += blanks(next() % 10) + (next() % 3 == 0 ? "\t  \t" : "");
        if (line % 997 == 500) {
            // Words, blanks and tabs inside: none of them leads its line.
            for (std::size_t end = text.size() + 300000 + next() % 400000; text.size() < end;) {
                text += std::string(next() % 9, 'w') + blanks(next() % 9) + (next() % 4 == 0 ? "\t" : "");
            }
        }
        text += std::string(next() % 240, static_cast<char>(next() % 8 == 0 ? '\xE0' : 'a' + line % 26));
        text += next() % 7 == 0 ? "\r" : "";
        text += next() % 2 == 0 ? "\r\n" : "\n";
        if (line == 4000) {
            text += blanks(600001) + "x\n";
        }
    }
    for (int line = 0; line < 100; ++line) {
        text += "a short line at the end\n";  // so that the last block holds line feeds
    }
    text += blanks(1001);  // the last line, without a line feed: blanks held to the end
    // The converters share out the UTF-8 output stage (with a table before
    // it) and write their outputs each in its turn, or write a table's
    // output, or the stage's, at its places.
    recoding to_utf8;
    to_utf8.table = identity_with({{'a', 'b'}, {'\xE0', '\x80'}, {'q', '\n'}});
    to_utf8.output_stage = coding::windows_1251;
    recoding table_only;
    table_only.table = to_utf8.table;
    struct crew_case {
        const char* name;
        const recoding& steps;
        bool placed_writes;
        bool placed_reads = false;
    };
    const crew_case crews[] = {
        {"stage, written in turn", to_utf8, false},
        {"table, written at places", table_only, true},
        {"stage, written at places", to_utf8, true},
        {"stage, read at places, written in turn", to_utf8, false, true},
        {"table, read and written at places", table_only, true, true},
    };
    // Handed out, the blocks come from the reads of a regular file: whole
    // but for a rare short one. Read at places, a member's reads are cut
    // anywhere in its block and past it.
    const read_pattern handed_out_reads[] = {whole_blocks, file_reads[1], file_reads[2]};
    const read_pattern placed_reads[] = {whole_blocks, file_reads[2], {"reads of 1 to 300 bytes", 0}};
    // -b3000 makes each block's output outgrow a converter's buffer.
    std::string recoded = text;
    for (char& c : recoded) {
        c = static_cast<char>(to_utf8.table[static_cast<unsigned char>(c)]);
    }
    const line_ends_counted held = line_ends_in(recoded);
    for (const char* options : {"-d -t4", "-u -b3", "-d", "-u", "-t8", "", "-b3000"}) {
        filter_settings settings = settings_from_options(options);
        for (const crew_case& crew : crews) {
            chunked_source one_source{text};
            string_sink one;
            ASSERT_EQ(filter_stream(one_source.source(), one.sink(), crew.steps, settings, vector_level::portable),
                      filter_outcome::completed);
            for (int converters : {1, 3}) {
                const std::span<const read_pattern> reads =
                    crew.placed_reads ? std::span<const read_pattern>(placed_reads) : handed_out_reads;
                for (const read_pattern& pattern : reads) {
                    // One converter (every job in turn) and many blocks of
                    // blanks: whole blocks are enough.
                    if ((converters == 1 || settings.tab_width > 1000) && pattern.chunk != whole) {
                        continue;
                    }
                    chunked_source source{.text = text,
                                          .chunk = pattern.chunk == 0 ? whole : pattern.chunk,
                                          .random_state = pattern.chunk == 0 ? 12345u : 0u,
                                          .short_read_at = pattern.short_read_at,
                                          .short_read_size = pattern.short_read_size};
                    // Read at places, each read is as short as the read
                    // pattern's, or a whole block.
                    placed_source source_at_places{.text = text, .chunk = pattern.chunk == 0 ? 300 : pattern.chunk};
                    string_sink in_order;
                    placed_sink at_places;
                    line_tally met;
                    settings.lines_met = &met;
                    ASSERT_EQ(
                        filter_stream(crew.placed_reads ? source_at_places.source() : source.source(),
                                      crew.placed_writes ? at_places.sink() : in_order.sink(), crew.steps, settings,
                                      best_vector_level(),
                                      {block_flow::many_converters, converters, crew.placed_writes, crew.placed_reads}),
                        filter_outcome::completed);
                    const std::string& got = crew.placed_writes ? at_places.text : in_order.text;
                    EXPECT_TRUE(got == one.text)
                        << options << ", " << crew.name << ", " << converters << " converters, " << pattern.name;
                    EXPECT_TRUE(settings.line_end == line_ends::keep || line_ends_of(met) == held)
                        << options << ", " << crew.name << ", " << converters << " converters, " << pattern.name;
                    EXPECT_TRUE(settings.indent == indentation::keep ||
                                met.reindented_lines.load() == reindented_lines_in(recoded, settings))
                        << options << ", " << crew.name << ", " << converters << " converters, " << pattern.name;
                    settings.lines_met = nullptr;
                }
            }
        }
    }
}

TEST(ByteFilter, WrittenAtPlacesEachWriteBeginsAndEndsAtABound)
{
    // A job's bytes past its last bound go out in front of the next job's,
    // so no write but the last ends between two bounds, whichever way the
    // line rules change the length; none is written twice or lost.
    std::string text;
    for (int line = 0; text.size() < 3 * 1024 * 1024; ++line) {
        text += blanks(static_cast<std::size_t>(line % 11)) + "line " + std::to_string(line * 7919) +
                (line % 5 == 0 ? "\r\n" : "\n");
    }
    for (const char* options : {"", "-u", "-d -t4", "-b8"}) {
        const filter_settings settings = settings_from_options(options);
        const std::string expected = filter(text, settings, identity_table, whole_blocks, vector_level::portable);
        for (bool placed_reads : {false, true}) {
            chunked_source source{text};
            placed_source source_at_places{.text = text, .chunk = 70000};
            placed_sink sink;
            ASSERT_EQ(
                filter_stream(placed_reads ? source_at_places.source() : source.source(), sink.sink(), identity_table,
                              settings, best_vector_level(), {block_flow::many_converters, 3, true, placed_reads}),
                filter_outcome::completed);
            EXPECT_TRUE(sink.text == expected) << options << ", read at places " << placed_reads;
            std::uint64_t total = 0;
            for (const auto& [place, size] : sink.pieces) {
                total += size;
                EXPECT_EQ(place % large_write_bound, 0u) << options << ", at " << place;
                if (place + size != expected.size()) {
                    EXPECT_EQ((place + size) % large_write_bound, 0u) << options << ", at " << place << " for " << size;
                }
            }
            EXPECT_EQ(total, expected.size()) << options << ", read at places " << placed_reads;
        }
    }
}

TEST(ByteFilter, ALargeFileIsWrittenFromBoundToBoundInEveryFlow)
{
    // In turn on one processor each block's bytes past the output's last
    // bound wait for the next block's, and the writer thread's buffers keep
    // theirs for the next buffer, whichever way the line rules change the
    // length; a pipe's blocks still go out whole.
    std::string text;
    for (int line = 0; text.size() < 3 * 1024 * 1024 + 12345; ++line) {
        text += blanks(static_cast<std::size_t>(line % 13)) + "line " + std::to_string(line * 7919) +
                (line % 7 == 0 ? "\r\n" : "\n");
    }

    struct flow_case {
        const char* name;
        stream_flow flow;
    };
    const flow_case flows[] = {
        {"in turn on one processor", flow_for_input(true, text.size(), 1)},
        {"written behind", block_flow::written_behind},
        {"threaded", block_flow::threaded},
    };
    for (const flow_case& f : flows) {
        for (const char* options : {"", "-u", "-d -t4", "-b8"}) {
            const filter_settings settings = settings_from_options(options);
            const std::string expected = filter(text, settings, identity_table, whole_blocks, vector_level::portable);
            chunked_source source{text};
            string_sink sink;
            ASSERT_EQ(
                filter_stream(source.source(), sink.sink(), identity_table, settings, best_vector_level(), f.flow),
                filter_outcome::completed);
            EXPECT_TRUE(sink.text == expected) << f.name << ", " << options;
            ASSERT_GE(sink.sizes.size(), 3u) << f.name << ", " << options;
            EXPECT_EQ(sink.first_write_off_bound(large_write_bound), -1) << f.name << ", " << options;
        }
    }
    // On one processor a run too long for the room left is not written
    // straight while bytes wait for the bound in front of it: 160,000 tabs
    // that -b8 makes 1.44 MB of, then a run of 700 KiB in the same block.
    std::string tabs_then_a_run;
    for (int line = 0; line < 160000; ++line) {
        tabs_then_a_run += "\t\n";
    }
    tabs_then_a_run += std::string(700 * 1024, 'w') + "\n";
    while (tabs_then_a_run.size() < 1200 * 1024) {
        tabs_then_a_run += "\tfiller\n";
    }
    const filter_settings tabs_to_blanks = settings_from_options("-b8");
    const std::string expanded =
        filter(tabs_then_a_run, tabs_to_blanks, identity_table, whole_blocks, vector_level::portable);
    for (vector_level level : host_vector_levels()) {
        chunked_source one_processor{tabs_then_a_run};
        string_sink run_sink;
        ASSERT_EQ(filter_stream(one_processor.source(), run_sink.sink(), identity_table, tabs_to_blanks, level,
                                flow_for_input(true, tabs_then_a_run.size(), 1)),
                  filter_outcome::completed);
        EXPECT_TRUE(run_sink.text == expanded) << name_of(level);
    }
    // Read as from a pipe, every block's output is written before the next read.
    chunked_source pipe{text, 100000};
    string_sink sink;
    ASSERT_EQ(filter_stream(pipe.source(), sink.sink(), identity_table, settings_from_options("-d"),
                            best_vector_level(), flow_for_input(false, 0, 1)),
              filter_outcome::completed);
    EXPECT_EQ(sink.sizes.size(), text.size() / 100000 + 1);
}

TEST(ByteFilter, WrittenAtPlacesAFailedWriteKeepsAllBeforeItAndStopsTheReads)
{
    // The converters write side by side: a write past the failed one may
    // already be done (the sink's owner cuts it away), but every one before
    // it is written, and the reads stop a few blocks later.
    std::string text;
    for (int line = 0; text.size() < 16 * 1024 * 1024; ++line) {
        text += blanks(static_cast<std::size_t>(line % 9)) + "line " + std::to_string(line) + "\n";
    }
    const filter_settings settings = settings_from_options("-d -t4");
    const std::string expected = filter(text, settings, identity_table, whole_blocks, vector_level::portable);
    for (std::uint64_t fail_at : {std::uint64_t{0}, std::uint64_t{3000000}}) {
        chunked_source source{text};
        placed_sink sink;
        sink.fail_at = fail_at;
        EXPECT_EQ(filter_stream(source.source(), sink.sink(), identity_table, settings, best_vector_level(),
                                {block_flow::many_converters, 3, true}),
                  filter_outcome::write_failed)
            << fail_at;
        const std::uint64_t kept = sink.lowest_refused;
        ASSERT_LE(kept, fail_at) << fail_at;
        ASSERT_GE(sink.text.size(), kept) << fail_at;
        EXPECT_TRUE(sink.text.compare(0, kept, expected, 0, kept) == 0) << fail_at;
        EXPECT_LT(source.position, text.size() / 2) << fail_at;
    }
}

TEST(ByteFilter, WrittenInTurnAFailedWriteIsTheLastAndTheReadsStop)
{
    // Each job writes in its turn: the one after a failed write writes
    // nothing, and no more is read a few blocks on, read at places or
    // handed out.
    std::string text;
    for (int line = 0; text.size() < 16 * 1024 * 1024; ++line) {
        text += "line " + std::to_string(line) + "\n";
    }
    recoding to_utf8;
    to_utf8.output_stage = coding::windows_1251;  // ASCII passes as it is
    for (bool placed_reads : {false, true}) {
        chunked_source source{text};
        placed_source source_at_places{.text = text};
        string_sink sink{.fail_from = 2};
        EXPECT_EQ(filter_stream(placed_reads ? source_at_places.source() : source.source(), sink.sink(), to_utf8, {},
                                best_vector_level(), {block_flow::many_converters, 3, false, placed_reads}),
                  filter_outcome::write_failed)
            << placed_reads;
        EXPECT_EQ(sink.writes, 3) << placed_reads;
        EXPECT_TRUE(text.compare(0, sink.text.size(), sink.text) == 0) << placed_reads;
        EXPECT_LT(placed_reads ? source_at_places.farthest.load() : source.position, text.size() / 2) << placed_reads;
    }
}

TEST(ByteFilter, ReadAtPlacesAFailedReadKeepsWhatCameBeforeIt)
{
    // The job whose read fails is the last whose output counts: the output
    // is the converted text before the failed read (here the rest of a line
    // read past its block), all the jobs before it hold, and nothing past it.
    std::string text;
    for (int line = 0; text.size() < 4 * 1024 * 1024; ++line) {
        text += "\t\tline " + std::to_string(line) + "\n";
    }
    const filter_settings settings = settings_from_options("-d -b2");
    const std::string expected = filter(text, settings, identity_table, whole_blocks, vector_level::portable);
    constexpr std::uint64_t fail_at = 1536 * 1024;
    const std::string before_the_failed_block =
        filter(text.substr(0, 1024 * 1024 - 200), settings, identity_table, whole_blocks, vector_level::portable);
    // Written in order, only the UTF-8 stages keep the converters (the text
    // is ASCII, which they pass as it is).
    recoding to_utf8;
    to_utf8.output_stage = coding::windows_1251;
    for (bool placed_writes : {false, true}) {
        placed_source source{.text = text, .fail_at = fail_at};
        string_sink in_order;
        placed_sink at_places;
        EXPECT_EQ(filter_stream(source.source(), placed_writes ? at_places.sink() : in_order.sink(), to_utf8, settings,
                                best_vector_level(), {block_flow::many_converters, 3, placed_writes, true}),
                  filter_outcome::read_failed)
            << placed_writes;
        const std::string& got = placed_writes ? at_places.text : in_order.text;
        EXPECT_GE(got.size(), before_the_failed_block.size()) << placed_writes;
        EXPECT_LT(got.size(), 2 * fail_at) << placed_writes;
        EXPECT_TRUE(expected.compare(0, got.size(), got) == 0) << placed_writes;
    }
}

TEST(ByteFilter, ATableThatKeepsTheLineBytesGivesTheSameBytesInEveryFlow)
{
    // Such a table may recode after the line rules, in the writer thread:
    // every flow gives the rules' output of the text recoded first, which is
    // the recoded output of the text itself.
    std::string text;
    for (int line = 0; text.size() < 3 * output_buffer; ++line) {
        text += blanks(static_cast<std::size_t>(line % 9)) + (line % 4 == 0 ? "\t" : "") + "abc \xE0\xFF line " +
                std::to_string(line) + (line % 3 == 0 ? "\r\n" : "\n");
    }
    const byte_table table = identity_with({{'a', 'b'}, {'b', 'c'}, {'c', 'a'}, {'\xE0', '\x80'}, {'\xFF', 'q'}});
    ASSERT_TRUE(keeps_line_bytes(table));
    for (const char* options : {"-d -t4", "-u -b3", ""}) {
        const filter_settings settings = settings_from_options(options);
        std::string expected = filter(text, settings, identity_table, whole_blocks, vector_level::portable);
        for (char& byte : expected) {
            byte = static_cast<char>(table[static_cast<unsigned char>(byte)]);
        }
        for (block_flow flow : every_flow) {
            for (const read_pattern& reads : reads_of(flow)) {
                EXPECT_EQ(filter(text, settings, table, reads, best_vector_level(), flow), expected)
                    << options << ", " << name_of(flow) << ", " << reads.name;
            }
        }
    }
}

TEST(ByteFilter, LeadingWhitespaceAfterALineEndAgreesOnEveryPath)
{
    // The vector path converts the usual leading whitespace of a line in the
    // middle of a block at once, and leaves the rest to the general rules:
    // every shape on either side of that border must come out the same.
    const std::string shapes[] = {
        "",
        "\t",
        tabs(4),
        "\t\t  ",
        "  \t",
        "\t \t",
        blanks(3),
        blanks(4),
        blanks(15),
        blanks(16),
        blanks(17),
        blanks(31),
        blanks(32),
        blanks(33),
        tabs(8),
        tabs(16),
        tabs(17),
        tabs(31),
        tabs(32),
        "  \r  ",
        "\r    ",
        "\t\r",
        "  \n",
        "\t\n",
        "\r\n",
        std::string(" \0", 2),
        blanks(5) + "\t",
    };
    // Lines before it of every length up to a window of 64 and past it put
    // its LF at every place in a window, and its whitespace across the end.
    std::string text;
    for (const std::string& shape : shapes) {
        for (std::size_t before = 0; before < 72; ++before) {
            text += std::string(before, 'p') + "\n" + shape + "the text of the line, longer than 32 bytes\n";
        }
    }
    // Short lines one after another, each led by blanks: a group that one
    // line's blanks leave open is not completed by the next line's.
    for (std::size_t lead = 0; lead < 40; ++lead) {
        for (std::size_t length = 1; length < 6; ++length) {
            text += blanks(lead) + std::string(length, 'q') + "\n" + blanks((lead * 7 + length) % 19) + "r\n";
        }
    }
    const byte_table table = identity_table;
    for (const char* options :
         {"-t4", "-t3", "-t1", "-t40", "-b4", "-b1", "-b9", "-b16", "-t4 -d", "-b4 -u", "-t4 -u", "-b8 -d"}) {
        const filter_settings settings = settings_from_options(options);
        const std::string expected = filter(text, settings, table, whole_blocks, vector_level::portable);
        for (vector_level level : host_vector_levels()) {
            for (const read_pattern& reads :
                 {read_pattern{"reads of 7 bytes", 7}, read_pattern{"reads of 64 bytes", 64},
                  read_pattern{"reads of 4096 bytes", 4096}, whole_blocks}) {
                EXPECT_EQ(filter(text, settings, table, reads, level), expected)
                    << options << ", " << name_of(level) << " path, " << reads.name;
            }
        }
    }
}

TEST(ByteFilter, EachReadIsWrittenBeforeTheNextRead)
{
    struct watching_source {
        std::vector<std::string> reads;
        std::size_t next = 0;
        string_sink* sink;
        std::vector<std::string> seen_before_read;

        static std::int64_t read(void* context, unsigned char* data, std::size_t)
        {
            auto& self = *static_cast<watching_source*>(context);
            self.seen_before_read.push_back(self.sink->text);
            if (self.next == self.reads.size()) {
                return 0;
            }
            const std::string& piece = self.reads[self.next++];
            std::copy(piece.begin(), piece.end(), data);
            return static_cast<std::int64_t>(piece.size());
        }
    };
    string_sink sink;
    watching_source source{{"one\n", "  two\n"}, 0, &sink, {}};
    filter_stream(byte_source{&source, watching_source::read}, sink.sink(), identity_table,
                  settings_from_options("-d -t4"), best_vector_level());
    EXPECT_EQ(source.seen_before_read, (std::vector<std::string>{"", "one\r\n", "one\r\n  two\r\n"}));
}

TEST(ByteFilter, HugeTabWidthStreamsItsBlanks)
{
    struct counting_sink {
        std::uint64_t blanks = 0;
        std::uint64_t other = 0;
        std::size_t largest_write = 0;

        static bool write(void* context, const unsigned char* data, std::size_t size)
        {
            auto& self = *static_cast<counting_sink*>(context);
            self.largest_write = std::max(self.largest_write, size);
            for (std::size_t i = 0; i < size; ++i) {
                (data[i] == ' ' ? self.blanks : self.other) += 1;
            }
            return true;
        }
    };
    chunked_source source{"\t\tx", 4096};
    counting_sink sink;
    filter_stream(source.source(), byte_sink{&sink, counting_sink::write}, identity_table,
                  settings_from_options("-b30000000"), best_vector_level());
    EXPECT_EQ(sink.blanks, 60000000u);
    EXPECT_EQ(sink.other, 1u);
    EXPECT_LE(sink.largest_write, 2 * filter_block_size);
}

TEST(ByteFilter, FailedReadIsReportedAfterWhatCameBefore)
{
    struct failing_source {
        int reads = 0;
        static std::int64_t read(void* context, unsigned char* data, std::size_t)
        {
            auto& self = *static_cast<failing_source*>(context);
            if (self.reads++ == 0) {
                data[0] = 'a';
                return 1;
            }
            return -1;
        }
    };
    for (block_flow flow : every_flow) {
        failing_source bad_input;
        string_sink sink;
        EXPECT_EQ(filter_stream(byte_source{&bad_input, failing_source::read}, sink.sink(), identity_table, {},
                                best_vector_level(), flow),
                  filter_outcome::read_failed)
            << name_of(flow);
        EXPECT_EQ(sink.text, "a") << name_of(flow);
    }
}

TEST(ByteFilter, AfterAFailedWriteNothingMoreIsReadOrWritten)
{
    struct failure_case {
        const char* name;
        const char* options;
        std::string input;
        int reads = 1;  // the read whose bytes met the failed write, and no more
    };
    const failure_case cases[] = {
        {.name = "three-blocks", .options = "-u", .input = std::string(3 * filter_block_size, 'x')},
        // Tens of terabytes of blanks: it ends only where nothing more is
        // made for an output that failed.
        {.name = "long-expansion", .options = "-b2147483647", .input = tabs(20000)},
        {.name = "blanks-held-to-the-end", .options = "-t4", .input = blanks(3), .reads = 2},
    };
    for (const failure_case& c : cases) {
        for (vector_level level : host_vector_levels()) {
            chunked_source source{c.input};
            string_sink sink{.fail_from = 0};
            EXPECT_EQ(
                filter_stream(source.source(), sink.sink(), identity_table, settings_from_options(c.options), level),
                filter_outcome::write_failed)
                << c.name;
            EXPECT_EQ(sink.writes, 1) << c.name;
            EXPECT_EQ(source.reads, c.reads) << c.name;
        }
    }
}

TEST(ByteFilter, ThreadedAFailedWriteIsTheLastWriteAndTheReadsStopSoon)
{
    // The writer thread drops what follows a failed write; the converting
    // side learns of it once all the writer's buffers are handed over, a few
    // blocks later, and the reader thread stops with the few blocks it has
    // read ahead.
    const std::string input(64 * filter_block_size, 'x');
    for (block_flow flow : {block_flow::threaded, block_flow::written_behind}) {
        for (const char* options : {"-u", "-d", "-b2000000000"}) {
            chunked_source source{options[1] == 'b' ? tabs(20) : input};
            string_sink sink{.fail_from = 0};
            EXPECT_EQ(filter_stream(source.source(), sink.sink(), identity_table, settings_from_options(options),
                                    best_vector_level(), flow),
                      filter_outcome::write_failed)
                << options << ", " << name_of(flow);
            EXPECT_EQ(sink.writes, 1) << options << ", " << name_of(flow);
            EXPECT_LE(source.reads, 16) << options << ", " << name_of(flow);
        }
    }
}

TEST(ByteFilter, ThreadedAFailureOfTheLastWriteIsReported)
{
    // The writer thread takes its time over the last buffer and then fails:
    // the converting side has handed everything over by then and learns of
    // the failure only when it waits for the writes to end.
    struct slow_last_write_sink {
        std::size_t expected_size;
        std::size_t written = 0;

        static bool write(void* context, const unsigned char*, std::size_t size)
        {
            auto& self = *static_cast<slow_last_write_sink*>(context);
            self.written += size;
            if (self.written < self.expected_size) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return false;
        }
    };
    const std::string input(5 * filter_block_size + 1000, 'x');
    for (block_flow flow : {block_flow::threaded, block_flow::written_behind}) {
        chunked_source source{input};
        slow_last_write_sink sink{input.size()};
        EXPECT_EQ(filter_stream(source.source(), byte_sink{&sink, slow_last_write_sink::write}, identity_table,
                                settings_from_options("-u"), best_vector_level(), flow),
                  filter_outcome::write_failed)
            << name_of(flow);
    }
}

TEST(ByteFilter, ThreadedTheWritesComeInOrderAndFillTheBuffers)
{
    // Blocks go out in order whatever the read sizes, and the writer's
    // buffers are handed over full, not once per read.
    std::string text;
    for (int line = 0; text.size() < 3 * output_buffer; ++line) {
        text += blanks(static_cast<std::size_t>(line % 9)) + "line " + std::to_string(line) + "\n";
    }
    for (block_flow flow : {block_flow::threaded, block_flow::written_behind}) {
        chunked_source source{text};
        source.random_state = 12345;
        string_sink sink;
        ASSERT_EQ(filter_stream(source.source(), sink.sink(), identity_table, settings_from_options("-d -t4"),
                                best_vector_level(), flow),
                  filter_outcome::completed);
        EXPECT_EQ(sink.text,
                  filter(text, settings_from_options("-d -t4"), identity_table, whole_blocks, vector_level::portable))
            << name_of(flow);
        EXPECT_LE(sink.writes, 4) << name_of(flow);
    }
}

}  // namespace
}  // namespace kodrix
