// The argument scan: what each word records, and where a bad word stops it.
#include "main/arguments.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace kodrix {
namespace {

// The views are gone when this returns, and a caller's temporary words soon after, so a result
// read later must not depend on either.
scanned_arguments scan(const std::vector<std::string>& words)
{
    const std::vector<std::string_view> views(words.begin(), words.end());
    return scan_arguments(views);
}

// The defaults describe a run without options, so a case names just the fields its words change,
// and an unwanted side effect shows up as a mismatch in one of the others. Designated initializers
// must follow the order of these members, so a new field has to go where the existing cases still
// compile.
struct option_case {
    const char* name;
    std::vector<std::string> words;
    // An absent name and an empty one differ: the word "" gives an input name of no characters,
    // not nullopt.
    std::optional<std::string> input = std::nullopt;
    std::optional<std::string> output = std::nullopt;
    line_ends line_end = line_ends::keep;
    indentation indent = indentation::keep;
    std::int32_t tab_width = 0;  // checked only when indent is not keep
    double wait_seconds = 10.0;
    std::optional<request> first = std::nullopt;
    bool recursive = false;
    bool verbose = false;
    bool transliterate = false;
    bool in_place = false;
    bool keep_times = false;
};

constexpr std::int32_t int32_max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t int32_min = std::numeric_limits<std::int32_t>::min();

// Two rules for repeated options meet here. The last one wins for line ends and for indentation,
// so -t4 -b8 leaves tabs_to_blanks with 8, and a bare -t after -b8 resets the width to 0. The
// first one wins for requests, so --version -h stays version. Letters after options such as -d, -k
// or -f are ignored, while -t, -b and -w read a number from the rest of the word and take 0 if
// there is none.
const option_case option_cases[] = {
    {.name = "dash-alone", .words = {"-"}},
    {.name = "dash-then-name", .words = {"-", "out.txt"}, .input = "out.txt"},
    {.name = "option-between-names",
     .words = {"in.txt", "-d", "out.txt"},
     .input = "in.txt",
     .output = "out.txt",
     .line_end = line_ends::dos_style},
    {.name = "empty-word-is-a-name", .words = {""}, .input = ""},
    {.name = "slash-question-is-a-name", .words = {"/?"}, .input = "/?"},
    {.name = "help", .words = {"-h"}, .first = request::russian_help},
    {.name = "help-rest-ignored", .words = {"-?x"}, .first = request::russian_help},
    {.name = "long-help", .words = {"--help"}, .first = request::usage},
    {.name = "version", .words = {"--version"}, .first = request::version},
    {.name = "first-text-wins", .words = {"--version", "-h", "--help"}, .first = request::version},
    {.name = "first-text-wins-help", .words = {"-?", "--version"}, .first = request::russian_help},
    {.name = "double-dash-ignored", .words = {"--", "-x"}, .input = std::nullopt},
    {.name = "double-dash-is-no-end-of-options",
     .words = {"--", "-d", "a"},
     .input = "a",
     .line_end = line_ends::dos_style},
    {.name = "in-place-rest-ignored", .words = {"-fz", "a"}, .input = "a", .in_place = true},
    {.name = "du-is-dos", .words = {"-du"}, .line_end = line_ends::dos_style},
    {.name = "dW-is-dos", .words = {"-dW"}, .line_end = line_ends::dos_style},
    {.name = "u-then-d", .words = {"-u", "-d"}, .line_end = line_ends::dos_style},
    {.name = "d-then-u", .words = {"-d", "-u"}, .line_end = line_ends::unix_style},
    {.name = "t4", .words = {"-t4"}, .indent = indentation::blanks_to_tabs, .tab_width = 4},
    {.name = "t4-then-b8", .words = {"-t4", "-b8"}, .indent = indentation::tabs_to_blanks, .tab_width = 8},
    {.name = "b8-then-bare-t", .words = {"-b8", "-t"}, .indent = indentation::blanks_to_tabs, .tab_width = 0},
    {.name = "t-negative", .words = {"-t-4"}, .indent = indentation::blanks_to_tabs, .tab_width = -4},
    {.name = "t-leading-blank", .words = {"-t 12x"}, .indent = indentation::blanks_to_tabs, .tab_width = 12},
    {.name = "t-plus", .words = {"-t+7"}, .indent = indentation::blanks_to_tabs, .tab_width = 7},
    {.name = "t-no-number", .words = {"-tx"}, .indent = indentation::blanks_to_tabs, .tab_width = 0},
    {.name = "t-saturates", .words = {"-t99999999999"}, .indent = indentation::blanks_to_tabs, .tab_width = int32_max},
    {.name = "b-saturates-low",
     .words = {"-b-99999999999999999999"},
     .indent = indentation::tabs_to_blanks,
     .tab_width = int32_min},
    {.name = "t-int32-max", .words = {"-t2147483647"}, .indent = indentation::blanks_to_tabs, .tab_width = int32_max},
    {.name = "w-alone", .words = {"-w"}, .wait_seconds = 0.0},
    {.name = "w-no-number", .words = {"-wd"}, .wait_seconds = 0.0},
    {.name = "w-fraction", .words = {"-w2.5"}, .wait_seconds = 2.5},
    {.name = "w-negative", .words = {"-w-3"}, .wait_seconds = -3.0},
    {.name = "w-exponent", .words = {"-w 1e1s"}, .wait_seconds = 10.0},
    {.name = "lone-coding-letter", .words = {"-W"}},
    {.name = "lone-other-letter", .words = {"-x"}},
    {.name = "keep-times", .words = {"-k", "a"}, .input = "a", .keep_times = true},
    {.name = "keep-times-rest-ignored", .words = {"-kU"}, .keep_times = true},
    {.name = "recursive-rest-ignored", .words = {"-rk"}, .recursive = true},
    {.name = "verbose-rest-ignored", .words = {"-vW"}, .verbose = true},
    {.name = "info", .words = {"--info"}, .first = request::info},
    {.name = "info-after-help", .words = {"--help", "--info"}, .first = request::usage},
    {.name = "help-after-info", .words = {"--info", "-h"}, .first = request::info},
    {.name = "translit", .words = {"--translit"}, .transliterate = true},
};

TEST(ScanArguments, OptionWordsAndTheirEffects)
{
    for (const option_case& c : option_cases) {
        const scanned_arguments result = scan(c.words);
        const run_settings& settings = result.settings;
        EXPECT_EQ(result.stopped_by, std::nullopt) << c.name;
        EXPECT_EQ(input_name(settings), c.input) << c.name;
        EXPECT_EQ(output_name(settings), c.output) << c.name;
        EXPECT_EQ(settings.filter.line_end, c.line_end) << c.name;
        EXPECT_EQ(settings.filter.indent, c.indent) << c.name;
        // A case that keeps the indentation makes no claim about the width left in the settings.
        if (c.indent != indentation::keep) {
            EXPECT_EQ(settings.filter.tab_width, c.tab_width) << c.name;
        }
        EXPECT_DOUBLE_EQ(settings.wait_seconds, c.wait_seconds) << c.name;
        EXPECT_EQ(settings.first_request, c.first) << c.name;
        EXPECT_EQ(settings.recursive, c.recursive) << c.name;
        EXPECT_EQ(settings.verbose, c.verbose) << c.name;
        EXPECT_EQ(settings.transliterate, c.transliterate) << c.name;
        EXPECT_EQ(settings.in_place, c.in_place) << c.name;
        EXPECT_EQ(settings.keep_times, c.keep_times) << c.name;
        // Words such as -dW, -kU and -vW hold coding letters behind an option letter, and a lone
        // -W has no second letter; none of them may become a step.
        EXPECT_TRUE(settings.coding_steps.empty()) << c.name;
    }
}

// A step as text: "WD" for a pair, "$name" for a table file.
std::vector<std::string> steps_of(const scanned_arguments& scanned)
{
    std::vector<std::string> steps;
    for (const coding_step& step : scanned.settings.coding_steps) {
        // The braces build a string from two characters. A table step keeps its "$" even when the
        // file name is empty, so "-$" shows as "$".
        steps.push_back(step.what == coding_step::kind::pair
                            ? std::string{row_of(step.from).letter, row_of(step.to).letter}
                            : "$" + step.table_file_name);
    }
    return steps;
}

TEST(ScanArguments, CodingWordsBecomeStepsInOrder)
{
    using steps = std::vector<std::string>;
    EXPECT_EQ(steps_of(scan({"-WD"})), steps{"WD"});
    // Letters after the pair are ignored, so the K adds no second step.
    EXPECT_EQ(steps_of(scan({"-WDK"})), steps{"WD"});
    // The macro would take the comma inside the braces as an argument separator, hence the
    // parentheses around lists of more than one step.
    EXPECT_EQ(steps_of(scan({"a", "-WD", "b", "-DW"})), (steps{"WD", "DW"}));
    EXPECT_EQ(steps_of(scan({"-$t", "-WD", "-$", "-$u"})), (steps{"$t", "WD", "$", "$u"}));
    // A pair may name the same coding twice, as UU does. A is accepted here as the input side; the
    // next test expects it to fail as the output side.
    EXPECT_EQ(steps_of(scan({"-WU", "-UK", "-UU", "-AW", "-AU"})), (steps{"WU", "UK", "UU", "AW", "AU"}));
}

TEST(ScanArguments, BadCodingWordStopsTheScanThere)
{
    struct stop_case {
        const char* name;
        std::vector<std::string> words;
        failure expected;
        std::vector<std::string> steps_before = {};
    };
    // The input letter is judged first, so -xy reports the input although both letters are
    // unknown. Long options must match in full, which makes --helpme an error despite its start.
    // In "third-name" the scan stops at c, otherwise -xy would give a different failure. In
    // "lower-case-u" the word -uW passes as the line end option -u with its rest ignored, and -Wu
    // is the one that stops the scan.
    const stop_case cases[] = {
        {.name = "both-unknown", .words = {"-h", "-xy", "-WD"}, .expected = failure::unknown_input_coding},
        {.name = "output-unknown", .words = {"-Wd"}, .expected = failure::unknown_output_coding},
        {.name = "after-steps",
         .words = {"-$t", "-KW", "-Kx", "-$u"},
         .expected = failure::unknown_output_coding,
         .steps_before = {"$t", "KW"}},
        {.name = "third-name",
         .words = {"-$t", "a", "b", "c", "-xy"},
         .expected = failure::too_many_names,
         .steps_before = {"$t"}},
        {.name = "third-name-after-help", .words = {"-h", "a", "b", "c"}, .expected = failure::too_many_names},
        {.name = "unknown-long-option",
         .words = {"-$t", "--helpme", "-xy"},
         .expected = failure::unknown_option,
         .steps_before = {"$t"}},
        {.name = "single-dash-long-word", .words = {"--x"}, .expected = failure::unknown_option},
        {.name = "a-as-output", .words = {"-WA"}, .expected = failure::unknown_output_coding},
        {.name = "a-as-both", .words = {"-AA"}, .expected = failure::unknown_output_coding},
        {.name = "lower-case-u", .words = {"-uW", "-Wu"}, .expected = failure::unknown_output_coding},
    };
    for (const stop_case& c : cases) {
        const scanned_arguments result = scan(c.words);
        EXPECT_EQ(result.stopped_by, c.expected) << c.name;
        // Steps taken before the bad word stay in the result, while those after it, like -$u in
        // "after-steps", must not appear.
        EXPECT_EQ(steps_of(result), c.steps_before) << c.name;
    }
    // Names after the bad word are not looked at.
    EXPECT_EQ(output_name(scan({"a", "-xy", "b"}).settings), std::nullopt);
    // The two names already stored survive the stop at c, and the -d behind it has no effect on
    // the line ends.
    const scanned_arguments three = scan({"a", "b", "c", "-d"});
    EXPECT_EQ(input_name(three.settings), "a");
    EXPECT_EQ(output_name(three.settings), "b");
    EXPECT_EQ(three.settings.filter.line_end, line_ends::keep);
}

// Whether a third name is an error, and whether the standard output
// carries data, depend on words anywhere on the command line.
TEST(ScanArguments, ManyNamesWhereFOrInfoStandsAnywhere)
{
    struct names_case {
        const char* name;
        std::vector<std::string> words;
        std::optional<failure> stopped_by;
        std::size_t names;
        bool carries_data;
    };
    // The scan may stop early, but the shape covers the whole command line. In
    // "bad-word-then-names" no name is stored, yet a and b still count as an output file being
    // given, so standard output carries no data. With -f last, the third name has to be accepted
    // before the scan reaches the option. With --info the answer is true even for three names, and
    // without either option it is true for fewer than two.
    const names_case cases[] = {
        {"three-names", {"a", "b", "c"}, failure::too_many_names, 2, false},
        {"f-first", {"-f", "a", "b", "c"}, std::nullopt, 3, false},
        {"f-last", {"a", "b", "c", "-fx"}, std::nullopt, 3, false},
        {"info-last", {"a", "b", "c", "--info"}, std::nullopt, 3, true},
        {"info-two-names", {"--info", "a", "b"}, std::nullopt, 2, true},
        {"f-one-name", {"-f", "a"}, std::nullopt, 1, false},
        {"one-name", {"a"}, std::nullopt, 1, true},
        {"no-name", {"-u"}, std::nullopt, 0, true},
        {"two-names", {"a", "b"}, std::nullopt, 2, false},
        // The words after a bad one count for where its message goes.
        {"bad-word-then-names", {"-xy", "a", "b"}, failure::unknown_input_coding, 0, false},
        {"bad-word-then-f", {"-xy", "-f"}, failure::unknown_input_coding, 0, false},
        {"double-dash-f-is-no-f", {"--f", "a", "b", "c"}, failure::unknown_option, 0, false},
    };
    for (const names_case& c : cases) {
        const std::vector<std::string_view> views(c.words.begin(), c.words.end());
        const scanned_arguments result = scan_arguments(views);
        EXPECT_EQ(result.stopped_by, c.stopped_by) << c.name;
        EXPECT_EQ(result.settings.names.size(), c.names) << c.name;
        // This takes the shape and not the settings, whose names can be incomplete after a stop.
        EXPECT_EQ(standard_output_carries_data(result.shape), c.carries_data) << c.name;
    }
}

// Both readers skip leading white space, take the longest number they can and ignore what follows,
// so "  \t-12abc" gives -12. Text without a number gives zero rather than an error.
TEST(ReadValues, LikeAtoiAndAtofButSaturating)
{
    EXPECT_EQ(read_integer_value(""), 0);
    EXPECT_EQ(read_integer_value("  \t-12abc"), -12);
    EXPECT_EQ(read_integer_value("\v\f\r\n 5"), 5);
    // A blank between the sign and the digits ends the number before it has begun.
    EXPECT_EQ(read_integer_value("- 1"), 0);
    // One past the largest value is held at 2147483647. On the low side -2147483648 still fits
    // exactly, and one less is held there too.
    EXPECT_EQ(read_integer_value("2147483648"), 2147483647);
    EXPECT_EQ(read_integer_value("-2147483648"), int32_min);
    EXPECT_EQ(read_integer_value("-2147483649"), int32_min);
    // A hundred digits overflow 64 bits as well, so reading into a wider integer and clamping
    // afterwards would not be enough.
    EXPECT_EQ(read_integer_value(std::string(100, '9')), 2147483647);
    EXPECT_DOUBLE_EQ(read_real_value(" 0.25s"), 0.25);
    EXPECT_DOUBLE_EQ(read_real_value("\v\f1.5"), 1.5);
    EXPECT_DOUBLE_EQ(read_real_value("x"), 0.0);
    // Real values are not held at the largest finite double; 1e999 becomes infinity.
    EXPECT_TRUE(std::isinf(read_real_value("1e999")));
}

}  // namespace
}  // namespace kodrix
