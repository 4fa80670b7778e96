// The argument scan: it records what the words say and does nothing else.
#pragma once

#include "coding/coding_steps.hpp"
#include "filter/filter_settings.hpp"
#include "main/failures.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kodrix {

// A text that ends the run instead of a conversion.
enum class text_request {
    russian_help,  // -h, -?
    usage,         // --help
    version,       // --version
};

struct run_settings {
    std::optional<std::string> input_name;   // absent: the standard input
    std::optional<std::string> output_name;  // absent: the standard output
    std::optional<text_request> text;        // the first of -h, -?, --help and --version
    bool in_place = false;
    bool keep_times = false;  // -k: the output gets the input's access and modification times
    filter_settings filter;   // tab_width is read only while filter.indent is not keep
    double wait_seconds = 10.0;
    std::vector<coding_step> coding_steps;
};

struct scanned_arguments {
    run_settings settings;
    // The failure of the word that stopped the scan; the words after it were
    // not looked at, the steps before it stand in `settings`.
    std::optional<failure> stopped_by;
};

// atoi's reading (leading white space, a sign, digits up to the first other
// character, 0 when there is no number), saturating at the int32 range.
std::int32_t read_integer_value(std::string_view text);

// atof's reading: the longest prefix that is a floating-point number, else 0.
double read_real_value(std::string_view text);

// One pass over the words after the program's name. Name words fill the input
// name, then the output name. Option words set their fields, a later option
// overriding an earlier one. The coding options become steps in command-line
// order. An -XY word with an unknown letter, or a third name, stops the scan
// there, as does a word that begins with "--" and is no long option ("--"
// alone is ignored).
scanned_arguments scan_arguments(std::span<const std::string_view> words);

}  // namespace kodrix
