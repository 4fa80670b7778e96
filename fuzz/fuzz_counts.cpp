// What is counted while a text goes by, for random bytes and read sizes: the
// --info counts and the input stage's tally come out the same at every
// vector level and for any cut into blocks.
#include "coding/coding_stages.hpp"
#include "filter/text_survey.hpp"
#include "fuzz_support.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

using kodrix::vector_level;

// The block sizes of one read pattern: each from 1 to 64, from the bits of `sizes`.
std::size_t next_size(std::uint64_t& sizes)
{
    // The low six bits give 0 to 63, so adding one keeps a block from being empty and the callers'
    // loops moving.
    const std::size_t size = (sizes & 63) + 1;
    // Rotating rather than shifting means the bits never run out: a nonzero pattern stays nonzero
    // and repeats after 32 sizes.
    sizes = sizes >> 6 | sizes << 58;
    return size;
}

// A `sizes` of 0 gives the text in one block. The state lives across blocks, so a CR ending one
// block and an LF opening the next must still count as one pair.
kodrix::text_survey survey(const std::string& text, std::uint64_t sizes, vector_level level)
{
    kodrix::survey_state state;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t size = sizes == 0 ? text.size() : std::min(next_size(sizes), text.size() - at);
        kodrix::survey_block(state, {bytes + at, size}, level);
        at += size;
    }
    return kodrix::finish_survey(state);
}

bool same(const kodrix::text_survey& a, const kodrix::text_survey& b)
{
    return a.cr_lf == b.cr_lf && a.lf_alone == b.lf_alone && a.cr_alone == b.cr_alone && a.tab_lines == b.tab_lines &&
           a.blank_lines == b.blank_lines && a.byte_order_mark == b.byte_order_mark;
}

// The loop runs at least once, so an empty text still gets one call, of size 0 and marked as the
// end.
kodrix::stage_tally tally(const kodrix::stage_plan& plan, const std::string& text, std::uint64_t sizes,
                          vector_level level)
{
    kodrix::stage_state state;
    // Room for the whole text at once; each block writes over the last one's output, as only the
    // tally is compared.
    std::string out(kodrix::stage_output_capacity(text.size()), '\0');
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t at = 0;
    do {
        const std::size_t size = sizes == 0 ? text.size() : std::min(next_size(sizes), text.size() - at);
        kodrix::run_stages(plan, state, bytes + at, size, at + size == text.size(),
                           reinterpret_cast<unsigned char*>(out.data()), level);
        at += size;
    } while (at < text.size());
    return state.tally;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3) {
        return 0;
    }
    // Only the low 16 bits vary, so the pattern is never 0, which would mean one block. Bytes 0x7C
    // and 0x15 clear those bits, and the sizes begin 1, 1, 33.
    const std::uint64_t sizes = 0x9E3779B97F4A7C15ull ^ (std::uint64_t{data[0]} << 8 | data[1]);
    const kodrix::coding coding = kodrix::eight_bit_codings[data[2] % kodrix::eight_bit_codings.size()];
    const std::string text(reinterpret_cast<const char*>(data) + 3, size - 3);

    const kodrix::text_survey whole = survey(text, 0, vector_level::portable);
    const auto crs = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\r'));
    const auto lfs = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
    // A plain count checks the reference itself, as agreement between levels would not show a
    // shared mistake. For "a\r\n\r", one pair and one lone CR make 1 LF and 2 CRs.
    FUZZ_CHECK(whole.cr_lf + whole.lf_alone == lfs);
    FUZZ_CHECK(whole.cr_lf + whole.cr_alone == crs);

    kodrix::recoding r;
    r.input_stage = coding;
    const kodrix::stage_plan plan = kodrix::plan_stages(r);
    const kodrix::stage_tally expected = tally(plan, text, 0, vector_level::portable);
    for (vector_level level : kodrix::host_vector_levels()) {
        FUZZ_CHECK(same(survey(text, 0, level), whole));
        FUZZ_CHECK(same(survey(text, sizes, level), whole));
        // Pattern 0 tests the level alone, the other one adds the cuts.
        for (std::uint64_t pattern : {std::uint64_t{0}, sizes}) {
            const kodrix::stage_tally got = tally(plan, text, pattern, level);
            FUZZ_CHECK(got.characters == expected.characters && got.invalid_bytes == expected.invalid_bytes &&
                       got.first_line == expected.first_line && got.first_column == expected.first_column);
        }
    }
    return 0;
}
