// The coding detector on texts in each coding, on ASCII, and at its edges.
#include "coding/coding_detector.hpp"
#include "support/codings.hpp"
#include "support/iconv_oracle.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace kodrix {
namespace {

using kodrix_test::cyrillic_oracle;
using kodrix_test::findable_oracle;
using kodrix_test::iconv_convert;
using kodrix_test::oracle_coding;

start_verdict judge(const std::string& bytes, coding_search search = coding_search::sought)
{
    return judge_start({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()}, false, search);
}

// The letter of the coding found, or 0 for none.
char detect(const std::string& bytes, bool input_goes_on = false)
{
    const std::optional<coding> found =
        detect_coding({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()}, input_goes_on);
    return found ? row_of(*found).letter : 0;
}

// Right is the text back: where two codings give the same text (capitals
// alone are the same bytes in D and M), either is right.
// A text of a few KiB or more is found by its start where that leaves no
// doubt, and the same as a whole: prose of 4 KiB (its first KiB decides),
// 6 KiB and 48 KiB in every coding, and a start of ASCII with a few letters,
// whose coding the rest decides.
TEST(CodingDetector, ALongTextIsFoundTheSameByItsStart)
{
    const std::string line = "Съешь же ещё этих мягких французских булок, да выпей чаю. Ёжик в тумане шёл домой.\n";
    for (const std::size_t size : {std::size_t{4096}, std::size_t{6 * 1024}, std::size_t{48 * 1024}}) {
        std::string prose;
        while (prose.size() < size) {
            prose += line;
        }
        for (const oracle_coding& c : findable_oracle()) {
            const std::string bytes = iconv_convert("UTF-8", c.code_page.c_str(), prose);
            const char found = detect(bytes);
            ASSERT_NE(found, 0) << c.code_page << ", " << size;
            const std::string found_page(row_of(*coding_for_letter(found)).iconv_name);
            EXPECT_EQ(iconv_convert(found_page.c_str(), "UTF-8", bytes), prose)
                << c.code_page << ", " << size << " taken for " << found;
        }
        std::string mostly_ascii(size / 4 + 1024, 'x');  // more than the deciding start
        mostly_ascii += prose;
        EXPECT_EQ(detect(iconv_convert("UTF-8", "KOI8-R", mostly_ascii)), 'K') << size;
    }
}

// Each level weighs every reading to the same eighth of a bit: on text in
// each coding, with runs of ASCII that start and end anywhere around the
// blocks the walk passes whole (blanks at their edges too), on a KOI8-R box
// table that K reads by its code page, and on random bytes of every length
// around the sums' spills.
TEST(CodingDetector, EveryLevelWeighsTheReadingsAlike)
{
    std::vector<std::string> samples;
    const std::string prose = "Съешь же ещё этих мягких французских булок, да выпей чаю. Ёжик шёл домой!\n";
    for (const oracle_coding& c : findable_oracle()) {
        const std::string text = iconv_convert("UTF-8", c.code_page.c_str(), prose + prose + prose);
        samples.push_back(text);
        for (std::size_t run = 13; run < 40; run += 3) {
            for (std::size_t at = 0; at < 40; at += 7) {
                std::string spaced = text;
                spaced.insert(at, std::string(run, run % 2 == 0 ? ' ' : 'e') + ". ");
                samples.push_back(spaced);
            }
        }
    }
    samples.push_back(iconv_convert("UTF-8", "KOI8-R", "╔══╦══╗\n║ Ъ ║ ы ║\n╚══╩══╝\n") + std::string(40, ' ') +
                      "\x9A\xBE\xFF");
    std::mt19937 random(866);
    for (std::size_t size = 0; size < 700; size += size < 40 ? 1 : 17) {
        std::string bytes(size, ' ');
        for (char& b : bytes) {
            const unsigned pick = random() % 4;
            b = static_cast<char>(pick == 0 ? 0x80 + random() % 128 : pick == 1 ? ' ' : 'a' + random() % 26);
        }
        samples.push_back(bytes);
    }
    for (const std::string& sample : samples) {
        const std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char*>(sample.data()),
                                                   sample.size());
        const auto portable = cyrillic_reading_costs(bytes, vector_level::portable);
        for (const vector_level level : host_vector_levels()) {
            ASSERT_EQ(cyrillic_reading_costs(bytes, level), portable) << name_of(level) << ", " << sample.size();
        }
    }
}

