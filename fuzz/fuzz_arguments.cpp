// The argument scan for random argument vectors (words separated by NUL),
// then the coding steps it recorded and the resolution of the names.
#include "fuzz_support.hpp"
#include "main/arguments.hpp"
#include "names/file_names.hpp"
#include "coding/translation_table.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace {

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
    for (std::size_t i = 0; i < size && words.size() < 64; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    words.push_back(word);
    const std::vector<std::string_view> views(words.begin(), words.end());

    kodrix::scanned_arguments scanned = kodrix::scan_arguments(views);
    kodrix::run_settings& settings = scanned.settings;
    FUZZ_CHECK(!scanned.stopped_by || is_scan_failure(*scanned.stopped_by));
    if (scanned.stopped_by == kodrix::failure::too_many_names) {
        FUZZ_CHECK(settings.input_name && settings.output_name);
    }
    FUZZ_CHECK(settings.coding_steps.size() <= words.size());

    kodrix::byte_table table = kodrix::identity_table;
    for (const kodrix::coding_step& step : settings.coding_steps) {
        if (step.what == kodrix::coding_step::kind::pair) {
            const bool stage = step.from == 'U' || step.from == 'A' || step.to == 'U';
            FUZZ_CHECK(stage || kodrix::apply_coding_pair(step.from, step.to, table) == kodrix::coding_outcome::applied);
            FUZZ_CHECK(step.to != 'A');
        } else {
            // A table file's bytes, as the run would hand them over.
            const std::string& bytes = step.table_file_name;
            kodrix::apply_table_file({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()}, table);
        }
    }
    FUZZ_CHECK(table[0] == 0);
    FUZZ_CHECK(static_cast<int>(settings.filter.line_end) >= 0 && static_cast<int>(settings.filter.line_end) <= 2);
    FUZZ_CHECK(static_cast<int>(settings.filter.indent) >= 0 && static_cast<int>(settings.filter.indent) <= 2);

    if (settings.input_name && settings.output_name) {
        (void)kodrix::resolve_file_names(*settings.input_name, *settings.output_name, kodrix::name_rules{});
    }
    return 0;
}
