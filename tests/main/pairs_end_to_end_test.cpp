// The pairs of 8-bit codings by character, end to end: every Cyrillic language's letters and the box drawing go where
// the other coding has them.
#include "support/codings.hpp"
#include "support/end_to_end.hpp"
#include "support/iconv_oracle.hpp"

#include <gtest/gtest.h>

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

}  // namespace