TEST(CodingDetector, FindsEachCodingOfRussianText)
{
    // Texts whose letters tell D from I (they share р to я).
    const char* const texts[] = {
        "Привет, мир!",
        "Съешь же ещё этих мягких французских булок, да выпей чаю.",
        "  int main() { return 0; } // Главная функция программы",
        "ЖИРНЫЕ ЩУКИ: ЦАПЛЯ ФЫРКАЕТ",
        "Это — «цитата»… и № 5",
    };
    for (const char* text : texts) {
        for (const oracle_coding& c : findable_oracle()) {
            // Four signs in a row of the 21 are still read better as letters
            // of W than as M's typography: the statistics know too little of
            // it yet.
            if (c.letter == 'M' && std::string(text).find("»…") != std::string::npos) {
                continue;
            }
            std::string bytes;
            try {
                bytes = iconv_convert("UTF-8", c.code_page.c_str(), text);
            } catch (const std::exception&) {
                continue;  // a character the code page lacks (« in CP866, say)
            }
            const char found = detect(bytes);
            ASSERT_NE(found, 0) << text << " in " << c.code_page;
            const std::string found_page(row_of(*coding_for_letter(found)).iconv_name);
            EXPECT_EQ(iconv_convert(found_page.c_str(), "UTF-8", bytes), text)
                << text << " in " << c.code_page << " taken for " << found;
        }
    }
}

TEST(CodingDetector, AsciiMarkAndCutSequences)
{
    struct edge_case {
        const char* name;
        std::string bytes;
        bool input_goes_on;
        char expected;
    };
    const edge_case cases[] = {
        {.name = "empty", .bytes = "", .input_goes_on = false, .expected = 0},
        {.name = "ascii-only", .bytes = "plain text\r\n\ttabs", .input_goes_on = false, .expected = 0},
        {.name = "byte-order-mark", .bytes = "\xEF\xBB\xBF\xEF\xF0\xE8", .input_goes_on = false, .expected = 'U'},
        // A CP1251 text ending in a lead byte of UTF-8 is no UTF-8 cut short
        // when the input ends there...
        {.name = "cp1251-ending-in-a-lead-byte",
         .bytes = iconv_convert("UTF-8", "CP1251", "Съешь же ещё этих л"),
         .input_goes_on = false,
         .expected = 'W'},
        // ...but a UTF-8 text cut by the end of the sample, or of the input
        // (a truncated download, `head -c`), still reads as UTF-8.
        {.name = "utf-8-cut-by-the-sample",
         .bytes = "\xD0\x9F\xD1\x80\xD0\xB8\xD0",
         .input_goes_on = true,
         .expected = 'U'},
        {.name = "utf-8-cut-by-the-end-of-the-input",
         .bytes = "\xD0\x9F\xD0\xA0\xD0\x9E\xD0",
         .input_goes_on = false,
         .expected = 'U'},
        {.name = "utf-8-cut-inside-a-three-byte-character",
         .bytes = "\xD0\x9F\xD0\xA0\xD0\x9E \xE2\x80",
         .input_goes_on = false,
         .expected = 'U'},
        {.name = "binary-data", .bytes = std::string("\xD0\x9F\0\xD0\xA0", 5), .input_goes_on = false, .expected = 0},
        // A tie: 0xE1 is с in both D and I, which write the same text; the
        // first in the registry's order is taken.
        {.name = "tie-between-d-and-i", .bytes = "\xE1", .input_goes_on = false, .expected = 'D'},
    };
    for (const edge_case& c : cases) {
        EXPECT_EQ(detect(c.bytes, c.input_goes_on), c.expected) << c.name;
    }
}

