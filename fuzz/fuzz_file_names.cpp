// File-name resolution for random names: separators, ':', '.', '*', bytes of
// 0x80 and up, long components; single-byte and CP932 rules, either separator.
#include "fuzz_support.hpp"
#include "names/file_names.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace {

void check_component_lengths(const kodrix::name_parts& parts)
{
    // One substitution puts at most 255 bytes in the place of one '*' in a
    // component of at most 255 bytes.
    constexpr std::size_t longest = 254 + 255;
    FUZZ_CHECK(parts.drive.size() <= 2);
    FUZZ_CHECK(parts.directory.size() <= longest);
    FUZZ_CHECK(parts.base_name.size() <= longest);
    FUZZ_CHECK(parts.extension.size() <= longest);
}

}  // namespace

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
        const kodrix::name_parts parts = kodrix::split_path(*name, rules);
        FUZZ_CHECK(parts.directory.size() <= kodrix::component_limit);
        FUZZ_CHECK(parts.base_name.size() <= kodrix::component_limit);
        FUZZ_CHECK(parts.extension.size() <= kodrix::component_limit);
        (void)kodrix::join_path(parts, rules);
    }
    const std::optional<kodrix::resolved_parts> parts = kodrix::resolve_name_parts(input, output, rules);
    std::string in = input;
    std::string out = output;
    const kodrix::name_resolution outcome = kodrix::resolve_file_names(in, out, rules);
    if (parts) {
        check_component_lengths(parts->input);
        check_component_lengths(parts->output);
        FUZZ_CHECK(outcome == kodrix::name_resolution::resolved);
        FUZZ_CHECK(in == kodrix::join_path(parts->input, rules));
        FUZZ_CHECK(out == kodrix::join_path(parts->output, rules));
    } else {
        FUZZ_CHECK(outcome == kodrix::name_resolution::wildcard_in_both_names);
        FUZZ_CHECK(input.find('*') != std::string::npos && output.find('*') != std::string::npos);
        FUZZ_CHECK(in == input && out == output);
    }
    return 0;
}
