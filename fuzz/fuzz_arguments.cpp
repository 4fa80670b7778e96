// The argument scan for random argument vectors (words separated by NUL),
// then the coding steps it recorded and the resolution of the names.
#include "coding/coding_steps.hpp"
#include "fuzz_support.hpp"
#include "main/arguments.hpp"
#include "names/file_names.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

// The failures an argument scan may stop with; a scan stopped by anything else fails the first
// check on its result.
bool is_scan_failure(kodrix::failure what)
{
    return what == kodrix::failure::unknown_input_coding || what == kodrix::failure::unknown_output_coding ||
           what == kodrix::failure::too_many_names || what == kodrix::failure::unknown_option;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> words;
    std::string word;
    // NUL ends a word, so "a\0b" gives "a" and "b", and empty input gives one empty word. Once 64
    // words are split off the rest of the input is dropped, and the push after the loop adds one
    // more word.
    for (std::size_t i = 0; i < size && words.size() < 64; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    words.push_back(word);
    // The views point into the strings of words, so words must not change from here on.
    const std::vector<std::string_view> views(words.begin(), words.end());

    kodrix::scanned_arguments scanned = kodrix::scan_arguments(views);
    kodrix::run_settings& settings = scanned.settings;
    FUZZ_CHECK(!scanned.stopped_by || is_scan_failure(*scanned.stopped_by));
    if (scanned.stopped_by == kodrix::failure::too_many_names) {
        FUZZ_CHECK(settings.names.size() == 2 && !scanned.shape.in_place && !scanned.shape.info);
    }
    // A stopped scan may have counted a name word that it did not store; only a scan that ran to
    // its end must have both counts equal.
    FUZZ_CHECK(settings.names.size() <= scanned.shape.name_words);
    if (!scanned.stopped_by) {
        FUZZ_CHECK(settings.names.size() == scanned.shape.name_words);
    }
    FUZZ_CHECK(settings.coding_steps.size() <= words.size());

    // Each table file's bytes are its name here, as the run would hand them over.
    std::vector<std::vector<unsigned char>> table_files;
    // One entry per step that is not a pair, in the order of the steps.
    for (const kodrix::coding_step& step : settings.coding_steps) {
        if (step.what == kodrix::coding_step::kind::pair) {
            FUZZ_CHECK(kodrix::row_of(step.to).kind != kodrix::coding_kind::found);
        } else {
            table_files.emplace_back(step.table_file_name.begin(), step.table_file_name.end());
        }
    }
    // Each 8-bit coding takes its turn as the found one, and byte 0 must stay 0 whatever the steps
    // and table bytes are.
    for (kodrix::coding found : kodrix::eight_bit_codings) {
        const kodrix::recoding r = kodrix::build_recoding(settings.coding_steps, table_files, found);
        FUZZ_CHECK(r.table[0] == 0);
    }
    FUZZ_CHECK(kodrix::build_recoding(settings.coding_steps, table_files, std::nullopt).table[0] == 0);
    FUZZ_CHECK(static_cast<int>(settings.filter.line_end) >= 0 && static_cast<int>(settings.filter.line_end) <= 2);
    FUZZ_CHECK(static_cast<int>(settings.filter.indent) >= 0 && static_cast<int>(settings.filter.indent) <= 2);

    std::optional<std::string> input = kodrix::input_name(settings);
    std::optional<std::string> output = kodrix::output_name(settings);
    // The resolved names are dropped: this call only has to get through random names without
    // failing.
    if (input && output) {
        (void)kodrix::resolve_file_names(*input, *output, kodrix::name_rules{});
    }
    return 0;
}