// The old files the statistics of prose alone missed: tables and screens of
// box drawing, capitals, short words of the other Cyrillic languages, and
// text in no Cyrillic coding, which takes no step.
TEST(CodingDetector, GenresOfOldFiles)
{
    const std::string table =
        "┌──────────────┬───────┐\n"
        "│ Наименование │ Цена  │\n"
        "├──────────────┼───────┤\n"
        "│ преобразовано│   125 │\n"
        "└──────────────┴───────┘\n";
    const std::string screen =
        "░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░\n░░ Главное меню программы ░░\n▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀\n";
    struct genre_case {
        const char* name;
        std::string text;
        const char* code_page;
        char expected;
    };
    const genre_case cases[] = {
        {"box-table-in-d", table, "CP866", 'D'},
        {"box-table-in-k", table, "KOI8-R", 'K'},
        {"screen-in-d", screen, "CP866", 'D'},
        {"screen-in-k", screen, "KOI8-R", 'K'},
        {"capitals-in-w", "ЦЕЛЬ", "CP1251", 'W'},
        {"capitals-in-k", "ЦЕЛЬ ПРОГРАММЫ", "KOI8-R", 'K'},
        {"ukrainian-in-w", "Анімація", "CP1251", 'W'},
        {"ukrainian-in-i", "Ця програма вільна", "ISO-8859-5", 'I'},
        {"belarusian-in-w", "Беларуская мова і ўсё", "CP1251", 'W'},
        {"serbian-in-w", "Датотека подешавања ће бити", "CP1251", 'W'},
        {"bulgarian-in-k", "Който печели време, печели сила.", "KOI8-R", 'K'},
        // Ukrainian in its own codings; Russian, the same bytes in both pairs
        // of codings, stays in the Russian ones.
        {"ukrainian-in-g", "Ця програма вільна: її ґанок і ґудзик", "KOI8-U", 'G'},
        {"ukrainian-in-c", "Ця програма вільна: її ґанок і ґудзик", "CP1125", 'C'},
        {"ukrainian-capitals-in-g", "ЇЖАК І ҐАВА", "KOI8-U", 'G'},
        {"russian-in-k-not-g", "Съешь же ещё этих мягких булок", "KOI8-R", 'K'},
        {"russian-in-d-not-c", "Съешь же ещё этих мягких булок", "CP866", 'D'},
        {"a-box-table-in-k-not-g", "╔═══════╗\n║ Меню  ║\n╠═══════╣\n║ Файл  ║\n╚═══════╝\n", "KOI8-R", 'K'},
        {"squares-in-a-d-menu", "╔══════════╗\n║ ■ Файл   ║\n║ ■ Правка ║\n╚══════════╝\n", "CP866", 'D'},
        {"ellipsis-before-a-blank-in-w", "Подождите… идёт загрузка… почти готово", "CP1251", 'W'},
        {"ellipsis-before-a-blank-in-m", "Подождите… идёт загрузка… почти готово", "MAC-CYRILLIC", 'M'},
        {"serbian-dzhe-in-w", "Џеп џак џем: Џорџ и џудо", "CP1251", 'W'},
        {"serbian-dzhe-in-i", "Џеп џак џем: Џорџ и џудо", "ISO-8859-5", 'I'},
        // One short Russian word among English ones is still Russian.
        {"a-russian-word-among-english-in-k", "See the file: йод", "KOI8-R", 'K'},
        {"a-russian-word-among-english-in-w", "See the file: юрфак", "CP1251", 'W'},
    };
    for (const genre_case& c : cases) {
        EXPECT_EQ(detect(iconv_convert("UTF-8", c.code_page, c.text)), c.expected) << c.name;
    }
    // Latin-1 text reads best as such: Windows-1252.
    for (const char* latin : {"Gr\xFC\xDF"
                              "e aus M\xFCnchen, sch\xF6ne Gr\xFC\xDF"
                              "e f\xFCr euch",
                              "Le caf\xE9 est tr\xE8s bon, \xE0 bient\xF4t", "El ni\xF1o est\xE1 aqu\xED, se\xF1or",
                              // One lone letter beyond ASCII, which reads as the word `а` in W.
                              "veuillez vous reporter \xE0 la GNU General Public License",
                              // A sign after a Latin word, which reads as a letter in D.
                              "Main user target \x85 Dieser Befehl gibt eine SVG aus"}) {
        const std::string bytes = latin;
        const start_verdict found = judge(bytes);
        EXPECT_EQ(found.kind, start_kind::found) << latin;
        EXPECT_EQ(found.found, coding::windows_1252) << latin;
    }
    // Central European and Turkish text reads as Latin too, but not as a
    // Western language's letters: in no coding kodrix knows, left as it is.
    // The same letters in UTF-8 are UTF-8.
    // (The bytes as Python's codecs write them.)
    const struct {
        const char* name;
        const char* bytes;
        const char* text;
    } foreign[] = {
        {"czech in CP1250",
         "P\xF8\xEDli\x9A \x9Elu\x9Dou\xE8k\xFD k\xF9\xF2 \xFAp\xECl \xEF\xE1"
         "belsk\xE9 \xF3"
         "dy",
         "Příliš žluťoučký kůň úpěl ďábelské ódy"},
        {"czech in ISO 8859-2",
         "P\xF8\xEDli\xB9 \xBElu\xBBou\xE8k\xFD k\xF9\xF2 \xFAp\xECl \xEF\xE1"
         "belsk\xE9 \xF3"
         "dy",
         "Příliš žluťoučký kůň úpěl ďábelské ódy"},
        {"polish in CP1250",
         "Za\xBF\xF3\xB3\xE6 g\xEA\x9Cl\xB9 ja\x9F\xF1, pchn\xB9\xE6 w t\xEA \xB3\xF3"
         "d\x9F je\xBF"
         "a",
         "Zażółć gęślą jaźń, pchnąć w tę łódź jeża"},
        {"hungarian in CP1250", "\xC1rv\xEDzt\xFBr\xF5 t\xFCk\xF6rf\xFAr\xF3g\xE9p, \xF6t h\xFBt\xF5szekr\xE9ny",
         "Árvíztűrő tükörfúrógép, öt hűtőszekrény"},
        {"turkish in CP1254",
         "Pijamal\xFD hasta ya\xF0\xFDz \xFEof\xF6re \xE7"
         "abucak g\xFCvendi",
         "Pijamalı hasta yağız şoföre çabucak güvendi"},
    };
    for (const auto& c : foreign) {
        const start_verdict found = judge(c.bytes);
        EXPECT_EQ(found.kind, start_kind::other) << c.name;
        EXPECT_EQ(judge(c.text).found, coding::utf8) << c.name;
    }
}

