// The UTF-8 stages: every byte against iconv, the way back, and what passes.
#include "coding/coding_stages.hpp"
#include "coding/look_alikes.hpp"
#include "support/codings.hpp"
#include "support/iconv_oracle.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>

namespace kodrix {
namespace {

using kodrix_test::eight_bit_oracle;
using kodrix_test::iconv_convert;
using kodrix_test::oracle_coding;
using kodrix_test::pair_table;
using kodrix_test::with_stages;

// A table that maps an ASCII byte: the vector paths stand aside for it.
byte_table ascii_mapping_table()
{
    byte_table table = identity_table;
    table['x'] = 'y';
    return table;
}

std::string through(const recoding& r, const std::string& text)
{
    return recode_text(plan_stages(r), text);
}

// The character of a byte: the registry's exception where it names one,
// else the code page's as iconv reads it, or as Python's codecs read it where
// the two disagree (the code pages were made from the codecs: MAC-CYRILLIC's
// FF is iconv's older ¤); a byte neither defines stands for the control
// character of the same value.
std::string expected_utf8(const oracle_coding& c, unsigned byte)
{
    if (const std::optional<char32_t> own = kodrix_test::alphabet_character_at(c.id, byte)) {
        return kodrix_test::utf8_of_character(*own);
    }
    const std::string one(1, static_cast<char>(byte));
    const std::optional<std::string> iconv = kodrix_test::try_convert(c.code_page.c_str(), "UTF-8", one);
    const std::optional<char32_t> python =
        kodrix_test::python_character(c.code_page.c_str(), static_cast<unsigned char>(byte));
    if (python && iconv != kodrix_test::utf8_of_character(*python)) {
        return kodrix_test::utf8_of_character(*python);
    }
    return iconv ? *iconv : kodrix_test::utf8_of_character(byte);
}

TEST(CodingStages, EveryByteOfEveryCodingAsIconvWritesIt)
{
    for (const oracle_coding& c : eight_bit_oracle()) {
        const recoding r = with_stages(0, c.letter);
        for (unsigned byte = 0; byte < 256; ++byte) {
            EXPECT_EQ(through(r, std::string(1, static_cast<char>(byte))), expected_utf8(c, byte))
                << c.letter << " byte " << byte;
        }
    }
}

TEST(CodingStages, WrittenAndReadBackGivesTheBytes)
{
    for (const oracle_coding& c : eight_bit_oracle()) {
        std::string all;
        for (unsigned byte = 0; byte < 256; ++byte) {
            all += static_cast<char>(byte);
        }
        // Where the alphabet holds a character at a byte of its own, the
        // code page's byte of it reads as that character too, and the
        // alphabet's byte comes back (CP866's numero sign at FC and FB).
        std::string expected = all;
        for (const alphabet_exception& exception : row_of(c.id).alphabet_exceptions) {
            for (unsigned byte = 0x80; exception.character != 0 && byte < 256; ++byte) {
                if ((*row_of(c.id).page)[byte] == exception.character) {
                    expected[byte] = static_cast<char>(exception.byte);
                }
            }
        }
        const std::string utf8 = through(with_stages(0, c.letter), all);
        EXPECT_EQ(through(with_stages(c.letter, 0), utf8), expected) << c.letter;
    }
}

TEST(CodingStages, WhatTheInputStageCannotTurnIntoAByteStaysAsItCame)
{
    struct pass_case {
        const char* name;
        char coding;
        std::string input;
        std::string expected;
    };
    const pass_case cases[] = {
        {.name = "letters", .coding = 'W', .input = "Ёж ёж", .expected = "\xA8\xE6 \xB8\xE6"},
        {.name = "guillemets-in-cp866", .coding = 'D', .input = "«а»", .expected = "«\xA0»"},
        {.name = "guillemets-in-cp1251", .coding = 'W', .input = "«а»", .expected = "\xAB\xE0\xBB"},
        {.name = "emoji", .coding = 'W', .input = "а😀б", .expected = "\xE0😀\xE1"},
        {.name = "lone-continuation",
         .coding = 'W',
         .input = "\x80"
                  "а",
         .expected = "\x80\xE0"},
        {.name = "truncated-at-the-end", .coding = 'W', .input = "а\xD0", .expected = "\xE0\xD0"},
        {.name = "truncated-emoji-then-letter",
         .coding = 'W',
         .input = "\xF0\x9F\x98\xD0\xB0",
         .expected = "\xF0\x9F\x98\xE0"},
        {.name = "overlong-two-bytes", .coding = 'W', .input = "\xC0\xAF", .expected = "\xC0\xAF"},
        {.name = "overlong-two-bytes-mid-text", .coding = 'W', .input = "а\xC0\xAFб", .expected = "\xE0\xC0\xAF\xE1"},
        {.name = "broken-three-bytes-mid-text", .coding = 'W', .input = "а\xE2\x80Tб", .expected = "\xE0\xE2\x80T\xE1"},
        {.name = "overlong-three-bytes", .coding = 'W', .input = "\xE0\x80\xAF", .expected = "\xE0\x80\xAF"},
        {.name = "surrogate", .coding = 'W', .input = "\xED\xA0\x80", .expected = "\xED\xA0\x80"},
        {.name = "beyond-unicode", .coding = 'W', .input = "\xF4\x90\x80\x80", .expected = "\xF4\x90\x80\x80"},
        {.name = "byte-order-mark-dropped",
         .coding = 'K',
         .input = "\xEF\xBB\xBF"
                  "я",
         .expected = "\xD1"},
        {.name = "byte-order-mark-later-stays",
         .coding = 'K',
         .input = "я\xEF\xBB\xBF",
         .expected = "\xD1\xEF\xBB\xBF"},
        {.name = "byte-order-mark-after-ascii-stays",
         .coding = 'K',
         .input = "a\xEF\xBB\xBFя",
         .expected = "a\xEF\xBB\xBF\xD1"},
        {.name = "no-break-space-in-koi8", .coding = 'K', .input = "\xC2\xA0", .expected = "\xC2\xA0"},
        {.name = "numero-in-cp866", .coding = 'D', .input = "№", .expected = "\xFB"},
        {.name = "hard-sign-in-koi8", .coding = 'K', .input = "Ъ", .expected = "\x9A"},
        {.name = "cp1251-undefined-byte", .coding = 'W', .input = "\xC2\x98", .expected = "\x98"},
    };
    for (const pass_case& c : cases) {
        EXPECT_EQ(through(with_stages(c.coding, 0), c.input), c.expected) << c.name;
    }
}

TEST(CodingStages, PassedBytesGoPastTheTableAndTheOutputStage)
{
    const byte_table w_to_d = pair_table('W', 'D');
    EXPECT_EQ(through(with_stages('W', 0, w_to_d), "а😀\xF0"), "\xA0😀\xF0");
    const std::string text = "Съешь 😀 «ещё» \xFF\xC0 €";
    EXPECT_EQ(through(with_stages('W', 'W'), text), text);
    EXPECT_EQ(through(with_stages('W', 'D', w_to_d), "ж"), "ж");  // -UW -WD -DU
}

// A whole text through the stages at one of the levels.
std::string staged(const recoding& r, const std::string& text, vector_level level)
{
    const stage_plan plan = plan_stages(r);
    std::string out(stage_output_capacity(text.size()), '\0');
    stage_state state;
    out.resize(run_stages(plan, state, reinterpret_cast<const unsigned char*>(text.data()), text.size(), true,
                          reinterpret_cast<unsigned char*>(out.data()), level));
    return out;
}

TEST(CodingStages, VectorLettersEqualThePlainLoop)
{
    // Letters (the vector path's), and everything that must send it back to
    // the plain loop: other characters, broken sequences, a lead at the end.
    // "A" and "Q" share their low six bits with Ё and ё.
    // ѐ (D1 90) has the lead byte of р..я and the second byte of Ё's row.
    const char* const pieces[] = {"а",        "Я", "ё", "Ё", " ",        "A",        "Q",    "\n",
                                  "ѐ",        "№", "«", "ђ", "😀",        "\xD0",     "\xB0", "\xFF",
                                  "\xE2\x84", "Ѐ", "ѿ", "─", "\xC0\xAF", "\xE2\x80T"};
    std::mt19937 random(866);
    const byte_table w_to_d = pair_table('W', 'D');
    const byte_table shifted = ascii_mapping_table();
    for (int round = 0; round < 300; ++round) {
        std::string text;
        const int length = static_cast<int>(random() % 200);
        for (int i = 0; i < length; ++i) {
            text += pieces[random() % (round % 3 == 0 ? std::size(pieces) : 10)];
        }
        for (const recoding& r : {with_stages('W', 0), with_stages('I', 0), with_stages('K', 0), with_stages('D', 0),
                                  with_stages('W', 0, w_to_d), with_stages('D', 0, shifted)}) {
            const std::string expected = staged(r, text, vector_level::portable);
            for (vector_level level : host_vector_levels()) {
                ASSERT_EQ(staged(r, text, level), expected)
                    << name_of(level) << ", round " << round << ", text " << ::testing::PrintToString(text);
            }
        }
    }
}

TEST(CodingStages, VectorOutputEqualsThePlainLoop)
{
    std::mt19937 random(1251);
    const byte_table d_to_w = pair_table('D', 'W');
    const byte_table shifted = ascii_mapping_table();
    for (int round = 0; round < 300; ++round) {
        std::string bytes;
        const int length = static_cast<int>(random() % 300);
        for (int i = 0; i < length; ++i) {
            // Mostly letters and ASCII of every coding, now and then any byte.
            const auto pick = random() % 10;
            bytes += static_cast<char>(pick < 3   ? ' ' + random() % 90
                                       : pick < 9 ? 0xC0 + random() % 64
                                                  : random() % 256);
        }
        for (const recoding& r : {with_stages(0, 'W'), with_stages(0, 'D'), with_stages(0, 'K'), with_stages(0, 'I'),
                                  with_stages(0, 'W', d_to_w), with_stages(0, 'K', shifted)}) {
            const std::string expected = staged(r, bytes, vector_level::portable);
            for (vector_level level : host_vector_levels()) {
                ASSERT_EQ(staged(r, bytes, level), expected)
                    << name_of(level) << ", round " << round << ", coding " << ::testing::PrintToString(r.output_stage);
            }
        }
    }
}

TEST(CodingStages, VectorOutputOfThreeByteCharactersStaysInItsRoom)
{
    // №, — and … are three bytes each in UTF-8: the output fills the room
    // of three bytes for each byte read, and a window of 64 that starts
    // late in the text would store past it.
    for (std::size_t size = 120; size <= 140; ++size) {
        std::string bytes;
        for (std::size_t i = 0; i < size; ++i) {
            bytes += "\xB9\x97\x85"[i % 3];
        }
        const std::string expected = staged(with_stages(0, 'W'), bytes, vector_level::portable);
        ASSERT_EQ(expected.size(), 3 * size);
        for (vector_level level : host_vector_levels()) {
            ASSERT_EQ(staged(with_stages(0, 'W'), bytes, level), expected) << name_of(level) << ", " << size;
        }
    }
}

TEST(CodingStages, TablesThatTouchOneByteTheVectorPathsLeanOn)
{
    // A table that gives DEL a letter, with -WU: DEL is no ASCII the output
    // stage may pass through. A table that moves only я, with -UW: the
    // letters the input stage finds must still go through it.
    byte_table del_to_letter = identity_table;
    del_to_letter[0x7F] = 0xE0;
    byte_table ya_moved = identity_table;
    ya_moved[0xFF] = 0xE0;
    std::string bytes;
    std::string letters;
    for (int i = 0; i < 40; ++i) {
        bytes += "\xE0\x7F\xE1 ";
        letters += "аяб я ";
    }
    std::string bytes_as_utf8;
    std::string letters_as_bytes;
    for (int i = 0; i < 40; ++i) {
        bytes_as_utf8 += "ааб ";
        letters_as_bytes += "\xE0\xE0\xE1 \xE0 ";
    }
    for (vector_level level : host_vector_levels()) {
        EXPECT_EQ(staged(with_stages(0, 'W', del_to_letter), bytes, level), bytes_as_utf8);
        EXPECT_EQ(staged(with_stages('W', 0, ya_moved), letters, level), letters_as_bytes);
    }
}

}  // namespace
}  // namespace kodrix

