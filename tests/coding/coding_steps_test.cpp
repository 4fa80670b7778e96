// The recoding that the coding options of a command line make, UTF-16 on either side included.
#include "coding/coding_steps.hpp"

#include "support/codings.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

namespace kodrix {
namespace {

using kodrix_test::coding_named;

// "-LU -UW": one step for each pair of letters.
std::vector<coding_step> steps_of(std::string_view pairs)
{
    // Each pair takes four characters, the blank after it included, so k steps by 4. In "-UL -UB"
    // k=0 gives U to L and k=4 gives U to B. The bound k + 2 < size keeps both letters inside the
    // view, and the last pair needs no blank after it.
    std::vector<coding_step> steps;
    for (std::size_t k = 0; k + 2 < pairs.size(); k += 4) {
        steps.push_back(
            {.what = coding_step::kind::pair, .from = coding_named(pairs[k + 1]), .to = coding_named(pairs[k + 2])});
    }
    return steps;
}

constexpr std::optional<byte_order> none = std::nullopt;
constexpr std::optional<byte_order> little = byte_order::little_endian;
constexpr std::optional<byte_order> big = byte_order::big_endian;

struct steps_case {
    const char* name;
    const char* steps;
    std::optional<byte_order> utf16_input;
    std::optional<byte_order> utf16_output;
    // A letter here is the 8-bit coding expected on the far side of the UTF-8 text: in "-LW"
    // UTF-16 is read as UTF-8, which the input stage then turns into W.
    char input_stage;   // '-' for none
    char output_stage;  // '-' for none
};

std::optional<coding> stage_of(char letter)
{
    // The second arm is wrapped in an optional so that both arms have one type. '-' never reaches
    // coding_named.
    return letter == '-' ? std::nullopt : std::optional<coding>(coding_named(letter));
}

TEST(CodingSteps, Utf16IsUtf8ReadOrWrittenAtTheEnds)
{
    const steps_case cases[] = {
        {"little-endian to UTF-8", "-LU", little, none, '-', '-'},
        {"UTF-8 to big-endian", "-UB", none, big, '-', '-'},
        {"one order to the other", "-LB", little, big, '-', '-'},
        {"the same order, read and written", "-LL", little, little, '-', '-'},
        {"to an 8-bit coding", "-LW", little, none, 'W', '-'},
        {"from an 8-bit coding", "-DB", none, big, '-', 'D'},
        {"a later order replaces an earlier", "-UL -UB", none, big, '-', '-'},
        {"read back, as -WU -UW is", "-UL -LU", little, little, '-', '-'},
        {"8-bit pairs stay in the table", "-WD -DL", none, little, '-', 'D'},
    };
    for (const steps_case& c : cases) {
        // No step here uses coding::found, so the last argument, the coding found, is left empty.
        const recoding r = build_recoding(steps_of(c.steps), {}, std::nullopt);
        EXPECT_EQ(r.utf16_input, c.utf16_input) << c.name;
        EXPECT_EQ(r.utf16_output, c.utf16_output) << c.name;
        EXPECT_EQ(r.input_stage, stage_of(c.input_stage)) << c.name;
        EXPECT_EQ(r.output_stage, stage_of(c.output_stage)) << c.name;
    }
}

TEST(CodingSteps, AFoundUtf16CodingIsReadAsUtf16)
{
    const std::vector<coding_step> steps = {
        {.what = coding_step::kind::pair, .from = coding::found, .to = coding::windows_1251}};
    // The found coding takes the place of coding::found in the step, so the result has the shape
    // of the "-LW" row: an order for the input, then an 8-bit input stage.
    const recoding r = build_recoding(steps, {}, coding::utf16_be);
    EXPECT_EQ(r.utf16_input, big);
    EXPECT_EQ(r.input_stage, coding::windows_1251);
    EXPECT_FALSE(r.utf16_output);
}

}  // namespace
}  // namespace kodrix