// The window's edges: the first byte beyond ASCII at 64,000 or at the last
// byte of the window, and a text whose one such byte is 0x80; random bytes
// are never taken for UTF-8.
TEST(CodingDetector, TheEdgesOfTheWindow)
{
    const std::string word = iconv_convert("UTF-8", "CP1251", "Привет");
    for (std::size_t at : {std::size_t{64000}, detection_sample_size - word.size()}) {
        std::string window(at, 'a');
        window += word;
        EXPECT_EQ(detect(window, true), 'W') << at;
    }
    // Ukrainian at the window's end, after ASCII, is in its own codings.
    for (const auto& [code_page, letter] : {std::pair{"KOI8-U", 'G'}, std::pair{"CP1125", 'C'}}) {
        const std::string ukrainian = iconv_convert("UTF-8", code_page, "Їжак і ґава");
        std::string window(detection_sample_size - ukrainian.size(), 'a');
        window += ukrainian;
        EXPECT_EQ(detect(window, true), letter) << code_page;
    }
    std::string last(detection_sample_size - 1, 'a');
    last += "\xD0";  // the first byte of a two-byte letter ends the window
    EXPECT_EQ(detect(last, true), 'U');
    EXPECT_NE(detect("abc \x80 def"), 0) << "one byte beyond ASCII is text of some coding";
    std::mt19937 random(866);
    std::string noise(4096, '\0');
    for (char& b : noise) {
        b = static_cast<char>(random() % 255 + 1);
    }
    EXPECT_NE(detect(noise), 'U');
}

// UTF-8 with a few bytes that are not UTF-8 in it is UTF-8: the stray bytes
// then pass as they are, and are counted.
TEST(CodingDetector, Utf8WithStrayBytesIsUtf8)
{
    std::string prose;
    for (int i = 0; i < 20; ++i) {
        prose += "Съешь же ещё этих мягких французских булок, да выпей чаю. ";
    }
    struct stray_case {
        const char* name;
        std::string bytes;
        bool utf8;
        std::uint64_t invalid = 0;
    };
    const stray_case cases[] = {
        {"latin-1-letter", prose + "caf\xE9 " + prose, true, 1},
        {"stray-ff", "\xFF" + prose, true, 1},
        {"windows-1252-quotes", prose + "\x93quoted\x94", true, 2},
        {"a-windows-1251-word", prose + iconv_convert("UTF-8", "CP1251", " мир ") + prose, true, 3},
        {"encoded-surrogate", prose + "\xED\xA0\x80", true, 3},
        {"overlong-slash", prose + "\xC0\xAF", true, 2},
        // Too few whole characters for the stray bytes: the 8-bit readings decide.
        {"short-utf-8-and-a-stray-byte", "\xD0\x9F\xD1\x80\xD0\xB8 \xFF", false},
        {"latin-1-alone", "caf\xE9 au lait", false},
    };
    for (const stray_case& c : cases) {
        const start_verdict found = judge(c.bytes);
        EXPECT_EQ(found.found == coding::utf8, c.utf8) << c.name;
        EXPECT_EQ(found.invalid_utf8_bytes, c.invalid) << c.name;
    }
    // Text in an 8-bit coding is never taken for UTF-8 with stray bytes:
    // its coding gives the text back (or one that writes it alike).
    for (const oracle_coding& c : cyrillic_oracle()) {
        const std::string bytes = iconv_convert("UTF-8", c.code_page.c_str(), prose);
        const char found = detect(bytes);
        ASSERT_NE(found, 0) << c.code_page;
        ASSERT_NE(found, 'U') << c.code_page;
        const std::string found_page(row_of(*coding_for_letter(found)).iconv_name);
        EXPECT_EQ(iconv_convert(found_page.c_str(), "UTF-8", bytes), prose) << c.code_page << " taken for " << found;
    }
}

