// The UTF-8 codings, the found coding and the long options, end to end.
#include "base/vector_level.hpp"
#include "support/codings.hpp"
#include "support/end_to_end.hpp"
#include "support/iconv_oracle.hpp"
#include "support/pangram.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kodrix::host_vector_levels;
using kodrix::name_of;
using kodrix::vector_level;
using kodrix::vector_level_variable;
using kodrix_test::cyrillic_oracle;
using kodrix_test::EndToEnd;
using kodrix_test::iconv_convert;
using kodrix_test::kodrix_bytes;
using kodrix_test::oracle_coding;
using kodrix_test::read_file;
using kodrix_test::run_options;
using kodrix_test::run_result;

const std::string fixtures = KODRIX_FIXTURES;

const std::string& russian = kodrix_test::russian_pangram;

TEST_F(EndToEnd, EachCodingToUtf8AndBack)
{
    for (const oracle_coding& c : cyrillic_oracle()) {
        const std::string letter(1, c.letter);
        make("old.txt", iconv_convert("UTF-8", c.code_page.c_str(), russian));
        ASSERT_EQ(run({"-" + letter + "U", "old.txt", "new.txt"}).exit_code, 0) << letter;
        EXPECT_EQ(file("new.txt"), russian) << letter;
        ASSERT_EQ(run({"-U" + letter, "new.txt", "back.txt"}).exit_code, 0) << letter;
        EXPECT_EQ(file("back.txt"), kodrix_bytes(c.code_page.c_str(), russian)) << letter;
    }
    // Stages and table steps together, with line ends and indentation.
    make("u.txt", russian);
    ASSERT_EQ(run({"-UW", "-WD", "-d", "-t4", "u.txt", "d.txt"}).exit_code, 0);
    std::string dos = iconv_convert("UTF-8", "CP866", russian);
    dos.replace(dos.find("\n    "), 5, "\r\n\t");
    EXPECT_EQ(file("d.txt"), dos.substr(0, dos.size() - 1) + "\r\n");
    make("w.txt", iconv_convert("UTF-8", "CP1251", russian));
    ASSERT_EQ(run({"-WD", "-DU", "w.txt", "from-d.txt"}).exit_code, 0);
    EXPECT_EQ(file("from-d.txt"), russian);
}

TEST_F(EndToEnd, EveryVectorLevelGivesTheSameBytes)
{
    // Long enough for every vector loop, with what sends them back to the
    // plain loops: other characters, broken and cut sequences.
    std::string utf8;
    while (utf8.size() < 300000) {
        utf8 += russian + "\t«ёлка» №5 ─┼─ € 😀 \xE2\x80T \xC0\xAF\r\n    ѐ\n";
    }
    make("u.txt", utf8);
    make("w.txt", iconv_convert("UTF-8", "CP1251", russian + russian + russian));
    const std::vector<std::vector<std::string>> jobs = {
        {"-UW", "u.txt"}, {"-UD", "-d", "u.txt"},        {"-UK", "-t4", "u.txt"}, {"-UI", "-b4", "-u", "u.txt"},
        {"-WU", "w.txt"}, {"-WD", "-DU", "-d", "w.txt"}, {"-AU", "w.txt"},        {"-WK", "-t4", "w.txt"},
    };
    for (const std::vector<std::string>& job : jobs) {
        const run_result unforced = run(job);
        ASSERT_EQ(unforced.exit_code, 0);
        std::vector<std::string> forced_names = {"no-such-level", ""};
        for (vector_level level : host_vector_levels()) {
            forced_names.emplace_back(name_of(level));
        }
        for (const std::string& name : forced_names) {
            run_options forced;
            forced.environment = {std::string(vector_level_variable) + "=" + name};
            const run_result result = run(job, forced);
            EXPECT_EQ(result.exit_code, 0) << job[0] << " at " << name;
            EXPECT_TRUE(result.output == unforced.output) << job[0] << " at " << name;
        }
    }
}

