// UTF-16 end to end: every pair, its marks, found by itself, line rules in its characters, nothing lost.
#include "support/end_to_end.hpp"
#include "support/iconv_oracle.hpp"
#include "support/pangram.hpp"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

namespace {

using kodrix_test::EndToEnd;
using kodrix_test::iconv_convert;
using kodrix_test::run_result;

// The counts in the tests below rest on this text: it holds two line feeds, so its CR LF form is
// reported as "2 CR LF -> LF" and fills the 2 in the L row of --info. A pangram with another
// number of lines needs those expectations changed too.
const std::string& russian = kodrix_test::russian_pangram;
// The byte order mark U+FEFF as each order stores it. iconv adds no mark when the order is part of
// the name, as in UTF-16LE, so the tests put these in front by hand wherever a marked file is
// meant.
const std::string le_mark = "\xFF\xFE";
const std::string be_mark = "\xFE\xFF";

// The text in UTF-16 as iconv writes it, without a mark.
std::string le(const std::string& utf8)
{
    return iconv_convert("UTF-8", "UTF-16LE", utf8);
}

std::string be(const std::string& utf8)
{
    return iconv_convert("UTF-8", "UTF-16BE", utf8);
}

// W is CP1251. The text must consist of characters CP1251 has, so the cases with an emoji or a
// box-drawing line spell out their expected bytes instead of calling this.
std::string w(const std::string& utf8)
{
    return iconv_convert("UTF-8", "CP1251", utf8);
}

// Takes text whose line ends are bare line feeds, since an existing CR LF would become CR CR LF.
// It works on single bytes, so for UTF-16 it has to run before le() or be(), never on their
// result.
std::string crlf(std::string text)
{
    // After the insertion "at" is the CR and at + 1 the line feed, so the search resumes at at +
    // 2; one step less would find the same line feed again without end. In "a\nb" the feed at 1
    // gives "a\r\nb" and the search goes on from 3.
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2)) {
        text.insert(at, 1, '\r');
    }
    return text;
}

struct utf16_case {
    const char* name;
    std::vector<std::string> options;
    std::string input;
    std::string expected;
    std::string message = "";  // the one line on the standard error, after "kodrix: in.txt: "
};

// Each case on in.txt: the bytes written to the standard output, and its one line on the standard error.
void run_cases(EndToEnd& test, std::span<const utf16_case> cases)
{
    // Each case overwrites in.txt, and the checks are EXPECT, so one failing case does not keep
    // the rest from running.
    for (const utf16_case& c : cases) {
        test.make("in.txt", c.input);
        std::vector<std::string> arguments = c.options;
        arguments.emplace_back("in.txt");
        const run_result result = test.run(arguments);
        EXPECT_EQ(result.exit_code, 0) << c.name;
        EXPECT_EQ(result.output, c.expected) << c.name;
        // An empty message demands an empty standard error, so a case without one also proves that
        // nothing was reported.
        EXPECT_EQ(result.errors, c.message.empty() ? "" : "kodrix: in.txt: " + c.message + "\n") << c.name;
    }
}