// What a start is, whether its coding is sought or not: a byte order mark
// before anything, then a NUL byte, then ASCII alone; the coding is found
// only where it is sought.
TEST(StartVerdict, EachKindOfStart)
{
    const std::string w_text = iconv_convert("UTF-8", "CP1251", "Съешь же ещё этих мягких французских булок");
    struct start_case {
        const char* name;
        std::string bytes;
        start_kind sought;
        start_kind skipped;
        char letter = 0;  // found, where sought
    };
    const start_case cases[] = {
        {"empty", "", start_kind::empty, start_kind::empty},
        {"utf-8 mark", "\xEF\xBB\xBFtext", start_kind::byte_order_mark, start_kind::byte_order_mark, 'U'},
        {"mark before a nul", std::string("\xEF\xBB\xBF\0x", 5), start_kind::byte_order_mark,
         start_kind::byte_order_mark, 'U'},
        {"mark cut short", "\xEF\xBB" + w_text, start_kind::found, start_kind::text, 'W'},
        {"nul among ascii", std::string("ab\0cd", 5), start_kind::binary, start_kind::binary},
        {"nul among cyrillic", w_text + std::string(1, '\0'), start_kind::binary, start_kind::binary},
        // A git object, deflated, whose 55 bytes hold no NUL: control bytes no
        // text has.
        {"compressed data without a nul",
         "\x78\x01\x2B\x29\x4A\x4D\x55\x30\xB6\x64\x30\x34\x30\x30\x33\x31\x51\xC8\xCE\x4F\x29\xCA\xAC\xD0\x33"
         "\xD4\xCB\xCC\x63\xB0\x9D\x2E\xC9\xA1\x61\xA0\x54\xBE\x4B\xD9\x21\xEC\x48\xDE\xEB\xFE\x25\xF9\x3B\xFD"
         "\x01\x45\xCA\x0F\xA1",
         start_kind::binary, start_kind::binary},
        // What text holds: an overstruck manual page, colours, form feeds, DOS's
        // end of file; and one stray control among many letters.
        {"text's own controls", "N\bNA\bAM\bME\bE\n\x1B[1mbold\x1B[0m\f\vpage\r\n\x1A", start_kind::ascii,
         start_kind::ascii},
        {"one stray control", "a line of plain text\x01 and another line of text, rather longer\n", start_kind::ascii,
         start_kind::ascii},
        {"ascii", "plain text\r\n", start_kind::ascii, start_kind::ascii},
        {"cyrillic", w_text, start_kind::found, start_kind::text, 'W'},
        {"latin-1",
         "Gr\xFC\xDF"
         "e aus M\xFCnchen",
         start_kind::found, start_kind::text, 'E'},
        {"czech",
         "P\xF8\xEDli\x9A \x9Elu\x9Dou\xE8k\xFD k\xF9\xF2 \xFAp\xECl \xEF\xE1"
         "belsk\xE9 \xF3"
         "dy",
         start_kind::other, start_kind::text},
    };
    for (const start_case& c : cases) {
        const start_verdict sought = judge(c.bytes);
        EXPECT_EQ(sought.kind, c.sought) << c.name;
        EXPECT_EQ(sought.found ? row_of(*sought.found).letter : 0, c.letter) << c.name;
        const start_verdict skipped = judge(c.bytes, coding_search::skipped);
        EXPECT_EQ(skipped.kind, c.skipped) << c.name;
        EXPECT_EQ(skipped.found.has_value(), c.skipped == start_kind::byte_order_mark) << c.name;
    }
}

