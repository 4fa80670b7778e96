// A file's declaration of its own coding, end to end: it names the output's coding after a conversion, or is kept and
// said.
#include "support/end_to_end.hpp"
#include "support/iconv_oracle.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using kodrix_test::EndToEnd;
using kodrix_test::iconv_convert;
using kodrix_test::run_result;

// Runs the program on files that declare their own coding and compares the output, the messages
// and the exit code. Texts are written here in UTF-8, and iconv makes both the input and the
// expected output, so the program is never its own measure. Where a declaration is rewritten, the
// expected text is the input with one name replaced; where it is kept, the input's text unchanged.
std::string with_name(std::string text, const std::string& from, const std::string& to)
{
    // Only the first occurrence is replaced, so the declaration must come before any other use of
    // the name, and the name must be in the text.
    return text.substr(0, text.find(from)) + to + text.substr(text.find(from) + from.size());
}

const std::string xml = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<a>Привет, мир</a>\n";

TEST_F(EndToEnd, AnXmlDeclarationNamesTheOutputsCoding)
{
    // The file is really in the coding it declares, so the declaration and the bytes agree.
    make("a.xml", iconv_convert("UTF-8", "CP1251", xml));
    const run_result found = run({"-v", "-AU", "a.xml", (scratch / "u.xml").string()});
    EXPECT_EQ(found.exit_code, 0);
    EXPECT_EQ(found.errors, "kodrix: a.xml: W -> U, declaration windows-1251 -> UTF-8\n");
    EXPECT_EQ(file("u.xml"), with_name(xml, "windows-1251", "UTF-8"));

    // The text is converted but still says windows-1251, and nothing is said about it, since
    // keeping it was asked for.
    EXPECT_EQ(run({"--keep-declarations", "-WU", "a.xml", (scratch / "kept.xml").string()}).errors, "");
    EXPECT_EQ(file("kept.xml"), xml);

    kodrix_test::run_options piped;
    // Through a pipe there is no file to go back to, yet the name must change just the same.
    piped.standard_input = iconv_convert("UTF-8", "CP1251", xml);
    EXPECT_EQ(run({"-WK"}, piped).output, iconv_convert("UTF-8", "KOI8-R", with_name(xml, "windows-1251", "KOI8-R")));

    // To UTF-16 and back: the declaration is rewritten in the text's units.
    ASSERT_EQ(run({"-WL", "a.xml", (scratch / "l.xml").string()}).exit_code, 0);
    // The declared name gives no byte order; the mark does. iconv writes none for UTF-16LE, so it
    // is put in front by hand.
    const std::string utf16 = with_name(xml, "windows-1251", "UTF-16");
    EXPECT_EQ(file("l.xml"), "\xFF\xFE" + iconv_convert("UTF-8", "UTF-16LE", utf16));
    // The declaration must now be found in two-byte units. After the way there and back only the
    // name differs from the first file.
    const run_result back = run({"-v", "-LD", "l.xml", (scratch / "d.xml").string()});
    EXPECT_EQ(back.errors, "kodrix: l.xml: L (mark) -> D, declaration UTF-16 -> IBM866\n");
    EXPECT_EQ(file("d.xml"), iconv_convert("UTF-8", "CP866", with_name(xml, "windows-1251", "IBM866")));
}

// Rewritten, the start is no longer the file's bytes: a large file is read
// in turn through it, on every flow.
TEST_F(EndToEnd, ALargeFileWithADeclarationIsConvertedWhole)
{
    std::string body;
    while (body.size() < 3 * 1024 * 1024) {
        body += "<p>Съешь же ещё этих мягких французских булок</p>\r\n";
    }
    const std::string html = "<html><head><meta charset=\"koi8-r\"></head><body>\r\n" + body + "</body></html>\r\n";
    make("big.html", iconv_convert("UTF-8", "KOI8-R", html));
    for (const int processors : {1, 2, 4}) {
        kodrix_test::run_options options;
        options.processors = processors;
        // The run before replaced this file with its own output, so each run gets a fresh one.
        make("in place.html", iconv_convert("UTF-8", "KOI8-R", html));
        ASSERT_EQ(run({"-f", "-u", "-AU", (scratch / "in place.html").string()}, options).exit_code, 0);
        // UTF-8 is one byte shorter than koi8-r, so even the plain ASCII after the name moves.
        // Every CR here stands before an LF, so dropping them all is what -u does.
        std::string unix_text = with_name(html, "koi8-r", "UTF-8");
        std::erase(unix_text, '\r');
        EXPECT_EQ(file("in place.html"), unix_text) << processors;
    }
}

TEST_F(EndToEnd, ADeclarationThatCannotFollowIsSaid)
{
    // In each case the text is converted, the declaration keeps its old name, and the reason is
    // given even without -v. The run still counts as a success.
    const struct {
        const char* name;
        std::string text;
        const char* option;
        const char* written_in;
        std::string said;
    } cases[] = {
        {"an HTML meta going to UTF-16", "<meta charset=koi8-r>\n<p>Привет</p>\n", "-KL", "UTF-16LE",
         "declaration koi8-r left as it was: only XML declares UTF-16"},
        {"CP1125 has no registered name", "<meta charset=koi8-r>\n<p>Привет</p>\n", "-KC", "CP1125",
         "declaration koi8-r left as it was: CP1125 has no registered name"},
        {"a mail in quoted-printable",
         "Content-Type: text/plain; charset=koi8-r\nContent-Transfer-Encoding: quoted-printable\n\nПривет=20\n", "-KU",
         "UTF-8", "declaration koi8-r left as it was: the mail's text is encoded for transfer"},
    };
    for (const auto& c : cases) {
        make("in.txt", iconv_convert("UTF-8", "KOI8-R", c.text));
        const run_result result = run({c.option, "in.txt", (scratch / "out.txt").string()});
        EXPECT_EQ(result.exit_code, 0) << c.name;
        EXPECT_EQ(result.errors, "kodrix: in.txt: " + c.said + "\n") << c.name;
        // Only the UTF-16 output has a mark. The option is compared as a string, because two char
        // pointers would compare by address.
        const std::string mark = c.option == std::string("-KL") ? "\xFF\xFE" : "";
        EXPECT_EQ(file("out.txt"), mark + iconv_convert("UTF-8", c.written_in, c.text)) << c.name;
    }
}

// KOI8-R and KOI8-U write Russian letters alike: where the text holds
// nothing else, what it declares is the coding -A takes.
TEST_F(EndToEnd, ADeclarationTellsKoi8UFromKoi8RForRussianText)
{
    // The bytes of this text are the same in KOI8-R and KOI8-U, so only the declared name can lead
    // -A to G.
    const std::string mail = "Content-Type: text/plain; charset=koi8-u\n\nПривет, как дела? Всё хорошо.\n";
    make("u.eml", iconv_convert("UTF-8", "KOI8-U", mail));
    const run_result result = run({"-v", "-f", "-AU", "u.eml"});
    EXPECT_EQ(result.errors, "kodrix: u.eml: G -> U, declaration koi8-u -> UTF-8\n");
    EXPECT_EQ(file("u.eml"), with_name(mail, "koi8-u", "UTF-8"));
}

}  // namespace
