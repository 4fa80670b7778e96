/*
 * Runs filter_stream on texts held in memory and checks the bytes that come out and the outcome it
 * reports. Option strings go through scan_arguments to become filter_settings, changed bytes are
 * laid over an identity table, and sources and sinks reach the filter as a context pointer paired
 * with a function. The filter carries state such as unwritten blanks from one block to the next,
 * so the same text is read in pieces of several sizes and must give one result. Other sources and
 * sinks record, count or fail, to show when reads and writes happen.
 */
#include "main/arguments.hpp"
#include "recode/byte_filter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace kodrix {
namespace {

// A source that hands out its text `chunk` bytes per read, so that blocks end
// in every possible place (inside a CR LF, inside a tab group).
struct chunked_source {
    std::string text;
    std::size_t chunk;
    // Moved on by read and not reset, so a used source gives nothing more and a second run needs a
    // new one.
    std::size_t position = 0;

    static std::int64_t read(void* context, unsigned char* data, std::size_t capacity)
    {
        auto& self = *static_cast<chunked_source*>(context);
        // The smallest limit wins: with a chunk of 7, ten bytes of text and ample capacity, the
        // reads give 7, 3 and then 0, which tells the filter that the input has ended. A chunk of
        // 0 would end it at once.
        const std::size_t size = std::min({self.chunk, capacity, self.text.size() - self.position});
        std::copy_n(self.text.data() + self.position, size, data);
        self.position += size;
        return static_cast<std::int64_t>(size);
    }
};

struct string_sink {
    std::string text;