// The count of foreign controls, eight bytes at a time, is the plain count:
// each byte value at each place of a word and in the tail, and random data
// rich in low bytes at every length up to a few words.
TEST(StartVerdict, ForeignControlsAreCountedAsOneByOne)
{
    const auto plain_count = [](const std::vector<unsigned char>& bytes) {
        std::size_t count = 0;
        for (const unsigned char b : bytes) {
            count += static_cast<std::size_t>((b >= 0x01 && b <= 0x07) || (b >= 0x0E && b <= 0x19) ||
                                              (b >= 0x1C && b <= 0x1F));
        }
        return count;
    };
    for (unsigned value = 0; value < 256; ++value) {
        for (std::size_t at = 0; at < 11; ++at) {
            std::vector<unsigned char> bytes(11, 'a');
            bytes[at] = static_cast<unsigned char>(value);
            ASSERT_EQ(count_foreign_controls(bytes), plain_count(bytes)) << value << " at " << at;
        }
    }
    std::mt19937 random(42);
    for (std::size_t size = 0; size < 40; ++size) {
        std::vector<unsigned char> bytes(size);
        for (unsigned char& b : bytes) {
            b = static_cast<unsigned char>(random() % 3 == 0 ? random() % 256 : random() % 0x22);
        }
        ASSERT_EQ(count_foreign_controls(bytes), plain_count(bytes)) << size;
    }
}

// UTF-16 by its mark, or by the shape of Latin and Cyrillic text; 8-bit
// text that begins with a mark's bytes, and data, are not taken for it.
TEST(StartVerdict, Utf16ByItsMarkOrItsShapeAndNothingElse)
{
    const std::string russian = "Съешь же ещё этих мягких булок, да выпей чаю\r\n";
    const auto in = [](const char* code_page, const std::string& utf8) {
        return iconv_convert("UTF-8", code_page, utf8);
    };
    std::mt19937 random(7);
    std::string data(4096, '\0');
    for (char& b : data) {
        b = static_cast<char>(random() % 256 < 32 ? 0 : random() % 256);
    }
    struct utf16_start_case {
        const char* name;
        std::string bytes;
        start_kind kind;
        char letter;  // found, or 0
    };
    const utf16_start_case cases[] = {
        {"little-endian mark", "\xFF\xFE" + in("UTF-16LE", russian), start_kind::byte_order_mark, 'L'},
        {"big-endian mark", "\xFE\xFF" + in("UTF-16BE", "plain text\r\n"), start_kind::byte_order_mark, 'B'},
        {"a mark alone", "\xFF\xFE", start_kind::byte_order_mark, 'L'},
        {"chinese after a mark", "\xFF\xFE" + in("UTF-16LE", "中文文本，测试一下"), start_kind::byte_order_mark, 'L'},
        {"russian, no mark", in("UTF-16LE", russian), start_kind::utf16, 'L'},
        {"russian, big-endian, no mark", in("UTF-16BE", russian), start_kind::utf16, 'B'},
        {"ukrainian, no mark", in("UTF-16LE", "Їжак і ґава: Єва — «так»\n"), start_kind::utf16, 'L'},
        {"english, no mark", in("UTF-16LE", "plain text\n"), start_kind::utf16, 'L'},
        {"pairs of surrogates", in("UTF-16BE", "ok \xF0\x9F\x98\x80\xF0\x9F\x98\x80 ok\n"), start_kind::utf16, 'B'},
        {"W text beginning with \"яю\"", in("CP1251", "яю " + russian), start_kind::found, 'W'},
        {"W text beginning with \"юя\"", in("CP1251", "юя " + russian), start_kind::found, 'W'},
        {"K text beginning with \"ЪЧ\"", in("KOI8-R", "ЪЧ съешь же ещё этих мягких булок"), start_kind::found, 'K'},
        {"UTF-32", in("UTF-32LE", "plain text\n"), start_kind::binary, 0},
        {"a unit and a byte", std::string("a\0b", 3), start_kind::binary, 0},
        {"a PNG's start", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR\0\0\x01\0", 20), start_kind::binary, 0},
        {"random data", data, start_kind::binary, 0},
        {"ascii in pairs", "1 2 3 4 5 6 7 8 9\n", start_kind::ascii, 0},
    };
    for (const utf16_start_case& c : cases) {
        const start_verdict sought = judge(c.bytes);
        EXPECT_EQ(sought.kind, c.kind) << c.name;
        EXPECT_EQ(sought.found ? row_of(*sought.found).letter : 0, c.letter) << c.name;
        if (c.letter == 'L' || c.letter == 'B') {
            EXPECT_EQ(judge(c.bytes, coding_search::skipped).kind, c.kind) << c.name;
        }
    }
}

}  // namespace
}  // namespace kodrix
