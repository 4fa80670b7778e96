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

// What the run does instead of a conversion: the first of them asked for.
enum class request {
    russian_help,  // -h, -?
    usage,         // --help
    version,       // --version
    info,          // --info: what each file is, converting nothing
};

struct run_settings {
    // Every name word in order. Without -f and --info: the input, then the
    // output; none means the standard input and output.
    std::vector<std::string> names;
    std::optional<request> first_request;
    bool in_place = false;        // -f: every name is converted into itself
    bool recursive = false;       // -r: with -f or --info, a directory stands for every file below it
    bool keep_times = false;      // -k: the output gets the input's access and modification times
    bool verbose = false;         // -v: a line about each file converted
    bool transliterate = false;   // --translit: look-alikes for characters the output coding lacks
    bool convert_binary = false;  // --binary: in place, a file of binary data is converted too
    // --keep-declarations: what a file declares of its coding stays as it was
    bool keep_declarations = false;
    filter_settings filter;  // tab_width is read only while filter.indent is not keep
    double wait_seconds = 10.0;
    std::vector<coding_step> coding_steps;
};

// What the whole command line holds, looked at before the scan proper:
// whether a third name is an error, and where messages go, depend on it.
struct command_line_shape {
    bool in_place = false;  // an -f word anywhere
    bool info = false;      // an --info word anywhere
    std::size_t name_words = 0;
};

command_line_shape shape_of(std::span<const std::string_view> words);

// Whether the standard output carries the run's data (the converted text or
// --info's lines), so that no message may go there.
bool standard_output_carries_data(const command_line_shape& shape);

struct scanned_arguments {
    run_settings settings;
    command_line_shape shape;
    // The failure of the word that stopped the scan; the words after it were
    // not looked at, the steps before it stand in `settings`.
    std::optional<failure> stopped_by;
};

// atoi's reading (leading white space, a sign, digits up to the first other
// character, 0 when there is no number), saturating at the int32 range.
std::int32_t read_integer_value(std::string_view text);

// atof's reading: the longest prefix that is a floating-point number, else 0.
double read_real_value(std::string_view text);

// The input name and the output name of a run that converts one stream.
std::optional<std::string> input_name(const run_settings& settings);
std::optional<std::string> output_name(const run_settings& settings);

// One pass over the words after the program's name. Name words are kept in
// order. Option words set their fields, a later option overriding an earlier
// one. The coding options become steps in command-line order. An -XY word
// with an unknown letter stops the scan there, as does a word that begins
// with "--" and is no long option ("--" alone is ignored), and a third name
// where no -f or --info stands anywhere on the command line.
scanned_arguments scan_arguments(std::span<const std::string_view> words);

}  // namespace kodrix