TEST_F(EndToEnd, FoundCodingForEachCodingAndForNone)
{
    for (const oracle_coding& c : cyrillic_oracle()) {
        make("in.txt", iconv_convert("UTF-8", c.code_page.c_str(), russian));
        ASSERT_EQ(run({"-AU", "-u", "in.txt", "out.txt"}).exit_code, 0) << c.letter;
        EXPECT_EQ(file("out.txt"), russian) << c.letter;
        ASSERT_EQ(run({"-AK", "in.txt", "out.txt"}).exit_code, 0) << c.letter;
        // An input that reads as KOI-8 may be left as it is: -AK acts as
        // -KK where the text is taken for KOI-8.
        const std::string out = file("out.txt");
        const bool reads_as_koi8 = kodrix_test::try_convert("KOI8-R", "UTF-8", file("in.txt")) == russian;
        EXPECT_TRUE(out == kodrix_bytes("KOI8-R", russian) || (reads_as_koi8 && out == file("in.txt"))) << c.letter;
    }
    struct unchanged_case {
        const char* name;
        std::string text;
    };
    const unchanged_case cases[] = {
        {.name = "utf-8", .text = russian},
        {.name = "byte-order-mark", .text = "\xEF\xBB\xBF" + russian},
        {.name = "ascii-only", .text = "plain\r\ntext\n"},
        {.name = "empty", .text = ""},
    };
    for (const unchanged_case& c : cases) {
        make("in.txt", c.text);
        ASSERT_EQ(run({"-AU", "in.txt", "out.txt"}).exit_code, 0) << c.name;
        EXPECT_EQ(file("out.txt"), c.text) << c.name;
        ASSERT_EQ(run({"-AD", "-WK", "in.txt", "out.txt"}).exit_code, 0) << c.name;  // ASCII: no step for -AD
    }
    make("in.txt", "plain \xE0\n");
    ASSERT_EQ(run({"-AW", "-WD", "in.txt", "out.txt"}).exit_code, 0);
    EXPECT_EQ(file("out.txt").size(), 8u);
}

TEST_F(EndToEnd, FoundCodingLooksAtTheStartAndConvertsAll)
{
    // More than the 64 KiB the detector reads: the rest follows as it was.
    std::string long_text;
    while (long_text.size() < 200000) {
        long_text += russian;
    }
    make("k.txt", iconv_convert("UTF-8", "KOI8-R", long_text));
    ASSERT_EQ(run({"-AU", "k.txt", "out.txt"}).exit_code, 0);
    EXPECT_EQ(file("out.txt"), long_text);
    run_options piped;
    piped.standard_input = iconv_convert("UTF-8", "CP866", long_text);
    const run_result result = run({"-AU"}, piped);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.output, long_text);
}

TEST_F(EndToEnd, FoundCodingInPlaceOverAFolder)
{
    fs::create_directory(scratch / "mixed");
    for (const oracle_coding& c : cyrillic_oracle()) {
        make(std::string("mixed/") + c.letter + ".txt", iconv_convert("UTF-8", c.code_page.c_str(), russian));
    }
    make("mixed/U.txt", russian);
    const int status = std::system(("cd '" + (scratch / "mixed").string() +
                                    "' && for f in *.txt; do '" KODRIX_BINARY "' -f -AU \"$f\" || exit 1; done")
                                       .c_str());
    EXPECT_EQ(status, 0);
    for (const std::string& name : listing("mixed")) {
        EXPECT_EQ(file("mixed/" + name), russian) << name;
    }
    EXPECT_EQ(listing("mixed").size(), cyrillic_oracle().size() + 1);
}

TEST_F(EndToEnd, HelpInUtf8)
{
    const std::string utf8_help = read_file(fixtures + "/help.utf8.txt");
    EXPECT_EQ(run({"-WU", "-h"}).output, utf8_help);
    EXPECT_EQ(run({"-AU", "-h"}).output, utf8_help);  // the help as stored is W
    EXPECT_EQ(run({"-h", "-AD"}).output, iconv_convert("UTF-8", "CP866", utf8_help));
}

