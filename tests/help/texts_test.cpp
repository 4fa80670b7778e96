// The usage and help texts against their fixtures and iconv.
#include "help/texts.hpp"
#include "coding/codings.hpp"
#include "support/files.hpp"
#include "support/iconv_oracle.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace kodrix {
namespace {

using kodrix_test::iconv_convert;
using kodrix_test::read_file;

// Checks the version, usage and help texts. Usage is compared with its fixture as it is; the help
// is windows-1251 passed through a byte table, so iconv brings the help or its UTF-8 fixture to a
// common coding first. The layout tests split both texts into lines and check columns and the
// order of the codings against the registry. The expected line counts grow with the registry, so a
// new coding needs its line in the fixtures too.
const std::string fixtures = KODRIX_FIXTURES;

// Returns a copy, so that a test can change its table and leave the shared one alone.
byte_table identity()
{
    return identity_table;
}

// The help through a table alone.
std::string help_text(const byte_table& table)
{
    recoding r;
    r.table = table;
    // The qualified name calls the program's function and not this helper of the same name.
    return kodrix::help_text(plan_stages(r));
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A line feed at the end of the text adds no empty line, so the counts below are counts of
    // line feeds when the text ends in one.
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(VersionText, IsTheProjectVersion)
{
    EXPECT_EQ(version_text(), "kodrix " KODRIX_VERSION "\n");
}

TEST(UsageText, MatchesTheFixtureByteForByte)
{
    EXPECT_EQ(usage_text(), read_file(fixtures + "/usage.txt"));
    EXPECT_EQ(lines_of(usage_text()).size(), 28 + codings.size());  // a line for each coding
}

TEST(HelpText, IsTheRussianTextInWindows1251)
{
    const std::string help = help_text(identity());
    EXPECT_EQ(iconv_convert("CP1251", "UTF-8", help), read_file(fixtures + "/help.utf8.txt"));
    EXPECT_EQ(lines_of(help).size(), 27 + codings.size());
}

TEST(HelpText, PassesThroughTheTable)
{
    // The table turns windows-1251 into CP866, so the help must equal the fixture taken straight
    // from UTF-8 to CP866 by iconv.
    byte_table wd = identity();
    apply_coding_pair(coding::windows_1251, coding::cp866, wd);
    EXPECT_EQ(help_text(wd), iconv_convert("UTF-8", "CP866", read_file(fixtures + "/help.utf8.txt")));
    byte_table wk = identity();
    apply_coding_pair(coding::windows_1251, coding::koi8, wk);
    EXPECT_EQ(help_text(wk), iconv_convert("UTF-8", "KOI8-R", read_file(fixtures + "/help.utf8.txt")));

    // A table that maps an ASCII byte changes it in every line, the lines
    // shared with the usage text included; the line feeds stay.
    byte_table blank_to_dot = identity();
    blank_to_dot[' '] = '.';
    // Were the table applied to line feeds, the text would become one line with an N at each join;
    // the line count below shows that it is not.
    blank_to_dot['\n'] = 'N';
    const std::vector<std::string> lines = lines_of(help_text(blank_to_dot));
    ASSERT_EQ(lines.size(), lines_of(read_file(fixtures + "/help.utf8.txt")).size());
    for (const char* shared :
         {".................W.-.Windows.ANSI", ".................K.-.KOI-8", ".................U.-.UTF-8"}) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), shared), lines.end()) << shared;
    }
    EXPECT_EQ(lines.back(), "....kodrix.-d.-t4.-WD.test.cpp.../src-cc/*.cc");
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find(' '), std::string::npos) << line;
    }
}

TEST(TextLayout, ColumnRules)
{
    for (const std::string& text : {usage_text(), help_text(identity())}) {
        for (const std::string& line : lines_of(text)) {
            EXPECT_EQ(line.find('\t'), std::string::npos) << line;
            EXPECT_NE(line.back(), ' ') << line;
            // A length above 14 means that columns 12 to 14 exist when they are read below. Lines
            // that name the program are examples and follow no columns.
            const bool option_or_argument = line.rfind("    ", 0) == 0 && line.size() > 14 && line[4] != ' ' &&
                                            line.find(" - ") != std::string::npos &&
                                            line.find("kodrix") == std::string::npos;
            // A long option too long for its column pushes the dash right.
            const std::size_t word_end = line.find(' ', 4);
            // The name starts at column 4, so up to eight characters leave the dash in its place.
            // A name of ten ends at column 14, and the dash must follow it there.
            const bool long_option = line.rfind("    --", 0) == 0 && word_end > 12;
            if (option_or_argument && long_option) {
                EXPECT_EQ(line.substr(word_end, 3), " - ") << line;
            } else if (option_or_argument) {
                EXPECT_EQ(line.substr(12, 3), " - ") << line;
            }
        }
    }
}

TEST(TextLayout, EachCodingHasItsLineInBothTextsInTheRegistrysOrder)
{
    const std::vector<std::string> usage = lines_of(usage_text());
    const std::vector<std::string> help = lines_of(iconv_convert("CP1251", "UTF-8", help_text(identity())));
    const auto first_usage = std::find(usage.begin(), usage.end(), codings.front().usage_line);
    // The first coding's usage line is sought in the help too, so its two lines must be the same.
    // The others are then read from that place on, which fails if one is missing, moved or parted
    // from the rest.
    const auto first_help = std::find(help.begin(), help.end(), codings.front().usage_line);
    ASSERT_NE(first_usage, usage.end());
    ASSERT_NE(first_help, help.end());
    for (std::size_t i = 0; i < codings.size(); ++i) {
        const std::u8string_view help_line = codings[i].help_line;
        EXPECT_EQ(first_usage[static_cast<std::ptrdiff_t>(i)], codings[i].usage_line);
        // The registry holds its help lines as char8_t, so they are viewed as char to compare with
        // iconv's UTF-8.
        EXPECT_EQ(first_help[static_cast<std::ptrdiff_t>(i)],
                  std::string(reinterpret_cast<const char*>(help_line.data()), help_line.size()));
    }
    EXPECT_EQ(help.back(), usage.back());  // the example
}

}  // namespace
}  // namespace kodrix
