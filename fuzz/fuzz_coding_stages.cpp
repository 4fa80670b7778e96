// The UTF-8 stages for random bytes, stages, tables and read sizes: a read
// anywhere gives what a whole read gives, and the ways there and back
// return the text.
#include "coding/coding_stages.hpp"
#include "filter/filter_stream.hpp"
#include "fuzz_support.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace {

using kodrix::coding;
using kodrix::filter_settings;
using kodrix::recoding;
using kodrix::vector_level;

constexpr std::size_t eight_bit_count = kodrix::eight_bit_codings.size();

// None for 0, else an 8-bit coding of the registry.
std::optional<coding> stage_of(unsigned pick)
{
    const std::size_t index = pick % (eight_bit_count + 1);
    return index == 0 ? std::nullopt : std::optional<coding>(kodrix::eight_bit_codings[index - 1]);
}

std::string through(const recoding& r, const std::string& text)
{
    return kodrix::recode_text(kodrix::plan_stages(r), text);
}

recoding stages(std::optional<coding> input, std::optional<coding> output)
{
    recoding r;
    r.input_stage = input;
    r.output_stage = output;
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 6) {
        return 0;
    }
    recoding r = stages(stage_of(data[0]), stage_of(data[0] / (eight_bit_count + 1)));
    if (data[1] % 2 == 1) {
        kodrix::apply_coding_pair(kodrix::eight_bit_codings[data[1] / 2 % eight_bit_count],
                                  kodrix::eight_bit_codings[data[1] / 2 / eight_bit_count % eight_bit_count], r.table);
    }
    filter_settings settings;
    settings.line_end = static_cast<kodrix::line_ends>(data[2] % 3);
    settings.indent = static_cast<kodrix::indentation>(data[3] % 3);
    settings.tab_width = data[3] / 3 % 9;
    const std::uint64_t sizes = 0xD1B54A32D192ED03ull ^ (std::uint64_t{data[4]} << 8 | data[5]);
    const std::string input(reinterpret_cast<const char*>(data) + 6, size - 6);

    // The stages, then line ends and indentation on the whole text at once.
    const std::string staged = through(r, input);
    const std::string expected = kodrix_fuzz::filtered(staged, recoding{}, settings, 0, 0, vector_level::portable);
    for (vector_level level : kodrix::host_vector_levels()) {
        FUZZ_CHECK(kodrix_fuzz::filtered(input, r, settings, 0, 0, level) == expected);
        FUZZ_CHECK(kodrix_fuzz::filtered(input, r, settings, 1, 0, level) == expected);
        FUZZ_CHECK(kodrix_fuzz::filtered(input, r, settings, 0, sizes, level) == expected);
    }

    for (coding c : kodrix::eight_bit_codings) {
        // UTF-8 read into a coding and written back is the text, but for a
        // byte order mark at the start, which the way in drops.
        const bool marked = input.rfind("\xEF\xBB\xBF", 0) == 0;
        if (!marked) {
            FUZZ_CHECK(through(stages(c, c), input) == input);
        }
        // Bytes written as UTF-8 and read back are the bytes, but where two
        // bytes are one character and the alphabet's byte comes back.
        std::string bytes = input;
        for (char& b : bytes) {
            const char32_t character = (*kodrix::characters_of(c))[static_cast<unsigned char>(b)];
            b = static_cast<char>(kodrix::byte_of(c, character));
        }
        FUZZ_CHECK(through(stages(c, std::nullopt), through(stages(std::nullopt, c), input)) == bytes);
    }
    return 0;
}
