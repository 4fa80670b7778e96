// The pairs of 8-bit codings by character, end to end: every Cyrillic language's letters and the box drawing go where
// the other coding has them.
#include "support/codings.hpp"
#include "support/end_to_end.hpp"
#include "support/iconv_oracle.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

using kodrix_test::eight_bit_oracle;
using kodrix_test::EndToEnd;
using kodrix_test::iconv_byte;
using kodrix_test::oracle_coding;
using kodrix_test::run_result;
using kodrix_test::try_convert;

// The UTF-8 characters of a text, one by one.
std::vector<std::string> characters_of(const std::string& utf8)
{
    std::vector<std::string> characters;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        characters.push_back(utf8.substr(i, length));
        i += length;
    }
    return characters;
}

// -XY as iconv would write it character by character, where Y has the
// character, and X's byte where it has not (it passes as it is). The texts
// hold neither Ъ nor №, which the alphabets place at bytes of their own.
std::string expected_pair(const oracle_coding& from, const oracle_coding& to, const std::string& utf8)
{
    std::string out;
    for (const std::string& c : characters_of(utf8)) {
        const std::optional<unsigned char> byte = iconv_byte(to.code_page.c_str(), c);
        out += static_cast<char>(byte ? *byte : *iconv_byte(from.code_page.c_str(), c));
    }
    return out;
}

TEST_F(EndToEnd, EveryLanguagesLettersAndBoxDrawingThroughEveryPair)
{
    const struct {
        const char* name;
        std::string text;
    } texts[] = {
        {"Ukrainian", "Чуєш їх, доцю, га? Кумедна ж ти, прощайся без ґольфів! Їжак і ґава: Єва.\n"},
        {"Belarusian", "У Іўі худы жвавы чорт у зялёнай камізэльцы пабег пад'есці фаршу з юшкай.\n"},
        {"Serbian", "Фијуче ветар у шибљу, леди пасаже и куће иза њих и гунђа у оџацима. Ђак, Ћуп, Џеп.\n"},
        {"Bulgarian", "Ах, чудна българска земьо, полюшвай цъфтящи жита.\n"},
        {"box drawing", "┌──┬──┐\n│аб│вг│\n├──┼──┤\n└──┴──┘ ═║╔╗╚╝ ░▒▓█ ·°\n"},
    };
    int converted = 0;
    for (const oracle_coding& from : eight_bit_oracle()) {
        for (const oracle_coding& to : eight_bit_oracle()) {
            for (const auto& t : texts) {
                const std::optional<std::string> input = try_convert("UTF-8", from.code_page.c_str(), t.text);
                if (!input) {
                    continue;  // X lacks some of it
                }
                make("in.txt", *input);
                const std::string pair = std::string("-") + from.letter + to.letter;
                const run_result result = run({pair, "in.txt", "out.txt"});
                EXPECT_EQ(result.exit_code, 0) << pair << ' ' << t.name;
                EXPECT_EQ(file("out.txt"), expected_pair(from, to, t.text)) << pair << ' ' << t.name;
                ++converted;
            }
        }
    }
    EXPECT_GT(converted, 40);
}

// What D lacks passes as the same byte and is told once: named, through the
// standard streams, found by -A, in a large file the converters read at
// places (placed afterwards from the file), and with --translit.
TEST_F(EndToEnd, APairTellsWhatItsOutputCodingLacks)
{
    const std::string text = "Їжак і ґава: «Єва»\nі\n";
    const std::string w = *try_convert("UTF-8", "CP1251", text);
    const oracle_coding windows{kodrix::coding::windows_1251, 'W', "CP1251"};
    const oracle_coding dos{kodrix::coding::cp866, 'D', "CP866"};
    const std::string d = expected_pair(windows, dos, text);
    const std::string told = "5 characters not in D passed as the same byte, the first at line 1, column 6\n";
    make("in.txt", w);
    run_result named = run({"-WD", "in.txt", "out.txt"});
    EXPECT_EQ(named.exit_code, 0);
    EXPECT_EQ(named.errors, "kodrix: in.txt: " + told);
    EXPECT_EQ(file("out.txt"), d);

    kodrix_test::run_options piped;
    piped.standard_input = w;
    const run_result streams = run({"-WD"}, piped);
    EXPECT_EQ(streams.output, d);
    EXPECT_EQ(streams.errors, "kodrix: (standard input): " + told);

    make("found.txt", *try_convert("UTF-8", "CP1251", "Съешь же ещё этих мягких булок: «Єва»\n"));
    EXPECT_EQ(run({"-AD", "found.txt", "out.txt"}).errors,
              "kodrix: found.txt: 2 characters not in D passed as the same byte, the first at line 1, column 33\n");

    std::string large;
    while (large.size() < 3 * 1024 * 1024) {
        large += *try_convert("UTF-8", "CP1251", "Съешь же ещё этих мягких булок\n");
    }
    const std::size_t lines = static_cast<std::size_t>(std::count(large.begin(), large.end(), '\n'));
    make("large.txt", large + "ab " + w);
    kodrix_test::run_options four;
    four.processors = 4;
    EXPECT_EQ(run({"-WD", "large.txt", "out.txt"}, four).errors,
              "kodrix: large.txt: 5 characters not in D passed as the same byte, the first at line " +
                  std::to_string(lines + 1) + ", column 9\n");

    const run_result translit = run({"-WD", "--translit", "in.txt", "out.txt"});
    EXPECT_EQ(translit.errors,
              "kodrix: in.txt: 5 characters not in D replaced by look-alikes, the first at line 1, column 6\n");
    EXPECT_EQ(file("out.txt"), *try_convert("UTF-8", "CP866", "Їжак ? ?ава: \"Єва\"\n?\n"));
}