TEST_F(EndToEnd, EveryPairWithUtf16AndItsMarks)
{
    // U+1F600 is four bytes in UTF-8 and the surrogate pair D83D DE00 in UTF-16. The -LW case
    // below must count it as one character at column 2, right after the "a", not as two units.
    const std::string emoji = "a\xF0\x9F\x98\x80z\n";
    const utf16_case cases[] = {
        {"-LU drops the mark", {"-LU"}, le_mark + le(russian), russian},
        {"-LU without a mark", {"-LU"}, le(russian), russian},
        {"-UL writes the mark", {"-UL"}, russian, le_mark + le(russian)},
        {"-UL takes a UTF-8 mark into it", {"-UL"}, "\xEF\xBB\xBF" + russian, le_mark + le(russian)},
        {"-UB", {"-UB"}, russian, be_mark + be(russian)},
        {"-LB", {"-LB"}, le_mark + le(russian), be_mark + be(russian)},
        {"a mark names the order, whatever was given", {"-BU", "-v"}, le_mark + le(russian), russian, "L (mark) -> U"},
        {"-LW", {"-LW"}, le_mark + le(russian), w(russian)},
        {"-WL", {"-WL"}, w(russian), le_mark + le(russian)},
        {"-BD -d", {"-BD", "-d"}, be(russian), crlf(iconv_convert("UTF-8", "CP866", russian))},
        {"-LL changes nothing", {"-LL"}, le(russian), le(russian)},
        {"-LL -u acts on its characters", {"-LL", "-u"}, le_mark + le(crlf(russian)), le_mark + le(russian)},
        {"pairs of surrogates", {"-LU"}, le(emoji), emoji},
        {"characters W lacks are reported",
         {"-LW"},
         le(emoji),
         "a\xF0\x9F\x98\x80z\n",
         "1 character not in W passed through as UTF-8, the first at line 1, column 2"},
        {"-AU finds L by its mark", {"-AU", "-v"}, le_mark + le(russian), russian, "L (mark) -> U"},
        {"-AU finds B by its shape", {"-AU", "-v"}, be(russian), russian, "B -> U"},
        {"-AL on 8-bit text", {"-AL"}, w(russian), le_mark + le(russian)},
        {"-AW on UTF-16 in W", {"-AW"}, le(russian), w(russian)},
        {"--translit",
         {"-LW", "--translit"},
         le("«ok» ─\n"),
         "\xAB"
         "ok\xBB ?\n",
         "1 character not in W replaced by look-alikes, the first at line 1, column 6"},
    };
    run_cases(*this, cases);
}

// -LU -$t and -LW do on the text what -UU -$t and -UW do on its UTF-8: the
// table acts on the 8-bit bytes between the stages, as it does for U.
TEST_F(EndToEnd, ATableFileActsOnUtf16AsOnItsUtf8)
{
    std::string table;
    // Entry 0 is left out, so the file has 255 bytes and the one at offset n is for byte n + 1.
    // Only two entries differ from identity: "a" becomes "b", and E0 becomes E1, which in W turns
    // "а" into "б". The UTF-8 of this text holds no E0, so there only the Latin letter changes.
    for (int entry = 1; entry < 256; ++entry) {
        table += static_cast<char>(entry == 'a' ? 'b' : entry == 0xE0 ? 0xE1 : entry);
    }
    make("t.tab", table);
    const std::string text = "a-Съешь жа ещё\r\n";
    make("u.txt", text);
    make("in.txt", le_mark + le(text));
    // The chains put the table on UTF-8 bytes, on W bytes that then return to UTF-8, and on W
    // bytes that stay W. Their lengths 1, 3 and 2 differ, so steps.size() is enough to name a
    // failing one.
    for (const std::vector<std::string>& steps :
         std::vector<std::vector<std::string>>{{"-$t.tab"}, {"-UW", "-$t.tab", "-WU"}, {"-UW", "-$t.tab"}}) {
        std::vector<std::string> from_utf8 = {"-UU"};
        std::vector<std::string> from_utf16 = {"-LU"};
        for (const std::string& step : steps) {
            from_utf8.push_back(step);
            from_utf16.push_back(step);
        }
        from_utf8.emplace_back("u.txt");
        from_utf16.emplace_back("in.txt");
        const run_result expected = run(from_utf8);
        const run_result result = run(from_utf16);
        EXPECT_EQ(result.exit_code, expected.exit_code) << steps.size();
        EXPECT_EQ(result.output, expected.output) << steps.size();
    }
    // The loop only compares two runs of the program with each other; this fixed result shows that
    // the table really acted, and on W bytes, as both the Latin and the Cyrillic letter changed.
    EXPECT_EQ(run({"-LW", "-$t.tab", "in.txt"}).output, w("b-Съешь жб ещё\r\n"));
}