namespace kodrix {
namespace {

struct tally_case {
    const char* name;
    std::string text;  // read by -UD
    stage_tally expected;
};

std::string lines_of(const std::string& line, int count)
{
    std::string lines;
    for (int i = 0; i < count; ++i) {
        lines += line;
    }
    return lines;
}

const tally_case tally_cases[] = {
    {"none", "абв\r\nгде\n", {}},
    // Lines enough for the vector counts of line feeds.
    {"after-many-lines", lines_of("абв где\n", 300) + "x«", {1, 0, 301, 2}},
    {"first-character", "«x»", {2, 0, 1, 1}},
    {"after-letters-in-characters", "абв «x", {1, 0, 1, 5}},
    {"third-line", "a\nб\nвг—д\n—", {2, 0, 3, 3}},
    {"four-byte-character", "ab\U0001F600", {1, 0, 1, 3}},
    {"after-a-mark", "\xEF\xBB\xBF«", {1, 0, 1, 1}},
    {"mark-later-is-a-character", "a\xEF\xBB\xBF", {1, 0, 1, 2}},
    {"invalid-bytes-only", "a\xFF\xC0\xAF", {0, 3, 0, 0}},
    {"broken-sequence",
     "\xD0"
     "a",
     {0, 1, 0, 0}},
    {"cut-at-the-end", "а\xE2\x80", {0, 2, 0, 0}},
    {"both", "\xFF\n…", {1, 1, 2, 1}},
    {"after-cr-lf", "x\r\n\ty…", {1, 0, 2, 3}},
};

std::string through_blocks(const stage_plan& plan, const std::string& text, std::size_t block, vector_level level,
                           stage_tally& tally)
{
    stage_state state;
    std::string out;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t at = 0;
    do {
        const std::size_t size = std::min(block, text.size() - at);
        std::string piece(stage_output_capacity(size), '\0');
        const bool end = at + size == text.size();
        piece.resize(
            run_stages(plan, state, bytes + at, size, end, reinterpret_cast<unsigned char*>(piece.data()), level));
        out += piece;
        at += size;
    } while (at < text.size());
    tally = state.tally;
    return out;
}

TEST(CodingStages, WhatTheCodingLacksIsCountedAndPlacedWhateverTheBlocks)
{
    const stage_plan plan = plan_stages(with_stages('D', 0));
    for (const tally_case& c : tally_cases) {
        for (vector_level level : host_vector_levels()) {
            for (std::size_t block :
                 {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{4096}}) {
                stage_tally tally;
                through_blocks(plan, c.text, block, level, tally);
                const std::string where = std::string(c.name) + " in blocks of " + std::to_string(block) + " at " +
                                          std::string(name_of(level));
                EXPECT_EQ(tally.characters, c.expected.characters) << where;
                EXPECT_EQ(tally.invalid_bytes, c.expected.invalid_bytes) << where;
                EXPECT_EQ(tally.first_line, c.expected.first_line) << where;
                EXPECT_EQ(tally.first_column, c.expected.first_column) << where;
            }
        }
    }
}

TEST(CodingStages, ALeadAtEveryPlaceOfAGroupWithWhatMayFollowIt)
{
    // The vector groups take a lead in their last place before they see the
    // byte after it: whatever follows (its letter, no continuation, another
    // lead, a character that is no letter, the end), the bytes and the
    // counts are the plain loop's, wherever the lead falls.
    const char* const followers[] = {"\xB0", "x", "\xD0", "\xD1\x91", "\xD0\x82", "\xE2\x84\x96", "\x80", ""};
    const stage_plan plan = plan_stages(with_stages('D', 0));
    for (const char* prefix_piece : {"a", "ж"}) {
        for (const char* lead : {"\xD0", "\xD1"}) {
            for (const char* follower : followers) {
                for (int pieces = 0; pieces < 140; ++pieces) {
                    std::string text;
                    for (int i = 0; i < pieces; ++i) {
                        text += prefix_piece;
                    }
                    text += lead;
                    text += follower;
                    text += std::string(70, 'z');
                    stage_tally expected_tally;
                    const std::string expected =
                        through_blocks(plan, text, text.size(), vector_level::portable, expected_tally);
                    for (vector_level level : host_vector_levels()) {
                        stage_tally tally;
                        const std::string where = ::testing::PrintToString(text) + " at " + std::string(name_of(level));
                        ASSERT_EQ(through_blocks(plan, text, text.size(), level, tally), expected) << where;
                        ASSERT_EQ(tally.characters, expected_tally.characters) << where;
                        ASSERT_EQ(tally.invalid_bytes, expected_tally.invalid_bytes) << where;
                    }
                }
            }
        }
    }
}

// For every output coding and every look-alike: a character the coding
// holds becomes its byte, one it lacks its look-alike; the rest "?", and
// bytes that are not UTF-8 stay as they are.
TEST(CodingStages, LookAlikesForWhatEachCodingLacks)
{
    for (const oracle_coding& c : eight_bit_oracle()) {
        recoding r = with_stages(c.letter, 0);
        const stage_plan plain = plan_stages(r);
        r.transliterate = true;
        const stage_plan transliterating = plan_stages(r);
        for (const look_alike& row : look_alikes) {
            const std::string character = kodrix_test::utf8_of_character(row.character);
            const std::string held = through(with_stages(c.letter, 0), character);
            stage_tally tally;
            const std::string replaced = through_blocks(transliterating, character, 4096, best_vector_level(), tally);
            if (held != character) {
                EXPECT_EQ(replaced, held) << c.letter << " holds U+" << std::hex << unsigned(row.character);
                EXPECT_EQ(tally.characters, 0u);
            } else {
                EXPECT_EQ(replaced, row.replacement) << c.letter << " lacks U+" << std::hex << unsigned(row.character);
                EXPECT_EQ(tally.characters, 1u);
                // The look-alike is ASCII, the same in every coding.
                EXPECT_EQ(iconv_convert(c.code_page.c_str(), "UTF-8", replaced), row.replacement);
            }
        }
        stage_tally tally;
        EXPECT_EQ(through_blocks(transliterating, "a\U0001F600\xFF", 4096, best_vector_level(), tally), "a?\xFF")
            << c.letter;
        EXPECT_EQ(tally.invalid_bytes, 1u);
        EXPECT_EQ(recode_text(plain, "\U0001F600"), "\U0001F600") << c.letter;
    }
}

}  // namespace
}  // namespace kodrix
