// UTF-16 read and written a block at a time: the characters against iconv, what is no text, and the way back.
#include "coding/utf16.hpp"
#include "support/codings.hpp"
#include "support/iconv_oracle.hpp"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

namespace kodrix {
namespace {

using kodrix_test::utf8_of_character;

// The ways a stream is cut into blocks: bytes at a time, odd sizes, pages,
// and all at once.
constexpr std::array<std::size_t, 6> block_sizes = {1, 2, 3, 7, 4096, 1u << 30};

// What a whole stream decodes to, whatever the blocks. `order` is the order in force at the end,
// which a mark read at the start may have turned from the one given.
struct decoded {
    std::string text;
    utf16_tally tally;
    bool marked = false;
    byte_order order = byte_order::little_endian;
};

decoded decode_in_blocks(const std::string& bytes, byte_order order, std::size_t block, vector_level level)
{
    // One decoder serves all blocks, since a unit or a surrogate pair may be cut between two of
    // them and the first half has to wait inside it. A new decoder for each block would lose that
    // half.
    utf16_decoder decoder;
    decoder.order = order;
    decoded result;
    std::size_t at = 0;
    // The loop runs at least once, so an empty input still gets one call with `end` set.
    do {
        const std::size_t size = std::min(block, bytes.size() - at);
        // `end` is true for the last block with bytes in it, not for an extra empty call
        // afterwards. With 4 bytes in blocks of 2, the second call has at = 2 and 2 + 2 == 4.
        const bool end = at + size == bytes.size();
        // The buffer is sized for the worst case of this block, and only the bytes reported as
        // written are kept. The rest are zeros and no part of the text.
        std::string out(utf8_capacity_of_utf16(size), '\0');
        const std::size_t written = decode_utf16(decoder, reinterpret_cast<const unsigned char*>(bytes.data() + at),
                                                 size, end, reinterpret_cast<unsigned char*>(out.data()), level);
        result.text.append(out, 0, written);
        at += size;
    } while (at < bytes.size());
    // The tally is taken after the last call, because a high surrogate still waiting or an odd
    // last byte is known for what it is only at the end.
    result.tally = decoder.tally;
    result.marked = decoder.marked;
    result.order = decoder.order;
    return result;
}

struct encoded {
    std::string bytes;
    utf16_tally tally;
};

// The defaults are those of an ordinary text: a little-endian mark in front, and nothing at all
// for an empty text.
struct encoding_options {
    byte_order order = byte_order::little_endian;
    bool write_mark = true;
    bool mark_even_if_empty = false;
};

encoded encode_in_blocks(const std::string& text, encoding_options options, std::size_t block, vector_level level)
{
    utf16_encoder encoder;
    encoder.order = options.order;
    encoder.write_mark = options.write_mark;
    encoder.mark_even_if_empty = options.mark_even_if_empty;
    encoded result;
    std::size_t at = 0;
    do {
        const std::size_t size = std::min(block, text.size() - at);
        const bool end = at + size == text.size();
        // Surrogate forms held back from earlier blocks may be written during this one, so the
        // capacity counts them besides the block's own bytes. It has to be worked out before the
        // call, which can change how many are waiting.
        std::string out(utf16_capacity_of_utf8(size, encoder.waiting_highs.size()), '\0');
        const std::size_t written = encode_utf16(encoder, reinterpret_cast<const unsigned char*>(text.data() + at),
                                                 size, end, reinterpret_cast<unsigned char*>(out.data()), level);
        // The count written must stay within the capacity promised, with every block size and with
        // highs waiting.
        EXPECT_LE(written, out.size());
        result.bytes.append(out, 0, written);
        at += size;
    } while (at < text.size());
    result.tally = encoder.tally;
    return result;
}

// Runs `check` for every vector level the host has and every block size.
template <typename Check>
void at_every_cut(Check check)
{
    // The largest block exceeds every text used here, so it stands for a single call, and blocks
    // of 1 cut every unit and every sequence. The trace names the level and block size of a
    // failure inside `check`.
    for (vector_level level : host_vector_levels()) {
        for (std::size_t block : block_sizes) {
            SCOPED_TRACE(std::string(name_of(level)) + ", blocks of " + std::to_string(block));
            check(level, block);
        }
    }
}

std::string units_le(std::initializer_list<char16_t> units)
{
    std::string bytes;
    for (char16_t unit : units) {
        // The low byte goes first: U+FEFF becomes FF FE. The tests get big-endian bytes by passing
        // the result through swapped().
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

std::string swapped(const std::string& bytes)
{
    std::string out = bytes;
    // Writing the bound as i + 1 < size leaves an odd last byte in place and lets an empty string
    // through without a subtraction that would wrap.
    for (std::size_t i = 0; i + 1 < out.size(); i += 2) {
        std::swap(out[i], out[i + 1]);
    }
    return out;
}

// iconv is at hand only on POSIX systems; on Windows the end-to-end rows
// check whole files against Python's codecs.
#if !defined(_WIN32)
// Text of every width UTF-16 has: ASCII and line ends, Cyrillic, CJK beside
// the surrogates, and characters beyond U+FFFF.
std::string random_text(std::mt19937& random, std::size_t characters)
{
    // The ranges leave out the surrogates D800 to DFFF, which are no characters and which iconv
    // would refuse. Each range is picked equally often, whatever its width, so ASCII and line ends
    // stay common beside the million characters past U+FFFF.
    const std::array<std::pair<char32_t, char32_t>, 6> ranges = {{
        {0x20, 0x7E},
        {0x0A, 0x0D},
        {0x0400, 0x045F},
        {0x3000, 0xD7FF},
        {0xE000, 0xFFFD},
        {0x10000, 0x10FFFF},
    }};
    std::string text;
    for (std::size_t i = 0; i < characters; ++i) {
        const auto& range = ranges[random() % ranges.size()];
        // The + 1 makes the upper bound one of the values: 0A to 0D gives four.
        char32_t c = range.first + static_cast<char32_t>(random() % (range.second - range.first + 1));
        // U+FEFF lies in the range E000 to FFFD. As the first character it would be dropped in
        // decoding, and the text would not come back whole.
        if (i == 0 && c == 0xFEFF) {
            c = 'a';  // a mark at the start is no character of the text
        }
        text += utf8_of_character(c);
    }
    return text;
}

TEST(Utf16, CharactersMatchIconvBothWaysInBothOrders)
{
    std::mt19937 random(16);
    const std::string text = random_text(random, 3000);
    for (const auto& [order, name] :
         {std::pair{byte_order::little_endian, "UTF-16LE"}, std::pair{byte_order::big_endian, "UTF-16BE"}}) {
        SCOPED_TRACE(name);
        // With the order in its name, iconv writes no byte order mark, so the encoder is told to
        // write none either.
        const std::string bytes = kodrix_test::iconv_convert("UTF-8", name, text);
        at_every_cut([&](vector_level level, std::size_t block) {
            const encoded e = encode_in_blocks(text, {.order = order, .write_mark = false}, block, level);
            EXPECT_EQ(e.bytes, bytes);
            EXPECT_EQ(e.tally.invalid_bytes + e.tally.lone_surrogates, 0u);
            const decoded d = decode_in_blocks(bytes, order, block, level);
            EXPECT_EQ(d.text, text);
            EXPECT_EQ(d.tally.lone_surrogates + d.tally.odd_bytes, 0u);
        });
    }
}

#endif

// Long runs of what the vector loops take (ASCII, Cyrillic, Latin-1 and the
// other two-byte characters), broken now and then by what they leave to the
// plain loop: wider characters, pairs, lone surrogates, bytes of no UTF-8.
TEST(Utf16, EveryLevelGivesThePlainBytesOnLongRunsOfLetters)
{
    std::mt19937 random(17);
    std::string text;
    // None of these strings begins with a continuation byte, and neither does any character of the
    // runs. The lone lead D0 is therefore never completed by what follows it, and stays invalid
    // wherever it falls.
    const std::array<const char*, 6> breaks = {"\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "\xED\xA0\x80", "\xFF",
                                               "\xD0",         "\xC1\xBF"};
    while (text.size() < 20000) {
        const std::size_t run = random() % 200;
        for (std::size_t i = 0; i < run; ++i) {
            // A quarter of the characters are ASCII from 20 to 7E, a quarter are two-byte
            // characters from U+0080 to U+07FF, and half are the 64 letters from U+0410 to U+044F.
            // The mix changes the width within a run, not only between runs.
            const unsigned pick = random() % 4;
            const auto offset = [&](unsigned range) { return static_cast<char32_t>(random() % range); };
            text += pick == 0   ? utf8_of_character(0x20 + offset(0x5F))
                    : pick == 1 ? utf8_of_character(0x80 + offset(0x780))
                                : utf8_of_character(0x410 + offset(0x40));
        }
        text += breaks[random() % breaks.size()];
    }
    for (byte_order order : {byte_order::little_endian, byte_order::big_endian}) {
        // The plain loop over the whole text in one call is the measure for every other level and
        // cut.
        const encoded plain = encode_in_blocks(text, {.order = order}, 1u << 30, vector_level::portable);
        const decoded back = decode_in_blocks(plain.bytes, order, 1u << 30, vector_level::portable);
        // The text holds bytes that are no UTF-8, yet it comes back exactly, since each such byte
        // travels as a unit of its own from DC80 to DCFF.
        EXPECT_EQ(back.text, text);
        at_every_cut([&](vector_level level, std::size_t block) {
            const encoded e = encode_in_blocks(text, {.order = order}, block, level);
            EXPECT_EQ(e.bytes, plain.bytes);
            EXPECT_EQ(e.tally.invalid_bytes, plain.tally.invalid_bytes);
            EXPECT_EQ(e.tally.lone_surrogates, plain.tally.lone_surrogates);
            const decoded d = decode_in_blocks(plain.bytes, order, block, level);
            EXPECT_EQ(d.text, text);
            // The decoder's count is compared with the plain decoder's, not with the encoder's: in
            // reading, an escape counts as a lone surrogate, while in writing it was counted as an
            // invalid byte.
            EXPECT_EQ(d.tally.lone_surrogates, back.tally.lone_surrogates);
        });
    }
}

struct encoding_case {
    const char* name;
    std::string text;
    encoding_options options;
    std::string bytes;
    // This counts bytes, not sequences: F4 90 80 80 is one wrong sequence and counts 4. A
    // surrogate's form that is kept counts once in the other tally, though it takes three bytes.
    std::uint64_t invalid_bytes = 0;
    std::uint64_t lone_surrogates = 0;
};

TEST(Utf16, EncodingCases)
{
    const encoding_options no_mark{.write_mark = false};
    // An invalid byte b is written as the unit DC00 + b, so FF gives DCFF. These units are low
    // surrogates, which explains the last rows. ED A0 80 is the form of D800; kept before DC00 or
    // DCFF it would join it into a pair and read back as another character, so its three bytes are
    // escaped instead. Then the high before it stands before DCED and must go the same way. ED B2
    // 80 is the form of DC80 and would read back as the single byte 80.
    const std::vector<encoding_case> cases = {
        {"the mark goes first", "a", {}, units_le({0xFEFF, 'a'})},
        {"big-endian mark", "a", {.order = byte_order::big_endian}, swapped(units_le({0xFEFF, 'a'}))},
        {"a UTF-8 mark becomes it",
         "\xEF\xBB\xBF"
         "a",
         {},
         units_le({0xFEFF, 'a'})},
        {"a later U+FEFF is a character", "a\xEF\xBB\xBF", {}, units_le({0xFEFF, 'a', 0xFEFF})},
        {"without a mark a UTF-8 mark stays", "\xEF\xBB\xBF", no_mark, units_le({0xFEFF})},
        {"an empty text stays empty", "", {}, ""},
        {"a mark alone where one was read", "", {.mark_even_if_empty = true}, units_le({0xFEFF})},
        {"beyond U+FFFF a pair", "\xF0\x9F\x98\x80", no_mark, units_le({0xD83D, 0xDE00})},
        {"a byte of no sequence escaped", "a\xFF\x80", no_mark, units_le({'a', 0xDCFF, 0xDC80}), 2},
        {"an overlong form escaped", "\xC0\xAF", no_mark, units_le({0xDCC0, 0xDCAF}), 2},
        {"a sequence cut by the end escaped", "\xD0", no_mark, units_le({0xDCD0}), 1},
        {"past U+10FFFF escaped", "\xF4\x90\x80\x80", no_mark, units_le({0xDCF4, 0xDC90, 0xDC80, 0xDC80}), 4},
        {"a high surrogate's form, alone",
         "\xED\xA0\x80"
         "a",
         no_mark, units_le({0xD800, 'a'}), 0, 1},
        {"a high surrogate's form at the end", "\xED\xAF\xBF", no_mark, units_le({0xDBFF}), 0, 1},
        {"a low surrogate's form, alone", "\xED\xB0\x80", no_mark, units_le({0xDC00}), 0, 1},
        {"a high form before a low one goes as bytes", "\xED\xA0\x80\xED\xB0\x80", no_mark,
         units_le({0xDCED, 0xDCA0, 0xDC80, 0xDC00}), 3, 1},
        {"highs in a row before a low all go as bytes", "\xED\xA0\x80\xED\xA0\x81\xED\xB0\x80", no_mark,
         units_le({0xDCED, 0xDCA0, 0xDC80, 0xDCED, 0xDCA0, 0xDC81, 0xDC00}), 6, 1},
        {"a high form before an escaped byte goes as bytes", "\xED\xA0\x80\xFF", no_mark,
         units_le({0xDCED, 0xDCA0, 0xDC80, 0xDCFF}), 4},
        {"a high form before a pair stays", "\xED\xA0\x80\xF0\x9F\x98\x80", no_mark, units_le({0xD800, 0xD83D, 0xDE00}),
         0, 1},
        {"the form of an escape goes as bytes", "\xED\xB2\x80", no_mark, units_le({0xDCED, 0xDCB2, 0xDC80}), 3},
    };
    for (const encoding_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Whether a high surrogate's form may stay depends on what comes next, which can be
        // several blocks away when they are one byte long. The cuts check that the choice waits
        // for it.
        at_every_cut([&](vector_level level, std::size_t block) {
            const encoded e = encode_in_blocks(c.text, c.options, block, level);
            EXPECT_EQ(e.bytes, c.bytes);
            EXPECT_EQ(e.tally.invalid_bytes, c.invalid_bytes);
            EXPECT_EQ(e.tally.lone_surrogates, c.lone_surrogates);
        });
    }
}

struct decoding_case {
    const char* name;
    std::string bytes;
    // `given` is the order asked for and `read_as` the one used. They differ only in the two rows
    // where the mark is written in the other order.
    byte_order given = byte_order::little_endian;
    std::string text;
    bool marked = false;
    byte_order read_as = byte_order::little_endian;
    std::uint64_t lone_surrogates = 0;
    std::uint64_t odd_bytes = 0;
};

TEST(Utf16, DecodingCases)
{
    const auto big = byte_order::big_endian;
    const auto little = byte_order::little_endian;
    // A mark in the other order shows as FFFE: the bytes FE FF read as little-endian give it, and
    // the reading turns to big-endian. A lone surrogate becomes its three-byte form, D800 giving
    // ED A0 80, but DC80 to DCFF become the single byte they stand for and still count as lone. An
    // odd last byte is passed through as it is and counted apart, after any high surrogate that
    // was waiting.
    const std::vector<decoding_case> cases = {
        {"plain", units_le({'a', 0x0436}), little, "a\xD0\xB6"},
        {"the mark is dropped", units_le({0xFEFF, 'a'}), little, "a", true},
        {"a big-endian mark read as L names B", swapped(units_le({0xFEFF, 'a'})), little, "a", true, big},
        {"a little-endian mark read as B names L", units_le({0xFEFF, 'a'}), big, "a", true, little},
        {"a second mark is a character", units_le({0xFEFF, 0xFEFF}), little, "\xEF\xBB\xBF", true},
        {"a mark alone", units_le({0xFEFF}), little, "", true},
        {"a pair", units_le({0xD83D, 0xDE00}), little, "\xF0\x9F\x98\x80"},
        {"a lone high before a character", units_le({0xD800, 'a'}), little,
         "\xED\xA0\x80"
         "a",
         false, little, 1},
        {"a lone high at the end", units_le({'a', 0xDBFF}), little, "a\xED\xAF\xBF", false, little, 1},
        {"two highs, then a pair", units_le({0xD800, 0xD83D, 0xDE00}), little, "\xED\xA0\x80\xF0\x9F\x98\x80", false,
         little, 1},
        {"a lone low", units_le({0xDC00}), little, "\xED\xB0\x80", false, little, 1},
        {"an escape is its byte", units_le({0xDCFF, 0xDC80}), little, "\xFF\x80", false, little, 2},
        {"an odd last byte passes", units_le({'a'}) + "b", little, "ab", false, little, 0, 1},
        {"a lone high and an odd byte", units_le({0xD800}) + "\x01", little, std::string("\xED\xA0\x80\x01"), false,
         little, 1, 1},
        {"one byte alone", "\xFF", little, "\xFF", false, little, 0, 1},
    };
    for (const decoding_case& c : cases) {
        SCOPED_TRACE(c.name);
        at_every_cut([&](vector_level level, std::size_t block) {
            const decoded d = decode_in_blocks(c.bytes, c.given, block, level);
            EXPECT_EQ(d.text, c.text);
            EXPECT_EQ(d.marked, c.marked);
            EXPECT_EQ(d.order, c.read_as);
            EXPECT_EQ(d.tally.lone_surrogates, c.lone_surrogates);
            EXPECT_EQ(d.tally.odd_bytes, c.odd_bytes);
        });
    }
}

// Any bytes, written as UTF-16 and read back, are what they were: bytes
// of no UTF-8, surrogates' forms, sequences cut anywhere.
TEST(Utf16, AnyBytesComeBackFromUtf16)
{
    std::mt19937 random(8);
    // Bytes that make many near-misses of UTF-8: leads, continuations, ED.
    const std::array<unsigned char, 12> favoured = {0xED, 0xA0, 0xB0, 0xB2, 0x80, 0xBF,
                                                    0xF0, 0xF4, 0x90, 0xE0, 0xC2, 'a'};
    for (int round = 0; round < 40; ++round) {
        std::string bytes;
        for (int i = 0; i < 400; ++i) {
            // Half the bytes come from the favoured list, so that surrogate forms and cut
            // sequences turn up often. Evenly drawn bytes would seldom give ED A0 80.
            bytes += static_cast<char>(random() % 2 ? favoured[random() % favoured.size()] : random() % 256);
        }
        // A UTF-8 mark at the start would become the UTF-16 mark that the encoder writes by
        // default, and the decoder drops that, so three bytes would be missing on return. Changing
        // the first byte leaves BB BF as stray bytes, which do come back.
        if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
            bytes[0] = 'a';
        }
        for (byte_order order : {byte_order::little_endian, byte_order::big_endian}) {
            at_every_cut([&](vector_level level, std::size_t block) {
                const encoded e = encode_in_blocks(bytes, {.order = order}, block, level);
                EXPECT_EQ(decode_in_blocks(e.bytes, order, block, level).text, bytes);
            });
        }
    }
}

// Any UTF-16, read as UTF-8 and written back, is what it was: lone
// surrogates of either half, pairs, escapes. Escapes of bytes that begin a
// UTF-8 sequence are left out: a run of them may spell a character, which
// then comes back as itself.
TEST(Utf16, AnyUnitsComeBackFromUtf8)
{
    std::mt19937 random(9);
    // The range DC00 to DFFF holds all the escapes already; the last two ranges only make them
    // frequent. They stop at DCC1 and start again at DCF5 because the bytes C2 to F4 are those
    // that begin a longer UTF-8 sequence.
    const std::array<std::pair<char16_t, char16_t>, 6> ranges = {{
        {0x0000, 0x007F},
        {0x0400, 0x04FF},
        {0xD800, 0xDBFF},
        {0xDC00, 0xDFFF},
        {0xDC80, 0xDCC1},
        {0xDCF5, 0xDCFF},
    }};
    for (int round = 0; round < 40; ++round) {
        std::string units;
        for (int i = 0; i < 300; ++i) {
            const auto& range = ranges[random() % ranges.size()];
            auto unit = static_cast<char16_t>(range.first + random() % (range.second - range.first + 1u));
            // The wide range of low surrogates can still give an escape of a leading byte. It is
            // replaced by DC80, the escape of a continuation byte, which can begin no sequence and
            // so remains an escape on the way back.
            if (unit >= 0xDCC2 && unit <= 0xDCF4) {
                unit = 0xDC80;
            }
            units += static_cast<char>(unit & 0xFF);
            units += static_cast<char>(unit >> 8);
        }
        at_every_cut([&](vector_level level, std::size_t block) {
            const decoded d = decode_in_blocks(units, byte_order::little_endian, block, level);
            // No range holds FEFF, so the decoder finds no mark to drop, and the encoder must not
            // add one.
            EXPECT_EQ(encode_in_blocks(d.text, {.write_mark = false}, block, level).bytes, units);
        });
    }
}

// The one way back that is not exact: escapes whose bytes spell a character.
TEST(Utf16, EscapesThatSpellACharacterComeBackAsIt)
{
    // These two escapes stand for the bytes D0 and B6, which side by side are the UTF-8 form of
    // U+0436.
    const std::string units = units_le({0xDCD0, 0xDCB6});
    const decoded d = decode_in_blocks(units, byte_order::little_endian, 1u << 30, vector_level::portable);
    EXPECT_EQ(d.text, "\xD0\xB6");
    // The encoder sees only the UTF-8 text, where nothing tells that the two bytes were escapes,
    // so two units come back as one.
    EXPECT_EQ(encode_in_blocks(d.text, {.write_mark = false}, 1u << 30, vector_level::portable).bytes,
              units_le({0x0436}));
}

}  // namespace
}  // namespace kodrix