// Characters the output coding lacks pass as UTF-8 (or, with --translit,
// become look-alikes) and are counted in one line on the standard error;
// the exit code stays 0.
TEST_F(EndToEnd, CharactersTheCodingLacksAreToldOf)
{
    make("u.txt", "Привет\n«мир» — это\xFF\n");
    const run_result passed = run({"-UD", "u.txt"});
    EXPECT_EQ(passed.exit_code, 0);
    EXPECT_EQ(passed.output, iconv_convert("UTF-8", "CP866", "Привет\n") + "\xC2\xAB" +
                                 iconv_convert("UTF-8", "CP866", "мир") + "\xC2\xBB \xE2\x80\x94 " +
                                 iconv_convert("UTF-8", "CP866", "это") + "\xFF\n");
    EXPECT_EQ(passed.errors,
              "kodrix: u.txt: 3 characters not in D passed through as UTF-8, the first at line 2, column 1 and 1 byte "
              "that is not UTF-8\n");
    const run_result replaced = run({"-f", "-UD", "--translit", "u.txt"});
    EXPECT_EQ(replaced.exit_code, 0);
    EXPECT_EQ(file("u.txt"), iconv_convert("UTF-8", "CP866", "Привет\n\"мир\" - это") + "\xFF\n");
    EXPECT_EQ(replaced.errors,
              "kodrix: u.txt: 3 characters not in D replaced by look-alikes, the first at line 2, column 1 and 1 byte "
              "that is not UTF-8\n");
    // -A finding U acts as -U does.
    make("v.txt", "Привет, мир!\nЭто «мир».\n");
    const run_result found = run({"-AD", "v.txt"});
    EXPECT_EQ(found.errors,
              "kodrix: v.txt: 2 characters not in D passed through as UTF-8, the first at line 2, column 5\n");
    // A named file is read again for the place; a pipe counts it on the way:
    // both place it alike, in a large file too, after a byte order mark.
    std::string large = "\xEF\xBB\xBF";
    for (int i = 0; i < 30000; ++i) {
        large += "абв";
    }
    large += "\n\r\n\nгд «x»\n";
    make("large.txt", large);
    EXPECT_EQ(run({"-UD", "large.txt"}).errors,
              "kodrix: large.txt: 2 characters not in D passed through as UTF-8, the "
              "first at line 4, column 4\n");
    run_options piped;
    piped.run_under = {"sh", "-c", "cat large.txt | \"$0\" \"$@\""};
    EXPECT_EQ(run({"-UD"}, piped).errors,
              "kodrix: (standard input): 2 characters not in D passed through as UTF-8, "
              "the first at line 4, column 4\n");
    // Where the coding holds them all, nothing is said.
    make("w.txt", "«мир» — №\n");
    EXPECT_EQ(run({"-UW", "w.txt"}).errors, "");
}

// Texts -A takes no step on stay byte for byte: UTF-8 German and French
// (no Cyrillic to recode), and a long ASCII file whose one byte beyond ASCII
// is the lead byte of a letter cut off at its end.
TEST_F(EndToEnd, FoundCodingLeavesWhatIsNoCyrillicAsItWas)
{
    const std::string texts[] = {
        "Grüße aus München, schöne Grüße für euch\n",
        "Le café est très bon, à bientôt\n",
        std::string(70000, 'x') + "\xD0",
    };
    for (const std::string& text : texts) {
        make("in.txt", text);
        for (const char* option : {"-AU", "-AW"}) {
            const run_result result = run({option, "in.txt"});
            EXPECT_EQ(result.exit_code, 0) << option;
            EXPECT_TRUE(result.output == text) << option << " " << text.substr(0, 20);
        }
    }
}