    static bool write(void* context, const unsigned char* data, std::size_t size)
    {
        // The size goes along to append, so a NUL byte is stored like any other.
        static_cast<string_sink*>(context)->text.append(reinterpret_cast<const char*>(data), size);
        return true;
    }
};

filter_settings settings_from_options(const std::string& options)
{
    std::istringstream words_in(options);
    // Splits at whitespace. The {} is the end-of-stream iterator, so empty options give an empty
    // list.
    std::vector<std::string> words{std::istream_iterator<std::string>(words_in), {}};
    // The views point into words, which must stay alive and unchanged until scan_arguments is
    // done.
    std::vector<std::string_view> views(words.begin(), words.end());
    run_settings run;
    // scan_arguments needs a table to work on; this one is dropped, as the tests hand the filter
    // their own.
    byte_table unused{};
    scan_arguments(views, run, unused);
    // Filled by position, so the order here must follow the members of filter_settings.
    return {run.eol_mode, run.tab_mode, run.tab_width};
}

std::string filter(const std::string& input, const filter_settings& settings, const byte_table& table,
                   std::size_t chunk)
{
    // The filter gets bare pointers to these two, so they have to live until filter_stream
    // returns.
    chunked_source source{input, chunk};
    string_sink sink;
    const filter_outcome outcome = filter_stream(byte_source{&source, chunked_source::read},
                                                 byte_sink{&sink, string_sink::write}, table, settings);
    EXPECT_EQ(outcome, filter_outcome::completed);
    return sink.text;
}

byte_table identity_with(const std::vector<std::pair<char, char>>& changes)
{
    byte_table table;
    fill_identity(table);
    for (auto [from, to] : changes) {
        // Where char is signed, '\xff' is negative and without the cast would index before the
        // start of the table.
        table[static_cast<unsigned char>(from)] = static_cast<unsigned char>(to);
    }
    return table;
}

struct filter_case {
    const char* options;
    // A std::string and not a C string, since a case may hold a NUL byte.
    std::string input;
    std::string expected;
    // A row that recodes nothing leaves this out and runs with the plain identity table.
    std::vector<std::pair<char, char>> table_changes = {};
};

std::string blanks(std::size_t n)
{
    return std::string(n, ' ');
}

// The length is given because a string built from the literal alone would stop at the NUL after
// 'a'. This must stay above filter_cases, which copies it during initialization.
const std::string nul_ff = std::string("a\0b\xff\n", 5);

// Blanks turn into tabs just in the indentation. With -t4 they are counted across tabs: in "  \t
// x" two are held, the tab is written, and two more complete the group and give a second tab. What
// is left over is written when the indentation ends, so "  \t x" becomes a tab and three blanks. A
// CR that -u removes does not end the indentation, while one that is kept does. Recoding runs
// before these rules, so a 'Z' mapped to LF gets a CR before it, and that CR is not looked up in
// the table.
const std::vector<filter_case> filter_cases = {
    // empty input, every setting
    {"", "", ""},
    {"-d -t4", "", ""},
    {"-u -b4", "", ""},
    // blanks to tabs
    {"-t4", blanks(8) + "x\n", "\t\tx\n"},
    {"-t4", "x" + blanks(8) + "y\n", "x" + blanks(8) + "y\n"},
    {"-t4", blanks(4) + "x" + blanks(4) + "y\n", "\tx" + blanks(4) + "y\n"},
    {"-t4", "\t  \t  x\n", "\t\t\tx\n"},
    {"-t4", "  \t  x\n", "\t\tx\n"},
    {"-t4", blanks(8) + "\n", "\t\t\n"},
    {"-t4 -d", blanks(8) + "\n", "\t\t\r\n"},
    {"-t4", blanks(4) + "\r\n" + blanks(4) + "x\r\n", "\t\r\n\tx\r\n"},
    {"-t4 -u", blanks(4) + "\r\n" + blanks(4) + "x\r\n", "\t\n\tx\n"},
    {"-t4 -u", "\r" + blanks(4) + "x\n", "\tx\n"},
    {"-t4", "\r" + blanks(4) + "x\n", "\r" + blanks(4) + "x\n"},
    {"-t1", "  x", "\t\tx"},
    {"-t2", blanks(21) + "x", std::string(10, '\t') + " x"},
    {"-t4", blanks(70) + "x", std::string(17, '\t') + "  x"},
    {"-t4", blanks(60) + "\t" + blanks(10) + "x", std::string(15, '\t') + "\t\t\t  x"},
    {"-t3", blanks(20) + "\t" + blanks(5) + "x", std::string(9, '\t') + " x"},
    {"-t4", blanks(4) + "x", "\tx"},
    // blanks of an incomplete group are kept, written where the whitespace ends
    {"-t4", blanks(6) + "x\n", "\t  x\n"},
    {"-t4", "  \t x", "\t   x"},
    {"-t4", blanks(3) + "\n", blanks(3) + "\n"},
    {"-t4 -d", blanks(3) + "\r\n", blanks(3) + "\r\n"},
    {"-t4", blanks(3) + "\r\n", blanks(3) + "\r\n"},
    {"-t4", blanks(5), "\t "},
    {"-t4 -u", "  \r x\n", "   x\n"},
    // tabs to blanks
    {"-b4", "\tx\ty\n", blanks(4) + "x\ty\n"},
    {"-b4", " \tx", blanks(5) + "x"},
    {"-b4", blanks(4) + "\t" + blanks(4) + "x", blanks(12) + "x"},
    {"-b3", "\t\tx", blanks(6) + "x"},
    {"-b4 -u", "\r\tx\n", blanks(4) + "x\n"},
    {"-b4", "\r\tx\n", "\r\tx\n"},
    {"-b2", "\t\n\tx\n", "  \n  x\n"},
    // a width of 0 or below converts nothing
    {"-t0", blanks(4) + "x", blanks(4) + "x"},
    {"-b0", "\tx", "\tx"},
    {"-t-4", blanks(4) + "x", blanks(4) + "x"},
    {"-b-1", "\tx", "\tx"},
    {"-t", blanks(4) + "x", blanks(4) + "x"},
    // line ends
    {"-d", "a\r\nb\n", "a\r\nb\r\n"},
    {"-d", "a\rb", "ab"},
    {"-u", "a\rb", "ab"},
    {"", "a\rb", "a\rb"},
    {"-u", "a\r\nb\r\n", "a\nb\n"},
    {"-d", "a\r\r\n", "a\r\n"},
    {"-d", "a\n\n", "a\r\n\r\n"},
    {"-d", "a", "a"},
    {"-d", "\r\n\r\n", "\r\n\r\n"},
    {"-u", "\r\r\r", ""},
    // recoding comes first, inserted bytes are not recoded
    {"-d", "aZb", "a\r\nb", {{'Z', '\n'}}},
    {"-d", "a\nb", "aNb", {{'\n', 'N'}}},
    {"-t4 -d", "  a\n  b", "  aN  b", {{'\n', 'N'}}},
    {"-t4", "____x\n", "\tx\n", {{'_', ' '}}},
    {"-t4", blanks(4) + "x", "....x", {{' ', '.'}}},
    {"-d", "a\nb", "a\r\nb", {{'\r', 'R'}}},
    {"-d", "a\rb", "aRb", {{'\r', 'R'}}},
    {"-b4", "Tx", blanks(4) + "x", {{'T', '\t'}}},
    // NUL and 0xFF are ordinary bytes
    {"-d -t4", nul_ff, std::string("a\0b\xff\r\n", 6)},
    {"-u -b4", nul_ff, nul_ff},
    {"", nul_ff, std::string("a\0B\xfe\n", 5), {{'b', 'B'}, {'\xff', '\xfe'}}},
};

TEST(ByteFilter, CasesAtEveryBlockSize)
{
    for (const filter_case& c : filter_cases) {
        const filter_settings settings = settings_from_options(c.options);
        const byte_table table = identity_with(c.table_changes);
        // A size of 1 ends a block after each byte, 2 and 7 cut pairs and tab groups at shifting
        // places, and 4096 is longer than any case here.
        for (std::size_t chunk : {1, 2, 7, 4096}) {
            EXPECT_EQ(filter(c.input, settings, table, chunk), c.expected)
                << "options \"" << c.options << "\", block size " << chunk << ", input " << ::testing::PrintToString(c.input);
        }
    }
}

TEST(ByteFilter, LongLinesAndMixedTextAgreeAtEveryBlockSize)
{
    // A text longer than one block of the filter, with CR LF pairs, lone CRs,
    // indentation and long lines, must come out the same however it is read.
    std::string text;
    for (int line = 0; line < 3000; ++line) {
        text += blanks(static_cast<std::size_t>(line % 11)) + (line % 3 == 0 ? "\t" : "");
        text += std::string(static_cast<std::size_t>(line * 37 % 200), static_cast<char>('a' + line % 26));
        text += line % 5 == 0 ? "\r" : "";
        text += line % 2 == 0 ? "\r\n" : "\n";
    }
    // The last line has no line end, so the filter also has to finish in the middle of one.
    text += std::string(300000, 'z');
    byte_table table = identity_with({{'q', '\n'}, {'\n', 'Q'}});
    for (const char* options : {"-d -t4", "-u -b3", "-d", "-t8", ""}) {
        const filter_settings settings = settings_from_options(options);
        // The reference run: the source sets no limit of its own here, so the filter's capacity
        // decides the size of a read. The loop below proves agreement between sizes, while the
        // right output is pinned by the table of cases.
        const std::string whole = filter(text, settings, table, text.size());
        for (std::size_t chunk : {1, 2, 7, 4096, 65536}) {
            EXPECT_EQ(filter(text, settings, table, chunk), whole) << options << " at block size " << chunk;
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
            // Noted before the test for the end, so the read that returns 0 is recorded too and
            // two pieces give three entries.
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
    byte_table table = identity_with({});
    filter_stream(byte_source{&source, watching_source::read}, byte_sink{&sink, string_sink::write}, table,
                  settings_from_options("-d -t4"));
    // The output for "one" must be out before the filter asks for more. The second piece starts
    // with two blanks, fewer than the width of 4; they are held until the 't' arrives and so still
    // leave before the next read. A piece ending in such blanks would not suit this check.
    EXPECT_EQ(source.seen_before_read, (std::vector<std::string>{"", "one\r\n", "one\r\n  two\r\n"}));
}

TEST(ByteFilter, HugeTabWidthStreamsItsBlanks)
{
    struct counting_sink {
        // The output is counted and not stored, as it runs to 60 million bytes.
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
    byte_table table = identity_with({});
    filter_stream(byte_source{&source, chunked_source::read}, byte_sink{&sink, counting_sink::write}, table,
                  settings_from_options("-b30000000"));
    EXPECT_EQ(sink.blanks, 60000000u);
    EXPECT_EQ(sink.other, 1u);
    // The bound on a single write means that the blanks have to go out in portions and cannot be
    // built up as one string.
    EXPECT_LE(sink.largest_write, 2 * filter_block_size);
}

TEST(ByteFilter, ReportsFailedReadsAndWrites)
{
    struct failing_source {
        int reads = 0;
        static std::int64_t read(void* context, unsigned char* data, std::size_t)
        {
            auto& self = *static_cast<failing_source*>(context);
            // The first read gives one byte and later ones fail, so the failure comes when data
            // has already been taken in.
            if (self.reads++ == 0) {
                data[0] = 'a';
                return 1;
            }
            return -1;
        }
    };
    byte_table table = identity_with({});
    failing_source bad_input;
    string_sink sink;
    EXPECT_EQ(filter_stream(byte_source{&bad_input, failing_source::read}, byte_sink{&sink, string_sink::write},
                            table, {}),
              filter_outcome::read_failed);
    // What was read before the failure must still reach the sink.
    EXPECT_EQ(sink.text, "a");

    chunked_source input{"text\n", 4096};
    // A lambda without captures can stand in for a static function, and as it ignores its context,
    // nullptr will do.
    auto refuse = [](void*, const unsigned char*, std::size_t) { return false; };
    EXPECT_EQ(filter_stream(byte_source{&input, chunked_source::read}, byte_sink{nullptr, refuse}, table, {}),
              filter_outcome::write_failed);

    // a huge expansion stops as soon as the output has failed
    chunked_source tabs{"\t\t\t\t", 4096};
    int writes = 0;
    auto refuse_and_count = [](void* context, const unsigned char*, std::size_t) {
        ++*static_cast<int*>(context);
        return false;
    };
    // Four tabs ask for 8,000,000,000 blanks, more than 32 bits can count, although the width
    // itself fits a signed 32-bit integer. Without a stop at the first refused write the loop
    // would go on for a very long time.
    EXPECT_EQ(filter_stream(byte_source{&tabs, chunked_source::read}, byte_sink{&writes, refuse_and_count}, table,
                            settings_from_options("-b2000000000")),
              filter_outcome::write_failed);
    EXPECT_EQ(writes, 1);

    // blanks held back until the end of the input must reach the sink too
    chunked_source held{"   ", 4096};
    // Three blanks do not fill a group of 4, so the first write comes after the source has
    // returned 0. If its result were dropped, the lost blanks would be reported as completed.
    EXPECT_EQ(filter_stream(byte_source{&held, chunked_source::read}, byte_sink{nullptr, refuse}, table,
                            settings_from_options("-t4")),
              filter_outcome::write_failed);
}

}  // namespace
}  // namespace kodrix
