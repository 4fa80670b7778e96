// The built-in codings against iconv, the -XY pairs and the table file's bytes.
#include "coding/translation_table.hpp"
#include "coding/coding_alphabets.hpp"
#include "coding/coding_stages.hpp"
#include "support/codings.hpp"
#include "support/iconv_oracle.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kodrix {
namespace {

using kodrix_test::alphabet_byte_of;
using kodrix_test::coding_named;
using kodrix_test::cyrillic_oracle;
using kodrix_test::iconv_byte;
using kodrix_test::oracle_coding;

// Whether a coding has the numero sign, at a byte of its own or of its code page.
bool has_numero_sign(const oracle_coding& c)
{
    return alphabet_byte_of(c.id, U'№') || iconv_byte(c.code_page.c_str(), "№");
}

// Each letter and the numero sign at iconv's byte, but where the registry
// names an exception (KOI-8's capital hard sign at 9A, not FF); a coding
// without the sign (KOI8-U) ends its alphabet with the letters.
TEST(CodingAlphabets, LettersAgreeWithIconvButForTheRegistrysExceptions)
{
    for (const oracle_coding& c : cyrillic_oracle()) {
        const coding_alphabet& alphabet = alphabet_of(c.id);
        const std::size_t signs = has_numero_sign(c) ? 1 : 0;
        for (std::size_t k = 0; k < cyrillic_letter_count + signs; ++k) {
            const unsigned char ours = alphabet.bytes[first_cyrillic_position + k];
            const char32_t character = alphabet_cyrillic[k];
            const std::optional<unsigned char> own = alphabet_byte_of(c.id, character);
            const std::optional<unsigned char> theirs =
                iconv_byte(c.code_page.c_str(), kodrix_test::utf8_of_character(character));
            EXPECT_EQ(std::optional<unsigned char>(ours), own ? own : theirs)
                << c.code_page << " " << kodrix_test::utf8_of_character(character);
        }
    }
}

TEST(CodingAlphabets, SharedPositionsAndLengths)
{
    const std::string ascii = " ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz1234567890";
    const std::string punctuation = ".,:;!?`'\"=+*-\\|/<>()[]{}~@#$%^&_";
    for (const oracle_coding& c : cyrillic_oracle()) {
        const coding_alphabet& alphabet = alphabet_of(c.id);
        EXPECT_EQ(std::string(alphabet.bytes.begin(), alphabet.bytes.begin() + 63), ascii) << c.letter;
        if (!has_numero_sign(c)) {
            EXPECT_EQ(alphabet.length, 129u) << c.letter;
        } else if (!row_of(c.id).punctuation_in_alphabet) {
            EXPECT_EQ(alphabet.length, 130u);
        } else {
            EXPECT_EQ(alphabet.length, 162u);
            EXPECT_EQ(std::string(alphabet.bytes.begin() + 130, alphabet.bytes.begin() + 162), punctuation);
        }
    }
    EXPECT_EQ(alphabet_of(coding::utf8).length, 0u);
    EXPECT_EQ(alphabet_of(coding::found).length, 0u);
}

TEST(Codings, EachLetterNamesOneRowExactly)
{
    for (const coding_row& row : codings) {
        // Two rows sharing a letter would fail here, since the lookup can return only one id for
        // it.
        EXPECT_EQ(coding_for_letter(row.letter), row.id) << row.letter;
        EXPECT_EQ(row.page != nullptr, row.kind == coding_kind::eight_bit) << row.letter;
    }
    // The lookup is case-sensitive: 'w' and 'd' name nothing although 'W' and 'D' do.
    for (char other : {'w', 'd', 'X', 'a', 'u', '\0', '$', '-'}) {
        EXPECT_EQ(coding_for_letter(other), std::nullopt) << other;
    }
}

// The table is taken by value, so the caller's copy stays as it was. The pairs are applied in the
// order given, and a later one overwrites entries set by an earlier one.
byte_table after_pairs(std::initializer_list<std::pair<char, char>> pairs, byte_table table = identity_table)
{
    for (auto [from, to] : pairs) {
        apply_coding_pair(coding_named(from), coding_named(to), table);
    }
    return table;
}

int entries_off_identity(const byte_table& table)
{
    int count = 0;
    for (std::size_t i = 0; i < table.size(); ++i) {
        count += table[i] != i ? 1 : 0;
    }
    return count;
}

TEST(CodingPairs, EntriesMovedFromTheIdentity)
{
    struct count_case {
        char from;
        char to;
        int moved;
    };
    // The alphabets' letters, and every other character both codings have:
    // Ukrainian and Belarusian letters, signs and box drawing. D to D and K
    // to K move the byte of a character their alphabet puts elsewhere (D's
    // № at FC to FB, K's Ъ at FF to 9A), as -DU then -UD does.
    for (count_case c : {count_case{'W', 'D', 77},
                         {'D', 'W', 78},
                         {'W', 'K', 70},
                         {'K', 'W', 71},
                         {'W', 'I', 94},
                         {'I', 'W', 94},
                         {'D', 'K', 118},
                         {'K', 'D', 118},
                         {'I', 'K', 66},
                         {'K', 'I', 67},
                         {'D', 'I', 58},
                         {'I', 'D', 57},
                         {'W', 'W', 0},
                         {'D', 'D', 1},
                         {'K', 'K', 1},
                         {'I', 'I', 0}}) {
        EXPECT_EQ(entries_off_identity(after_pairs({{c.from, c.to}})), c.moved) << c.from << c.to;
    }
    EXPECT_EQ(entries_off_identity(after_pairs({{'W', 'D'}, {'D', 'W'}})), 118);
}

TEST(CodingPairs, EachByteAsThroughUtf8)
{
    for (const coding from : eight_bit_codings) {
        for (const coding to : eight_bit_codings) {
            recoding to_utf8;
            to_utf8.output_stage = from;
            recoding from_utf8;
            from_utf8.input_stage = to;
            const stage_plan out_of_x = plan_stages(to_utf8);
            const stage_plan into_y = plan_stages(from_utf8);
            byte_table pair = identity_table;
            apply_coding_pair(from, to, pair);
            for (std::size_t byte = 1; byte < 256; ++byte) {
                const std::string back =
                    recode_text(into_y, recode_text(out_of_x, std::string(1, static_cast<char>(byte))));
                const auto expected = back.size() == 1 ? static_cast<unsigned char>(back[0]) : byte;
                EXPECT_EQ(pair[byte], expected) << row_of(from).letter << row_of(to).letter << " byte " << byte;
            }
        }
    }
}

TEST(CodingPairs, KnownEntries)
{
    const byte_table wd = after_pairs({{'W', 'D'}});
    EXPECT_EQ(wd[0xE0], 0xA0);
    EXPECT_EQ(wd[0xB8], 0xF1);
    EXPECT_EQ(wd[0xB9], 0xFB);
    const byte_table kw = after_pairs({{'K', 'W'}});
    EXPECT_EQ(kw[0x9A], 0xDA);
    EXPECT_EQ(kw[0xBE], 0xB9);
    EXPECT_EQ(kw[0xFF], 0xDA);  // the code page's Ъ
    const byte_table wk = after_pairs({{'W', 'K'}});
    EXPECT_EQ(wk[0xDA], 0x9A);
    EXPECT_EQ(wk[0xB9], 0xBE);
    const byte_table dw = after_pairs({{'D', 'W'}});
    EXPECT_EQ(dw[0xFB], 0xB9);
    EXPECT_EQ(dw[0xFC], 0xB9);  // the code page's №
    EXPECT_EQ(dw[0], 0);
    // Ukrainian letters and the no-break space, which D has and its alphabet has not.
    EXPECT_EQ(wd[0xAA], 0xF2);
    EXPECT_EQ(wd[0xBF], 0xF5);
    EXPECT_EQ(wd[0xA0], 0xFF);
    EXPECT_EQ(wd[0xB3], 0xB3);  // і, which D lacks, passes
}

TEST(CodingPairs, LaterPairsResetSharedBytesButIsoLeavesPunctuation)
{
    // Two shared bytes are spoiled beforehand, so that an entry the pair rewrites can be told from
    // one it never visits.
    byte_table table = identity_table;
    table['.'] = 'X';
    table['a'] = 'Y';
    const byte_table wi = after_pairs({{'W', 'I'}}, table);
    EXPECT_EQ(wi['.'], 'X');  // not visited with I
    EXPECT_EQ(wi['a'], 'a');
    const byte_table wd = after_pairs({{'W', 'D'}}, table);
    // Both W and D have the punctuation positions, so here the full stop is written back to
    // itself.
    EXPECT_EQ(wd['.'], '.');
}

// The values wrap past 0xFF: counting from 7, the byte at index 249 is 0.
std::vector<unsigned char> counting_bytes(std::size_t size, unsigned char first)
{
    std::vector<unsigned char> bytes;
    for (std::size_t i = 0; i < size; ++i) {
        bytes.push_back(static_cast<unsigned char>(first + i));
    }
    return bytes;
}

TEST(TableFile, ShortEmptyLongAndRepeatedFiles)
{
    byte_table table = identity_table;
    apply_table_file(counting_bytes(10, 0xA0), table);
    for (std::size_t i = 0; i < 256; ++i) {
        // Byte j of the file goes to entry j + 1, so ten bytes from 0xA0 fill entries 1 to 10 with
        // 0xA0 to 0xA9. Entry 0 is out of a file's reach.
        const std::size_t expected = i >= 1 && i <= 10 ? 0xA0 + i - 1 : i;
        EXPECT_EQ(table[i], expected) << i;
    }

    // The table is already changed at this point, so an empty file that reset it to the identity
    // would be noticed.
    const byte_table untouched = table;
    apply_table_file({}, table);
    EXPECT_EQ(table, untouched);

    // Only the first 255 bytes have an entry. If the 256th wrapped round to entry 0, it would put
    // 262 - 256 = 6 there.
    apply_table_file(counting_bytes(300, 7), table);
    EXPECT_EQ(table[0], 0);
    for (std::size_t i = 1; i < 256; ++i) {
        EXPECT_EQ(table[i], static_cast<unsigned char>(7 + i - 1)) << i;
    }

    apply_table_file(counting_bytes(3, 0x41), table);
    EXPECT_EQ(table[1], 0x41);
    EXPECT_EQ(table[3], 0x43);
    EXPECT_EQ(table[4], static_cast<unsigned char>(7 + 3));  // the long file's value stays
}

TEST(TableFile, TheLastByteIsEntryFF)
{
    std::vector<unsigned char> bytes = counting_bytes(255, 1);  // the identity
    // Index 254 is the last byte with an entry, 254 + 1 = 0xFF.
    bytes[254] = 0x41;
    byte_table table = identity_table;
    apply_table_file(bytes, table);
    byte_table expected = identity_table;
    expected[0xFF] = 0x41;
    EXPECT_EQ(table, expected);
}

TEST(TableFile, OrderWithPairsMatters)
{
    // The file maps 'a'..: entries 1..0x70 hold 0x80.., so 'a' (0x61) gets 0xE0.
    const std::vector<unsigned char> file = counting_bytes(0x70, 0x80);

    byte_table file_then_pair = identity_table;
    apply_table_file(file, file_then_pair);
    apply_coding_pair(coding::windows_1251, coding::cp866, file_then_pair);
    EXPECT_EQ(file_then_pair['a'], 'a');    // undone by the pair
    EXPECT_EQ(file_then_pair[0x01], 0x01);  // a character D has too: undone
    EXPECT_EQ(file_then_pair[0xE0], 0xA0);
    // W's 80 (Ђ), which D lacks, keeps the file's entry.
    byte_table longer_file_then_pair = identity_table;
    apply_table_file(counting_bytes(0x80, 0x02), longer_file_then_pair);
    apply_coding_pair(coding::windows_1251, coding::cp866, longer_file_then_pair);
    EXPECT_EQ(longer_file_then_pair[0x80], 0x81);

    byte_table pair_then_file = identity_table;
    apply_coding_pair(coding::windows_1251, coding::cp866, pair_then_file);
    apply_table_file(file, pair_then_file);
    EXPECT_EQ(pair_then_file['a'], 0xE0);   // the file wins
    EXPECT_EQ(pair_then_file[0xE0], 0xA0);  // beyond the file: the pair's value
}

// The line bytes are LF, CR, tab and blank. Each must map to itself and no other byte may become
// one; only then does recoding after the line rules give the same output as recoding before them.
TEST(TranslationTable, KeepsLineBytesOnlyWhereNoneOfThemMovesOrIsMadeOfAnother)
{
    struct table_case {
        const char* name;
        std::vector<std::pair<unsigned char, unsigned char>> changes;
        bool keeps;
    };
    const table_case cases[] = {
        {"identity", {}, true},
        {"letters-swapped", {{'a', 'b'}, {'b', 'a'}, {0xE0, 0x80}}, true},
        {"letter-made-lf", {{'q', '\n'}}, false},
        {"lf-made-letter", {{'\n', 'Q'}}, false},
        {"cr-made-lf", {{'\r', '\n'}}, false},
        {"tab-made-blank", {{'\t', ' '}}, false},
        {"blank-made-underscore", {{' ', '_'}}, false},
        {"high-byte-made-tab", {{0xA0, '\t'}}, false},
    };
    for (const table_case& c : cases) {
        // Each case starts from a fresh identity, so the changes of one do not leak into the next.
        byte_table table = identity_table;
        for (const auto& [from, to] : c.changes) {
            table[from] = to;
        }
        EXPECT_EQ(keeps_line_bytes(table), c.keeps) << c.name;
    }
    // Pairs between codings pass: the blank is at the same position in each alphabet and maps to
    // itself, and LF, CR and tab are in none of them.
    for (const char* pair : {"WD", "DW", "WK", "KI", "ID"}) {
        byte_table table = identity_table;
        apply_coding_pair(coding_named(pair[0]), coding_named(pair[1]), table);
        EXPECT_TRUE(keeps_line_bytes(table)) << pair;
    }
}

}  // namespace
}  // namespace kodrix
