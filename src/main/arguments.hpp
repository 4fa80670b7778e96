#pragma once

#include "recode/translation_table.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kodrix {

struct run_settings {
    std::optional<std::string> input_name;   // absent: the standard input
    std::optional<std::string> output_name;  // absent: the standard output
    bool help_requested = false;
    bool in_place = false;
    int eol_mode = 0;          // 0 keep, 1 Unix, 2 DOS
    int tab_mode = 0;          // 0 none, 1 blanks to tabs, 2 tabs to blanks
    std::int32_t tab_width = 0;  // read only while tab_mode is not 0
    double wait_seconds = 10.0;
};

// atoi's reading (leading white space, a sign, digits up to the first other
// character, 0 when there is no number), saturating at the int32 range.
std::int32_t read_integer_value(std::string_view text);

// atof's reading: the longest prefix that is a floating-point number, else 0.
double read_real_value(std::string_view text);

// One pass over the words after the program's name. Name words fill the input
// name, then the output name; later ones are ignored. Option words set their
// fields, a later option overriding an earlier one. The coding options change
// `table` at the moment they are met, in command-line order, and a bad coding
// word ends the run there.
void scan_arguments(std::span<const std::string_view> words, run_settings& settings, byte_table& table);

}  // namespace kodrix