// The line that tells what the input stage could not take, word for word:
// counts in one and many, each kind alone and both.
TEST_F(EndToEnd, TheLineOfWhatTheCodingLacksWordForWord)
{
    struct note_case {
        const char* name;
        std::vector<std::string> options;
        std::string text;
        std::string note;  // after "kodrix: u.txt: ", or none
    };
    std::string after_many_lines;
    for (int i = 0; i < 5000; ++i) {
        after_many_lines += "а\n";
    }
    after_many_lines += "аб«";
    const note_case cases[] = {
        {"one-stray-byte", {"-UD"}, "а\xFF\n", "1 byte that is not UTF-8, passed as it is"},
        {"stray-bytes", {"-UD"}, "\xFF\xFE\n", "2 bytes that are not UTF-8, passed as they are"},
        {"one-character",
         {"-UD"},
         "«\n",
         "1 character not in D passed through as UTF-8, the first at line 1, column 1"},
        {"characters-and-stray-bytes",
         {"-UD"},
         "x\n«»\xFF\xFE",
         "2 characters not in D passed through as UTF-8, the first at line 2, column 1 and 2 bytes that are not UTF-8"},
        {"one-look-alike",
         {"-UD", "--translit"},
         "а «",
         "1 character not in D replaced by look-alikes, the first at line 1, column 3"},
        {"after-thousands-of-lines",
         {"-UD"},
         after_many_lines,
         "1 character not in D passed through as UTF-8, the first at line 5001, column 3"},
        {"nothing-lacking", {"-UW"}, "«мир» — №\n", ""},
    };
    for (const note_case& c : cases) {
        make("u.txt", c.text);
        const std::string expected = c.note.empty() ? "" : "kodrix: u.txt: " + c.note + "\n";
        std::vector<std::string> named = c.options;
        named.emplace_back("u.txt");
        EXPECT_EQ(run(named).errors, expected) << c.name;
        // From a pipe the stage counts the lines on its way instead.
        run_options piped;
        piped.run_under = {"sh", "-c", "cat u.txt | \"$0\" \"$@\""};
        const std::string from_pipe = c.note.empty() ? "" : "kodrix: (standard input): " + c.note + "\n";
        EXPECT_EQ(run(c.options, piped).errors, from_pipe) << c.name;
    }
}

// An overlong three-byte form (E0 80 AF, a slash) among long Cyrillic text,
// where the stage reads by vectors: it passes as it came, counted as three
// bytes that are not UTF-8, by the stage and by -A alike.
TEST_F(EndToEnd, AnOverlongThreeByteFormAmongLongTextPassesAsItCame)
{
    std::string prose;
    while (prose.size() < 30000) {
        prose += "Съешь же ещё этих мягких французских булок, да выпей чаю. ";
    }
    const std::string text = prose + "\xE0\x80\xAF" + prose + prose + "конец\n";  // within the 64 KiB -A reads
    make("u.txt", text);
    const run_result staged = run({"-UW", "u.txt"});
    EXPECT_EQ(staged.exit_code, 0);
    EXPECT_EQ(staged.errors, "kodrix: u.txt: 3 bytes that are not UTF-8, passed as they are\n");
    EXPECT_NE(staged.output.find("\xE0\x80\xAF"), std::string::npos);
    const run_result found = run({"-v", "-AU", "u.txt"});
    EXPECT_TRUE(found.output == text);
    EXPECT_EQ(found.errors, "kodrix: u.txt: U -> U, 3 bytes not UTF-8 left as they were\n");
}

// -A on the files it used to miss: UTF-8 with a stray byte is left as it
// was, UTF-8 cut short is UTF-8 (at 10 bytes and at 65,535), a window that
// ends inside a character is no stray byte, and binary data takes no step.
TEST_F(EndToEnd, FoundCodingAtTheEdgesOfUtf8)
{
    std::string prose;
    while (prose.size() < 10000) {
        prose += "Съешь же ещё этих мягких французских булок, да выпей чаю.\n";
    }
    const std::string stray = prose + "caf\xE9\n" + prose;
    make("stray.txt", stray);
    const run_result kept = run({"-f", "-v", "-AU", "stray.txt"});
    EXPECT_EQ(kept.exit_code, 0);
    EXPECT_TRUE(file("stray.txt") == stray) << "a UTF-8 file stays byte for byte";
    EXPECT_EQ(kept.errors, "kodrix: stray.txt: U -> U, 1 byte not UTF-8 left as it was\n");

    const std::string cut10 = "\xD0\x9F\xD0\xA0\xD0\x9E\xD0\x9F\xD0";  // "ПРОП" and half a letter
    make("cut10.txt", cut10);
    EXPECT_TRUE(run({"-AW", "cut10.txt"}).output == iconv_convert("UTF-8", "CP1251", "ПРОП") + "\xD0");

    std::string cut65535 = prose;
    while (cut65535.size() < 65535) {
        cut65535 += prose;
    }
    cut65535.resize(65535);
    if ((static_cast<unsigned char>(cut65535.back()) & 0xC0) != 0xC0) {
        cut65535.back() = '\xD0';  // ends with the first byte of a letter
    }
    make("cut65535.txt", cut65535);
    const run_result cut = run({"-AK", "cut65535.txt"});
    EXPECT_TRUE(cut.output.substr(0, 10) == iconv_convert("UTF-8", "KOI8-R", "Съешь же е")) << "read as UTF-8";

    // The window of 64 KiB ends inside a two-byte letter of a longer file.
    std::string long_text(65535, 'a');
    long_text += "\xD0\x9F" + prose;
    make("long.txt", long_text);
    const run_result across = run({"-AW", "long.txt"});
    EXPECT_TRUE(across.output == std::string(65535, 'a') + iconv_convert("UTF-8", "CP1251", "П" + prose));
    EXPECT_EQ(across.errors, "");

    make("data.bin", std::string("\xD0\x9F\0\xE0\r\n", 6));
    const run_result binary = run({"-AU", "-v", "data.bin"});
    EXPECT_EQ(binary.output, std::string("\xD0\x9F\0\xE0\r\n", 6));
    EXPECT_EQ(binary.errors, "kodrix: data.bin: binary, not recoded\n");
}

