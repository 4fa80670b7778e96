// The counts of --info: line ends, the byte order mark and how lines start, whatever the blocks.
#include "filter/text_survey.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace kodrix {
namespace {

// Checks the counts of line ends, line starts and the byte order mark against known answers. Each
// text is cut into blocks that pass in order through one survey_state, and finish_survey turns
// that state into the totals. The same totals must come out at every block size and vector level
// tried, so a pair or a mark split between two blocks has to count as if it were whole. Short
// texts pin the rules, and two long generated ones reach the vector loops.
struct survey_case {
    const char* name;
    std::string text;
    text_survey expected;  // cr_lf, lf_alone, cr_alone, tab_lines, blank_lines, byte_order_mark
};

// The bytes after a mark must not begin with a hex digit, or the \xBF escape would swallow them;
// x, tab and line feed are fine. In "lines-after-each-end" the four lines start with tab, blank,
// tab, blank, giving 2 and 2, and the last \r\n starts no further line.
const survey_case survey_cases[] = {
    {"empty", "", {}},
    {"no-line-end", "abc", {}},
    {"dos", "a\r\nb\r\n", {2, 0, 0, 0, 0, false}},
    {"unix", "a\nb\n", {0, 2, 0, 0, 0, false}},
    {"old-mac", "a\rb\r", {0, 0, 2, 0, 0, false}},
    {"cr-at-the-end", "a\r\nb\r", {1, 0, 1, 0, 0, false}},
    {"cr-cr-lf", "a\r\r\n", {1, 0, 1, 0, 0, false}},
    {"lf-cr", "a\n\rb", {0, 1, 1, 0, 0, false}},
    {"first-line-tab", "\tx\n", {0, 1, 0, 1, 0, false}},
    {"first-line-blank", " x", {0, 0, 0, 0, 1, false}},
    {"lines-after-each-end", "\ta\r\n b\n\tc\r d\r\n", {2, 1, 1, 2, 2, false}},
    {"tab-inside-a-line-is-no-start", "a\tb\n  c\n", {0, 2, 0, 0, 1, false}},
    {"empty-lines", "\n\n\r\n", {1, 2, 0, 0, 0, false}},
    {"mark", "\xEF\xBB\xBFx\n", {0, 1, 0, 0, 0, true}},
    {"mark-then-tab", "\xEF\xBB\xBF\tx\r\n", {1, 0, 0, 1, 0, true}},
    {"mark-alone", "\xEF\xBB\xBF", {0, 0, 0, 0, 0, true}},
    {"two-bytes-of-the-mark", "\xEF\xBB", {}},
    {"mark-cut-by-a-line-end", "\xEF\xBB\n\t", {0, 1, 0, 1, 0, false}},
    {"mark-later-is-no-mark", "x\xEF\xBB\xBF", {}},
    {"mark-then-blank-line", "\xEF\xBB\xBF\n ", {0, 1, 0, 0, 1, true}},
};

// EXPECT rather than ASSERT, so one run shows every count that differs. A field added to
// text_survey goes unchecked until it is compared here.
void expect_counts(const text_survey& got, const text_survey& expected, const std::string& where)
{
    EXPECT_EQ(got.cr_lf, expected.cr_lf) << where;
    EXPECT_EQ(got.lf_alone, expected.lf_alone) << where;
    EXPECT_EQ(got.cr_alone, expected.cr_alone) << where;
    EXPECT_EQ(got.tab_lines, expected.tab_lines) << where;
    EXPECT_EQ(got.blank_lines, expected.blank_lines) << where;
    EXPECT_EQ(got.byte_order_mark, expected.byte_order_mark) << where;
}

// The block size must not be 0, or the loop would never advance. An empty text skips the loop, so
// finish_survey sees a fresh state.
text_survey survey_in_blocks(const std::string& text, std::size_t block_size, vector_level level)
{
    survey_state state;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t at = 0; at < text.size(); at += block_size) {
        // The last block is cut to what is left: 5 bytes in blocks of 3 go as 3 and 2.
        survey_block(state, {bytes + at, std::min(block_size, text.size() - at)}, level);
    }
    return finish_survey(state);
}

