// File-name resolution for random names: separators, ':', '.', '*', bytes of
// 0x80 and up, long components; single-byte and CP932 rules, either separator.
#include "fuzz_support.hpp"
#include "names/file_names.hpp"

#include <cstdint>
#include <optional>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    kodrix::name_rules rules;
    rules.separator = (data[0] & 2) != 0 ? '\\' : '/';
    if ((data[0] & 1) != 0) {
        rules.lead_bytes = kodrix::lead_bytes_of_code_set("CP932");
    }
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t cut = rest.find('\0');
    const std::string input = rest.substr(0, cut);
    const std::string output = cut == std::string::npos ? std::string() : rest.substr(cut + 1);

    for (const std::string* name : {&input, &output}) {
        // Splitting loses no byte and cuts nothing.
        const kodrix::name_parts parts = kodrix::split_path(*name, rules);
        FUZZ_CHECK(parts.drive + parts.directory + parts.base_name + parts.extension == *name);
        (void)kodrix::join_path(parts, rules);
    }
    const std::optional<kodrix::resolved_parts> parts = kodrix::resolve_name_parts(input, output, rules);
    std::string in = input;
    std::string out = output;
    const kodrix::name_resolution outcome = kodrix::resolve_file_names(in, out, rules);
    const auto has_star = [](const std::string& name) { return name.find('*') != std::string::npos; };
    if (parts) {
        FUZZ_CHECK(outcome == kodrix::name_resolution::resolved);
        // A name with a '*' is rebuilt; one without is used as written.
        FUZZ_CHECK(in == (has_star(input) ? kodrix::join_path(parts->input, rules) : input));
        FUZZ_CHECK(out == (has_star(output) ? kodrix::join_path(parts->output, rules) : output));
    } else {
        FUZZ_CHECK(outcome == kodrix::name_resolution::wildcard_in_both_names);
        FUZZ_CHECK(has_star(input) && has_star(output));
        FUZZ_CHECK(in == input && out == output);
    }
    return 0;
}