// The line rules on a UTF-16 file without any coding option give what
// converting it to UTF-8, applying them there and back gives; its mark, or
// its lack of one, stays.
TEST_F(EndToEnd, TheLineRulesOfAUtf16FileActOnItsCharacters)
{
    const std::string text = "  a\r\n\tСъешь\r\nb\r\n        c\n";
    for (const std::vector<std::string>& rules :
         std::vector<std::vector<std::string>>{{"-u"}, {"-d"}, {"-t4"}, {"-b4", "-u"}}) {
        make("u.txt", text);
        std::vector<std::string> on_utf8 = rules;
        on_utf8.emplace_back("u.txt");
        // The expectation comes from the program's own UTF-8 run, so this loop proves that the
        // codings agree, not that the line rules themselves are right.
        const std::string expected = run(on_utf8).output;
        for (const bool marked : {true, false}) {
            for (const char* order : {"UTF-16LE", "UTF-16BE"}) {
                // Index 6 is the first letter after "UTF-16", L or B.
                const std::string mark = !marked ? "" : order[6] == 'L' ? le_mark : be_mark;
                make("in.txt", mark + iconv_convert("UTF-8", order, text));
                std::vector<std::string> arguments = rules;
                arguments.emplace_back("in.txt");
                const run_result result = run(arguments);
                EXPECT_EQ(result.exit_code, 0);
                EXPECT_EQ(result.output, mark + iconv_convert("UTF-8", order, expected)) << rules[0] << order;
                EXPECT_EQ(result.errors, "");
            }
        }
    }
    // dos2unix keeps UTF-16 and its mark: the same bytes.
    make("d.txt", le_mark + le(crlf(russian)));
    // Both tools rewrite their file in place, so each gets its own copy of the same bytes.
    make("k.txt", file("d.txt"));
    ASSERT_EQ(run({"-f", "-u", "k.txt"}).exit_code, 0);
    kodrix_test::run_options dos2unix;
    // The program's path arrives as $0 and is only handed to the no-op ":", so dos2unix runs in
    // its place. The shell's exit code is that of ":", which leaves it to the comparison of the
    // two files to show that dos2unix did its work.
    dos2unix.run_under = {"sh", "-c", "dos2unix -q -u -b d.txt; : \"$0\""};
    const run_result oracle = run({}, dos2unix);
    EXPECT_EQ(oracle.exit_code, 0);
    EXPECT_EQ(file("k.txt"), file("d.txt"));
    EXPECT_EQ(file("k.txt"), le_mark + le(russian));
}

// A file large enough to be read and written at places by several
// converters, which decode and encode their own blocks: named, in place and
// to a redirected standard output, each against iconv.
TEST_F(EndToEnd, ALargeUtf16FileIsTheSameWhenItsConvertersCodeIt)
{
    std::string text;
    // The indentation runs from 0 to 4 spaces and the line number grows, so line ends and
    // surrogate pairs do not fall at regular offsets. Every third turn ends in a bare line feed
    // and the others in CR LF, which gives -u both kinds to meet.
    for (int line = 0; text.size() < 3 * 1024 * 1024; ++line) {
        text += std::string(static_cast<std::size_t>(line % 5), ' ') + russian + " \xF0\x9F\x98\x80 " +
                std::to_string(line) + (line % 3 == 0 ? "\n" : "\r\n");
    }
    // Dropping every CR equals the CR LF to LF rule here, because the loop above writes a CR only
    // before a line feed.
    const std::string unix_text = [&] {
        std::string lines;
        for (const char c : text) {
            if (c != '\r') {
                lines += c;
            }
        }
        return lines;
    }();
    make("l.txt", le_mark + le(text));
    make("u.txt", text);
    kodrix_test::run_options four;
    four.processors = 4;
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::string expected;
    } cases[] = {
        {"-LU", {"-LU", "l.txt", "out.txt"}, text},
        {"-UL", {"-UL", "u.txt", "out.txt"}, le_mark + le(text)},
        {"-UB -u", {"-UB", "-u", "u.txt", "out.txt"}, be_mark + be(unix_text)},
        {"-u", {"-u", "l.txt", "out.txt"}, le_mark + le(unix_text)},
    };
    for (const auto& c : cases) {
        const run_result result = run(c.arguments, four);
        EXPECT_EQ(result.exit_code, 0) << c.name << result.errors;
        // Compared inside EXPECT_TRUE so that a failure does not print megabytes of text.
        EXPECT_TRUE(file("out.txt") == c.expected) << c.name;
    }
    kodrix_test::run_options redirected = four;
    redirected.standard_output_file = (scratch / "out.txt").string();
    EXPECT_EQ(run({"-u", "l.txt"}, redirected).exit_code, 0);
    EXPECT_TRUE(file("out.txt") == le_mark + le(unix_text));
    // This run comes last because it rewrites l.txt, which the runs before it read.
    EXPECT_EQ(run({"-f", "-u", "l.txt"}, four).exit_code, 0);
    EXPECT_TRUE(file("l.txt") == le_mark + le(unix_text));
}

