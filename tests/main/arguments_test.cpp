#include "main/arguments.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace kodrix {
namespace {

struct scanned {
    run_settings settings;
    byte_table table;
};

scanned scan(const std::vector<std::string>& words)
{
    const std::vector<std::string_view> views(words.begin(), words.end());
    scanned result;
    fill_identity(result.table);
    scan_arguments(views, result.settings, result.table);
    return result;
}

struct option_case {
    std::vector<std::string> words;
    std::optional<std::string> input;
    std::optional<std::string> output;
    int eol_mode;
    int tab_mode;
    std::int32_t tab_width;  // checked only when tab_mode is not 0
    double wait_seconds;
    bool help;
    bool in_place;
};

const std::optional<std::string> none;

const option_case option_cases[] = {
    {{"-"}, none, none, 0, 0, 0, 10.0, false, false},
    {{"-", "out.txt"}, "out.txt", none, 0, 0, 0, 10.0, false, false},
    {{"in.txt", "-d", "out.txt"}, "in.txt", "out.txt", 2, 0, 0, 10.0, false, false},
    {{"a", "b", "c"}, "a", "b", 0, 0, 0, 10.0, false, false},
    {{""}, "", none, 0, 0, 0, 10.0, false, false},
    {{"/?"}, "/?", none, 0, 0, 0, 10.0, false, false},
    {{"-h"}, none, none, 0, 0, 0, 10.0, true, false},
    {{"-?x"}, none, none, 0, 0, 0, 10.0, true, false},
    {{"-fz", "a"}, "a", none, 0, 0, 0, 10.0, false, true},
    {{"-du"}, none, none, 2, 0, 0, 10.0, false, false},
    {{"-dW"}, none, none, 2, 0, 0, 10.0, false, false},
    {{"-u", "-d"}, none, none, 2, 0, 0, 10.0, false, false},
    {{"-d", "-u"}, none, none, 1, 0, 0, 10.0, false, false},
    {{"-t4"}, none, none, 0, 1, 4, 10.0, false, false},
    {{"-t4", "-b8"}, none, none, 0, 2, 8, 10.0, false, false},
    {{"-b8", "-t"}, none, none, 0, 1, 0, 10.0, false, false},
    {{"-t-4"}, none, none, 0, 1, -4, 10.0, false, false},
    {{"-t 12x"}, none, none, 0, 1, 12, 10.0, false, false},
    {{"-t+7"}, none, none, 0, 1, 7, 10.0, false, false},
    {{"-tx"}, none, none, 0, 1, 0, 10.0, false, false},
    {{"-t99999999999"}, none, none, 0, 1, std::numeric_limits<std::int32_t>::max(), 10.0, false, false},
    {{"-b-99999999999999999999"}, none, none, 0, 2, std::numeric_limits<std::int32_t>::min(), 10.0, false, false},
    {{"-t2147483647"}, none, none, 0, 1, 2147483647, 10.0, false, false},
    {{"-w"}, none, none, 0, 0, 0, 0.0, false, false},
    {{"-wd"}, none, none, 0, 0, 0, 0.0, false, false},
    {{"-w2.5"}, none, none, 0, 0, 0, 2.5, false, false},
    {{"-w-3"}, none, none, 0, 0, 0, -3.0, false, false},
    {{"-w 1e1s"}, none, none, 0, 0, 0, 10.0, false, false},
    {{"-W"}, none, none, 0, 0, 0, 10.0, false, false},
    {{"-x"}, none, none, 0, 0, 0, 10.0, false, false},
};

TEST(ScanArguments, OptionWordsAndTheirEffects)
{
    for (const option_case& c : option_cases) {
        const scanned result = scan(c.words);
        const std::string label = ::testing::PrintToString(c.words);
        EXPECT_EQ(result.settings.input_name, c.input) << label;
        EXPECT_EQ(result.settings.output_name, c.output) << label;
        EXPECT_EQ(result.settings.eol_mode, c.eol_mode) << label;
        EXPECT_EQ(result.settings.tab_mode, c.tab_mode) << label;
        if (c.tab_mode != 0) {
            EXPECT_EQ(result.settings.tab_width, c.tab_width) << label;
        }
        EXPECT_DOUBLE_EQ(result.settings.wait_seconds, c.wait_seconds) << label;
        EXPECT_EQ(result.settings.help_requested, c.help) << label;
        EXPECT_EQ(result.settings.in_place, c.in_place) << label;
        byte_table identity;
        fill_identity(identity);
        EXPECT_EQ(result.table, identity) << label;
    }
}

TEST(ScanArguments, CodingWordsChangeTheTableInOrder)
{
    byte_table expected;
    fill_identity(expected);
    apply_coding_pair('W', 'D', expected);
    EXPECT_EQ(scan({"-WD"}).table, expected);
    EXPECT_EQ(scan({"-WDK"}).table, expected);
    EXPECT_EQ(scan({"a", "-WD", "b"}).table, expected);

    apply_coding_pair('D', 'W', expected);
    EXPECT_EQ(scan({"-WD", "-DW"}).table, expected);
}

TEST(ScanArguments, BadCodingWordEndsTheScan)
{
    EXPECT_EXIT(scan({"-h", "-xy"}), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(scan({"-Wd"}), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(scan({"-$"}), ::testing::ExitedWithCode(1), "");
}

TEST(ReadValues, LikeAtoiAndAtofButSaturating)
{
    EXPECT_EQ(read_integer_value(""), 0);
    EXPECT_EQ(read_integer_value("  \t-12abc"), -12);
    EXPECT_EQ(read_integer_value("- 1"), 0);
    EXPECT_EQ(read_integer_value("2147483648"), 2147483647);
    EXPECT_EQ(read_integer_value("-2147483648"), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(read_integer_value("-2147483649"), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(read_integer_value(std::string(100, '9')), 2147483647);
    EXPECT_DOUBLE_EQ(read_real_value(" 0.25s"), 0.25);
    EXPECT_DOUBLE_EQ(read_real_value("x"), 0.0);
    EXPECT_TRUE(std::isinf(read_real_value("1e999")));
}

}  // namespace
}  // namespace kodrix