// A regular file whose first 64 KiB are ASCII is read on for its coding; a
// pipe keeps its window, so that it still streams.
TEST_F(EndToEnd, ALongAsciiFileIsReadOnForItsCoding)
{
    std::string text;
    while (text.size() < 70000) {
        text += "plain ascii line\n";
    }
    const std::string line = "Привет, мир! Это строка по-русски.\n";
    make("late.txt", text + iconv_convert("UTF-8", "CP1251", line));
    const run_result file_run = run({"-AU", "-v", "late.txt"});
    EXPECT_TRUE(file_run.output == text + line);
    EXPECT_EQ(file_run.errors, "kodrix: late.txt: W -> U\n");
    run_options piped;
    piped.run_under = {"sh", "-c", "cat late.txt | \"$0\" \"$@\""};
    EXPECT_TRUE(run({"-AU"}, piped).output == file("late.txt"));
    EXPECT_EQ(run({"--info", "late.txt"}).output.substr(0, 6), "W     ");
}

TEST_F(EndToEnd, LongOptions)
{
    struct long_case {
        const char* name;
        std::vector<std::string> arguments;
        int exit_code;
        std::string output;
        std::string errors = {};
    };
    const std::string usage = read_file(fixtures + "/usage.txt");
    const std::string version = "kodrix " KODRIX_VERSION "\n";
    const long_case cases[] = {
        {.name = "help", .arguments = {"--help"}, .exit_code = 0, .output = usage},
        {.name = "version", .arguments = {"--version"}, .exit_code = 0, .output = version},
        {.name = "first-acts", .arguments = {"--version", "--help", "-h"}, .exit_code = 0, .output = version},
        {.name = "help-after-names", .arguments = {"in.txt", "out.txt", "--help"}, .exit_code = 0, .output = usage},
        {.name = "double-dash-ignored", .arguments = {"--", "--version"}, .exit_code = 0, .output = version},
        // Without names the standard output carries data: the message goes to the standard error.
        {.name = "an-error-wins",
         .arguments = {"--help", "-xy"},
         .exit_code = 1,
         .output = "",
         .errors = "ERROR! Unknown input coding\n"},
        {.name = "unknown",
         .arguments = {"--other", "--help"},
         .exit_code = 1,
         .output = "",
         .errors = "ERROR! Unknown option\n"},
        {.name = "unknown-with-two-names",
         .arguments = {"in.txt", "out.txt", "--other"},
         .exit_code = 1,
         .output = "ERROR! Unknown option\n"},
        {.name = "output-a",
         .arguments = {"-WA"},
         .exit_code = 1,
         .output = "",
         .errors = "ERROR! Unknown output coding\n"},
        {.name = "info-first",
         .arguments = {"--info", "--help", "-xy"},
         .exit_code = 1,
         .output = "",
         .errors = "ERROR! Unknown input coding\n"},
    };
    for (const long_case& c : cases) {
        const run_result result = run(c.arguments);
        EXPECT_EQ(result.exit_code, c.exit_code) << c.name;
        EXPECT_EQ(result.output, c.output) << c.name;
        EXPECT_EQ(result.errors, c.errors) << c.name;
        EXPECT_FALSE(exists("out.txt")) << c.name;
    }
}

}  // namespace
