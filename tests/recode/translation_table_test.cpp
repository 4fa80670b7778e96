/*
 * Checks the tables that map a byte to another byte, from the alphabets behind them to the files
 * laid over them. The alphabets are compared with iconv, then applied in pairs, which send the
 * byte at a position of the first to the byte at the same position of the second. Pairs and table
 * files write into one table in place, so the order of calls decides which value stays. Calls that
 * end the process are run as death tests.
 */
#include "recode/translation_table.hpp"
#include "support/run_binary.hpp"

#include <gtest/gtest.h>

#include <iconv.h>

#include <optional>
#include <string>

namespace kodrix {
namespace {

using kodrix_test::scratch_directory;
using kodrix_test::write_file;

// The letters in alphabet order, as UTF-8; position 63 + k of every alphabet.
const char* const cyrillic_letters[66] = {
    "а", "б", "в", "г", "д", "е", "ё", "ж", "з", "и", "й", "к", "л", "м", "н", "о", "п",
    "р", "с", "т", "у", "ф", "х", "ц", "ч", "ш", "щ", "ь", "ы", "ъ", "э", "ю", "я",
    "А", "Б", "В", "Г", "Д", "Е", "Ё", "Ж", "З", "И", "Й", "К", "Л", "М", "Н", "О", "П",
    "Р", "С", "Т", "У", "Ф", "Х", "Ц", "Ч", "Ш", "Щ", "Ь", "Ы", "Ъ", "Э", "Ю", "Я",
};

// The byte iconv gives for one UTF-8 character in `code_page`, if it has one.
std::optional<unsigned char> iconv_byte(const char* code_page, const std::string& utf8)
{
    // iconv_open takes the target encoding first and the source second.
    iconv_t converter = iconv_open(code_page, "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        ADD_FAILURE() << "iconv cannot convert to " << code_page;
        return std::nullopt;
    }
    // A copy, because iconv wants a pointer to non-const bytes, which it moves along as it reads.
    std::string in = utf8;
    char out[8];
    char* in_pointer = in.data();
    char* out_pointer = out;
    std::size_t in_left = in.size();
    std::size_t out_left = sizeof out;
    const std::size_t result = iconv(converter, &in_pointer, &in_left, &out_pointer, &out_left);
    // Closed before the result is judged, so neither return below leaves the converter open.
    iconv_close(converter);
    // iconv returns -1 when it cannot convert the character. A result that is not exactly one byte
    // is turned down too, as an alphabet holds single bytes.
    if (result == static_cast<std::size_t>(-1) || out_pointer - out != 1) {
        return std::nullopt;
    }
    return static_cast<unsigned char>(out[0]);
}

struct oracle_case {
    char letter;
    const char* code_page;
};

TEST(CodingAlphabets, LettersAgreeWithIconvButForTheThreeKnownDeviations)
{
    for (oracle_case c : {oracle_case{'W', "CP1251"}, {'D', "CP866"}, {'K', "KOI8-R"}, {'I', "ISO-8859-5"}}) {
        const coding_alphabet* alphabet = find_coding(c.letter);
        // Fatal, since the pointer is dereferenced below.
        ASSERT_NE(alphabet, nullptr);
        for (std::size_t k = 0; k < cyrillic_letter_count; ++k) {
            const unsigned char ours = alphabet->bytes[first_cyrillic_position + k];
            const std::optional<unsigned char> theirs = iconv_byte(c.code_page, cyrillic_letters[k]);
            // The alphabet has this letter at 0x9A and iconv has it at 0xFF. Both values are
            // pinned, so a change on either side shows.
            if (c.letter == 'K' && std::string(cyrillic_letters[k]) == "Ъ") {
                EXPECT_EQ(ours, 0x9A);
                EXPECT_EQ(theirs, 0xFF);
                continue;
            }
            // With our byte wrapped in an optional, a letter that iconv cannot convert fails as a
            // mismatch and is not dereferenced.
            EXPECT_EQ(std::optional<unsigned char>(ours), theirs) << c.code_page << " " << cyrillic_letters[k];
        }
        // The 66 letters fill positions 63 to 128, so this reads position 129.
        const unsigned char numero = alphabet->bytes[first_cyrillic_position + cyrillic_letter_count];
        const std::optional<unsigned char> theirs = iconv_byte(c.code_page, "№");
        // The other two deviations are in 'D', where the bytes differ by one, and in 'K', where
        // iconv finds no byte at all. 'W' and 'I' reach the default and must agree.
        switch (c.letter) {
        case 'D':
            EXPECT_EQ(numero, 0xFB);
            EXPECT_EQ(theirs, 0xFC);
            break;
        case 'K':
            EXPECT_EQ(numero, 0xBE);
            EXPECT_EQ(theirs, std::nullopt);
            break;
        default:
            EXPECT_EQ(std::optional<unsigned char>(numero), theirs) << c.code_page;
        }
    }
}

TEST(CodingAlphabets, SharedPositionsAndLengths)
{
    // A blank, 26 + 26 letters and 10 digits make up the 63 bytes that have the same positions in
    // each alphabet.
    const std::string ascii = " ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz1234567890";
    const std::string punctuation = ".,:;!?`'\"=+*-\\|/<>()[]{}~@#$%^&_";
    for (const coding_alphabet& alphabet : coding_alphabets) {
        EXPECT_EQ(std::string(alphabet.bytes.begin(), alphabet.bytes.begin() + 63), ascii) << alphabet.letter;
        if (alphabet.letter == 'I') {
            // 63 + 66 letters + 1 sign = 130. The 32 punctuation bytes that bring the others to
            // 162 are absent here.
            EXPECT_EQ(alphabet.length, 130u);
        } else {
            EXPECT_EQ(alphabet.length, 162u);
            EXPECT_EQ(std::string(alphabet.bytes.begin() + 130, alphabet.bytes.begin() + 162), punctuation);
        }
    }
    // The lookup tells upper and lower case apart.
    EXPECT_EQ(find_coding('w'), nullptr);
    EXPECT_EQ(find_coding('X'), nullptr);
    EXPECT_EQ(find_coding('\0'), nullptr);
}

byte_table identity()
{
    byte_table table;
    fill_identity(table);
    return table;
}

// Takes the table by value, so the caller's copy is unchanged, and applies the pairs in the order
// given.
byte_table after_pairs(std::initializer_list<std::pair<char, char>> pairs, byte_table table = identity())
{
    for (auto [from, to] : pairs) {
        apply_coding_pair(from, to, table);
    }
    return table;
}

int entries_off_identity(const byte_table& table)
{
    int count = 0;
    for (std::size_t i = 0; i < table.size(); ++i) {
        // An entry that was written with its own index counts as not moved.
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
    // 66 letters and one sign can move, which makes 67. A position where both alphabets hold the
    // same byte does not count: 'D' and 'K' share 0x9A, which leaves 66, and 'D' and 'I' share
    // 0xE0 to 0xEF and 0xF1, 17 bytes, which leaves 50.
    for (count_case c : {count_case{'W', 'D', 67}, {'D', 'W', 67}, {'W', 'K', 67}, {'K', 'W', 67},
                         {'W', 'I', 67}, {'I', 'W', 67}, {'D', 'K', 66}, {'K', 'D', 66}, {'I', 'K', 66},
                         {'K', 'I', 66}, {'D', 'I', 50}, {'I', 'D', 50}, {'W', 'W', 0}, {'D', 'D', 0},
                         {'K', 'K', 0}, {'I', 'I', 0}}) {
        EXPECT_EQ(entries_off_identity(after_pairs({{c.from, c.to}})), c.moved) << c.from << c.to;
    }
    // The second pair overwrites entries and does not translate the first one's results, so there
    // is no way back to the identity. Each pair moves 67 entries and 20 of these coincide: 67 + 67
    // - 20 = 114.
    EXPECT_EQ(entries_off_identity(after_pairs({{'W', 'D'}, {'D', 'W'}})), 114);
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
    // 0xFF is not in the 'K' alphabet, so the entry keeps its starting value.
    EXPECT_EQ(kw[0xFF], 0xFF);
    const byte_table wk = after_pairs({{'W', 'K'}});
    EXPECT_EQ(wk[0xDA], 0x9A);
    EXPECT_EQ(wk[0xB9], 0xBE);
    const byte_table dw = after_pairs({{'D', 'W'}});
    EXPECT_EQ(dw[0xFB], 0xB9);
    EXPECT_EQ(dw[0xFC], 0xFC);
    EXPECT_EQ(dw[0], 0);
}

TEST(CodingPairs, LaterPairsResetSharedBytesButIsoLeavesPunctuation)
{
    byte_table table = identity();
    table['.'] = 'X';
    table['a'] = 'Y';
    // 'a' has the same position in both alphabets, so the pair writes it back to itself and the
    // 'Y' is lost. The '.' sits at position 130, just past the end of 'I'.
    const byte_table wi = after_pairs({{'W', 'I'}}, table);
    EXPECT_EQ(wi['.'], 'X');  // not visited with I
    EXPECT_EQ(wi['a'], 'a');
    const byte_table wd = after_pairs({{'W', 'D'}}, table);
    EXPECT_EQ(wd['.'], '.');
}

TEST(CodingPairs, UnknownLettersEndTheRun)
{
    byte_table table = identity();
    // EXPECT_EXIT runs the call in a child process, so the exit does not end the tests, and the
    // empty pattern accepts any message.
    EXPECT_EXIT(apply_coding_pair('x', 'y', table), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(apply_coding_pair('W', 'd', table), ::testing::ExitedWithCode(1), "");
}

struct table_file_test : ::testing::Test {
    scratch_directory scratch;

    std::string make(const std::string& name, std::size_t size, unsigned char first)
    {
        std::string bytes;
        for (std::size_t i = 0; i < size; ++i) {
            // Values count up from first and wrap after 0xFF, so files longer than 256 bytes can
            // be made.
            bytes += static_cast<char>(first + i);
        }
        write_file(scratch / name, bytes);
        return (scratch / name).string();
    }
};

TEST_F(table_file_test, ShortEmptyLongAndRepeatedFiles)
{
    byte_table table = identity();
    ASSERT_TRUE(read_table_file(make("ten", 10, 0xA0), table));
    for (std::size_t i = 0; i < 256; ++i) {
        // Byte n of the file, counted from 0, lands in entry n + 1: ten bytes from 0xA0 fill
        // entries 1 to 10, and entry 0 is passed over.
        const unsigned expected = i >= 1 && i <= 10 ? 0xA0 + i - 1 : i;
        EXPECT_EQ(table[i], expected) << i;
    }

    byte_table untouched = table;
    // An empty file counts as read and changes nothing.
    ASSERT_TRUE(read_table_file(make("empty", 0, 0), table));
    EXPECT_EQ(table, untouched);

    ASSERT_TRUE(read_table_file(make("long", 300, 7), table));
    EXPECT_EQ(table[0], 0);
    for (std::size_t i = 1; i < 256; ++i) {
        // Entries 1 to 255 take 255 of the 300 bytes and the rest are ignored. Values wrap: entry
        // 250 gets 7 + 249 = 256, stored as 0.
        EXPECT_EQ(table[i], static_cast<unsigned char>(7 + i - 1)) << i;
    }

    ASSERT_TRUE(read_table_file(make("three", 3, 0x41), table));
    EXPECT_EQ(table[1], 0x41);
    EXPECT_EQ(table[3], 0x43);
    EXPECT_EQ(table[4], static_cast<unsigned char>(7 + 3));  // the long file's value stays

    // read_table_file reports a missing file to its caller, while load_table_file ends the run
    // with exit code 1.
    EXPECT_FALSE(read_table_file((scratch / "missing").string(), table));
    EXPECT_EXIT(load_table_file((scratch / "missing").string(), table), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(load_table_file("", table), ::testing::ExitedWithCode(1), "");
}

TEST_F(table_file_test, OrderWithPairsMatters)
{
    // The file maps 'a'..: entries 1..0x70 hold 0x80.., so 'a' (0x61) gets 0xE0.
    const std::string file = make("a.tab", 0x70, 0x80);

    byte_table file_then_pair = identity();
    ASSERT_TRUE(read_table_file(file, file_then_pair));
    apply_coding_pair('W', 'D', file_then_pair);
    EXPECT_EQ(file_then_pair['a'], 'a');          // undone by the pair
    EXPECT_EQ(file_then_pair[0x01], 0x80);        // not in any alphabet: stays
    EXPECT_EQ(file_then_pair[0xE0], 0xA0);

    // The same two steps in reverse. The results can differ just in entries that both steps write,
    // such as 'a'.
    byte_table pair_then_file = identity();
    apply_coding_pair('W', 'D', pair_then_file);
    ASSERT_TRUE(read_table_file(file, pair_then_file));
    EXPECT_EQ(pair_then_file['a'], 0xE0);         // the file wins
    EXPECT_EQ(pair_then_file[0xE0], 0xA0);        // beyond the file: the pair's value
}

}  // namespace
}  // namespace kodrix