// A file another tool wrote in KOI8-R or CP866 reads as its code page has
// it (╬, no-break spaces, √), under -KU, -AU and a pair alike, and -v says
// so; a file kodrix's own pairs wrote (Ъ at 9A, № at BE or FB) reads back
// as it did.
TEST_F(EndToEnd, RealKoi8AndCp866FilesReadAsTheirCodePages)
{
    const std::string table = "╔═══╦═══╗\n║ Да ║ Нет ║\n╠═══╬═══╣\n╚═══╩═══╝\n";
    make("table.txt", *try_convert("UTF-8", "KOI8-R", table));
    const run_result found = run({"-v", "-AU", "table.txt", "out.txt"});
    EXPECT_EQ(found.errors, "kodrix: table.txt: K (code page) -> U\n");
    EXPECT_EQ(file("out.txt"), table);
    EXPECT_EQ(run({"-KU", "table.txt", "out.txt"}).exit_code, 0);
    EXPECT_EQ(file("out.txt"), table);
    const std::string catalog = "msgstr \"10\u00A0км, т.\u00A0е. в\u00A0Москве\"\n";
    make("catalog.txt", *try_convert("UTF-8", "KOI8-R", catalog));
    EXPECT_EQ(run({"-KW", "catalog.txt", "out.txt"}).exit_code, 0);
    EXPECT_EQ(file("out.txt"), *try_convert("UTF-8", "CP1251", catalog));
    const std::string checks = "[√] готово\n[√] сделано\n";
    make("checks.txt", *try_convert("UTF-8", "CP866", checks));
    EXPECT_EQ(run({"-DU", "checks.txt", "out.txt"}).exit_code, 0);
    EXPECT_EQ(file("out.txt"), checks);

    const std::string own = "ОБЪЯВЛЕНИЕ № 5: ЪЁ\n";
    make("own.txt", *try_convert("UTF-8", "CP1251", own));
    for (const char* to : {"-WK", "-WD"}) {
        ASSERT_EQ(run({to, "own.txt", "written.txt"}).exit_code, 0);
        const std::string back = std::string("-") + to[2] + "U";
        const run_result read_back = run({"-v", back, "written.txt", "out.txt"});
        EXPECT_EQ(read_back.errors, std::string("kodrix: written.txt: ") + to[2] + " -> U\n") << to;
        EXPECT_EQ(file("out.txt"), own) << to;
    }
}

// A Mac Cyrillic file with classic Mac line ends (CR alone) keeps its
// lines under -u and -d, as mac2unix (and unix2dos after it) brings them;
// -v says what was done; without -u or -d a CR stays.
TEST_F(EndToEnd, ClassicMacLineEndsAreLineEnds)
{
    const std::string text = "Съешь же ещё\r    этих мягких\r\rбулок\r";
    make("mac.txt", *try_convert("UTF-8", "MAC-CYRILLIC", text));
    kodrix_test::run_options oracle;
    oracle.run_under = {"sh", "-c",
                        "cp mac.txt u.txt && mac2unix -q u.txt && cp u.txt d.txt && unix2dos -q d.txt; : \"$0\""};
    ASSERT_EQ(run({}, oracle).exit_code, 0);
    ASSERT_EQ(run({"-MU", "-u", "mac.txt", "out.txt"}).exit_code, 0);
    EXPECT_EQ(file("out.txt"), *try_convert("MAC-CYRILLIC", "UTF-8", file("u.txt")));
    ASSERT_EQ(run({"-d", "-t4", "mac.txt", "out.txt"}).exit_code, 0);
    const std::string dos = file("d.txt");
    const std::size_t blanks = dos.find("    ");
    ASSERT_NE(blanks, std::string::npos);
    EXPECT_EQ(file("out.txt"), dos.substr(0, blanks) + "\t" + dos.substr(blanks + 4))
        << "the blanks after a CR lead a line";
    ASSERT_EQ(run({"-MU", "mac.txt", "out.txt"}).exit_code, 0);
    EXPECT_EQ(file("out.txt"), text);
}

}  // namespace