// The issue's own case: once shifted by a byte at each line end and
// reported as done.
TEST_F(EndToEnd, AWindowsUnicodeFileIsConvertedInPlaceAndBelowADirectory)
{
    const std::string unicode = le_mark + le(crlf(russian));
    make("u16.txt", unicode);
    const run_result named = run({"-f", "-v", "-AU", "-u", "u16.txt"});
    EXPECT_EQ(named.exit_code, 0);
    EXPECT_EQ(named.errors, "kodrix: u16.txt: L (mark) -> U, 2 CR LF -> LF\n");
    EXPECT_EQ(file("u16.txt"), russian);

    std::filesystem::create_directories(scratch / "tree/sub");
    make("tree/sub/a.txt", unicode);
    make("tree/b.txt", be(crlf(russian)));
    make("tree/w.txt", w(crlf(russian)));
    const run_result walked = run({"-f", "-r", "-v", "-u", "tree"});
    EXPECT_EQ(walked.exit_code, 0);
    EXPECT_EQ(file("tree/sub/a.txt"), le_mark + le(russian));
    EXPECT_EQ(file("tree/b.txt"), be(russian));
    EXPECT_EQ(file("tree/w.txt"), w(russian));
    EXPECT_NE(walked.errors.find("kodrix: tree/sub/a.txt: L (mark) kept, 2 CR LF -> LF\n"), std::string::npos)
        << walked.errors;

    // A step that takes it for another coding would destroy it: skipped in
    // place, converted as asked from a named input to a named output.
    const run_result skipped = run({"-f", "-r", "-WU", "tree"});
    EXPECT_EQ(skipped.exit_code, 0);
    EXPECT_NE(skipped.errors.find("kodrix: tree/sub/a.txt: skipped: UTF-16, not W\n"), std::string::npos)
        << skipped.errors;
    EXPECT_EQ(file("tree/sub/a.txt"), le_mark + le(russian));
    EXPECT_EQ(file("tree/w.txt"), russian);
    make("named.txt", unicode);
    EXPECT_EQ(run({"-f", "-KU", "named.txt"}).errors, "kodrix: named.txt: skipped: UTF-16, not K\n");
    EXPECT_EQ(file("named.txt"), unicode);
    EXPECT_EQ(run({"-WU", "named.txt", "out.txt"}).exit_code, 0);
    // Here the UTF-16 bytes, mark included, are each decoded as a CP1251 character, just as iconv
    // does when told the same.
    EXPECT_EQ(file("out.txt"), iconv_convert("CP1251", "UTF-8", unicode));
}