// Size 1 splits every pair and the mark; 17 leaves one byte over after sixteen.
constexpr std::size_t block_sizes[] = {1, 2, 3, 7, 16, 17, 4096};

TEST(TextSurvey, CountsInBlocksOfEverySizeAtEveryLevel)
{
    for (const survey_case& c : survey_cases) {
        for (vector_level level : host_vector_levels()) {
            for (std::size_t size : block_sizes) {
                expect_counts(survey_in_blocks(c.text, size, level), c.expected,
                              std::string(c.name) + " in blocks of " + std::to_string(size) + " at " +
                                  std::string(name_of(level)));
            }
        }
    }
}

// Long lines of every kind, where the vector loop meets each pair at each
// offset of its sixteen bytes and across its edges.
TEST(TextSurvey, LongTextAgreesWithItsPiecesAtEveryLevel)
{
    std::string text;
    text_survey expected;
    const char* const pieces[] = {"\r\n", "\n", "\r", "\n\t", "\r\n ", "\r\t", "x\t", " "};
    for (int i = 0; i < 3000; ++i) {
        // At least one letter comes before each piece, so a "\r" never joins the "\n" of a later
        // piece, and "x\t" and " " never start a line.
        text += std::string(static_cast<std::size_t>(i % 37) + 1, 'a');
        text += pieces[i % 8];
    }
    const text_survey whole = survey_in_blocks(text, text.size(), vector_level::portable);
    // Each piece after a run of letters, 375 times each.
    expected.cr_lf = 375 * 2;
    expected.lf_alone = 375 * 2;
    expected.cr_alone = 375 * 2;
    // From "\n\t" and "\r\t"; the tab in "x\t" is inside a line.
    expected.tab_lines = 375 * 2;
    expected.blank_lines = 375;
    expect_counts(whole, expected, "whole, portable");
    for (vector_level level : host_vector_levels()) {
        for (std::size_t size : block_sizes) {
            expect_counts(survey_in_blocks(text, size, level), whole,
                          std::to_string(size) + " at " + std::string(name_of(level)));
        }
    }
}

// Runs of one counted byte or pair, longer than the vector loops count in
// their lanes before they add them up (255 rounds of 16, 32 or 64 bytes).
TEST(TextSurvey, LongRunsOfOneCountedByteAtEveryLevel)
{
    // More than 255 rounds of 64 bytes, which is 16320, even for one-byte units.
    constexpr std::size_t run = 20000;
    struct run_case {
        const char* name;
        std::string unit;
        text_survey each;  // the counts of one unit after another
    };
    const run_case cases[] = {
        {"line feeds", "\n", {0, 1, 0, 0, 0, false}},   {"carriage returns", "\r", {0, 0, 1, 0, 0, false}},
        {"cr lf", "\r\n", {1, 0, 0, 0, 0, false}},      {"tab lines", "\n\t", {0, 1, 0, 1, 0, false}},
        {"blank lines", "\r ", {0, 0, 1, 0, 1, false}},
    };
    for (const run_case& c : cases) {
        // The leading letter shifts the two-byte units to odd offsets, so one pair lies on bytes
        // 15 and 16, across a sixteen-byte edge.
        std::string text = "x";
        for (std::size_t i = 0; i < run; ++i) {
            text += c.unit;
        }
        const text_survey expected{c.each.cr_lf * run,     c.each.lf_alone * run,    c.each.cr_alone * run,
                                   c.each.tab_lines * run, c.each.blank_lines * run, false};
        for (vector_level level : host_vector_levels()) {
            // The text goes in as one block, since smaller blocks would cut the long run short.
            expect_counts(survey_in_blocks(text, text.size(), level), expected,
                          std::string(c.name) + " at " + std::string(name_of(level)));
        }
    }
}

}  // namespace
}  // namespace kodrix