TEST_F(EndToEnd, WhatUtf16CannotSayIsKeptAndCounted)
{
    // A byte that is not UTF-8 is kept as the lone surrogate DC00 plus its value, so FF becomes
    // DCFF and returns as FF. The lone D800 and DC00 come out as three-byte forms instead. The
    // lengths of 6 are needed because the strings contain NUL, and the literal is split before "a"
    // since \xD8a would read as one escape.
    const utf16_case cases[] = {
        {"an odd last byte, -LU", {"-LU"}, le("ab") + "c", "abc", "1 byte left over at the end"},
        {"an odd last byte, -u", {"-u"}, le("a\r\nb") + "c", le("a\nb") + "c", "1 byte left over at the end"},
        {"lone surrogates",
         {"-LU"},
         std::string("\x00\xD8"
                     "a\0\x00\xDC",
                     6),
         "\xED\xA0\x80"
         "a\xED\xB0\x80",
         "2 lone surrogates"},
        {"bytes of no UTF-8 into UTF-16",
         {"-UL"},
         "a\xFF\n",
         le_mark + std::string("a\0\xFF\xDC\n\0", 6),
         "1 byte not UTF-8 written as lone surrogates"},
        {"and back", {"-LU"}, le_mark + std::string("a\0\xFF\xDC\n\0", 6), "a\xFF\n", "1 lone surrogate"},
    };
    run_cases(*this, cases);
}

TEST_F(EndToEnd, InfoAndTheVerdictKnowUtf16AndNothingElseIsTakenForIt)
{
    make("le.txt", le_mark + le(crlf(russian)));
    make("be.txt", be("a\n\tb\n"));
    make("ya.txt", w("яю текст\r\n"));  // the bytes of a little-endian mark
    // Read as big-endian UTF-16 these two bytes would be a line feed, yet the verdict must be
    // binary. The length keeps the leading NUL in the string.
    make("bin", std::string("\0\n", 2));
    const run_result info = run({"--info", "le.txt", "be.txt", "ya.txt", "bin"});
    EXPECT_EQ(info.output,
              "L             2        0        0 bom           0        1 le.txt\n"
              "B             0        2        0 no-bom        1        0 be.txt\n"
              "W             1        0        0 no-bom        0        0 ya.txt\n"
              "binary        0        1        0 no-bom        0        0 bin\n");
    // Text whose first bytes merely look like a mark is handled as before.
    make("in.txt", w("яю текст\r\n"));
    EXPECT_EQ(run({"-u", "in.txt"}).output, w("яю текст\n"));
    // In KOI8-R "ЪЧ" is FF FE, the same two bytes "яю" has in W.
    make("in.txt", iconv_convert("UTF-8", "KOI8-R", "ЪЧ ТЕКСТ\r\n"));
    EXPECT_EQ(run({"-u", "in.txt"}).output, iconv_convert("UTF-8", "KOI8-R", "ЪЧ ТЕКСТ\n"));
}

TEST_F(EndToEnd, Utf16ThroughAPipeAndTheHelp)
{
    make("in.txt", le_mark + le(crlf(russian)));
    kodrix_test::run_options through_a_pipe;
    // The shell gets the program as $0 and its options as $@; with no file name among them, the
    // program reads the pipe.
    through_a_pipe.run_under = {"sh", "-c", "cat in.txt | \"$0\" \"$@\""};
    const run_result piped = run({"-u"}, through_a_pipe);
    EXPECT_EQ(piped.exit_code, 0);
    EXPECT_EQ(piped.output, le_mark + le(russian));
    const run_result help = run({"-WL", "-h"});
    EXPECT_EQ(help.output.substr(0, 2), le_mark);
    // The two bytes of the mark are cut off first, because iconv told UTF-16LE would turn them
    // into a U+FEFF that the UTF-8 help does not have.
    EXPECT_EQ(iconv_convert("UTF-16LE", "UTF-8", help.output.substr(2)), run({"-WU", "-h"}).output);
}

}  // namespace
