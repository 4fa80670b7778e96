// The argument scan: it records what the words say and does nothing else.
#include "main/arguments.hpp"

#include "coding/codings.hpp"

#include <cstdlib>
#include <limits>

namespace kodrix {

namespace {

bool is_c_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::int32_t read_integer_value(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && is_c_space(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    constexpr std::int64_t high = std::numeric_limits<std::int32_t>::max();
    constexpr std::int64_t low = std::numeric_limits<std::int32_t>::min();
    std::int64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > high + 1) {
            magnitude = high + 1;  // beyond either bound; stays there
        }
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    return static_cast<std::int32_t>(value > high ? high : (value < low ? low : value));
}

double read_real_value(std::string_view text)
{
    const std::string copy(text);  // strtod needs the terminating zero
    return std::strtod(copy.c_str(), nullptr);
}

namespace {

// A third name stops the scan: it is most often a '*' the shell expanded, and
// taking two of its names would overwrite the second with the first.
std::optional<failure> take_name(std::string_view word, run_settings& settings)
{
    if (!settings.input_name) {
        settings.input_name = std::string(word);
    } else if (!settings.output_name) {
        settings.output_name = std::string(word);
    } else {
        return failure::too_many_names;
    }
    return std::nullopt;
}

// Any coding of the registry stands on the input side of -XY; on the output
// side, any but the one found from the text.
std::optional<failure> check_letters(char from, char to)
{
    if (!coding_for_letter(from)) {
        return failure::unknown_input_coding;
    }
    const std::optional<coding> output = coding_for_letter(to);
    if (!output || row_of(*output).kind == coding_kind::found) {
        return failure::unknown_output_coding;
    }
    return std::nullopt;
}

void request_text(run_settings& settings, text_request text)
{
    if (!settings.text) {
        settings.text = text;
    }
}

std::optional<failure> take_long_option(std::string_view word, run_settings& settings)
{
    if (word == "--") {
        return std::nullopt;  // ignored, as it always was; it ends no option list
    }
    if (word == "--help") {
        request_text(settings, text_request::usage);
    } else if (word == "--version") {
        request_text(settings, text_request::version);
    } else {
        return failure::unknown_option;
    }
    return std::nullopt;
}

void set_indentation(run_settings& settings, indentation indent, std::string_view value)
{
    settings.filter.indent = indent;
    settings.filter.tab_width = read_integer_value(value);
}

// An option word: '-', the option letter, then its value (possibly empty).
// Returns the failure of a word that stops the scan.
std::optional<failure> take_option(std::string_view word, run_settings& settings)
{
    if (word.size() < 2) {
        return std::nullopt;  // "-" alone
    }
    const char letter = word[1];
    const std::string_view value = word.substr(2);
    switch (letter) {
    case '-':
        return take_long_option(word, settings);
    case 'h':
    case '?':
        request_text(settings, text_request::russian_help);
        break;
    case 'f':
        settings.in_place = true;
        break;
    case 'k':
        settings.keep_times = true;
        break;
    case 'd':
        settings.filter.line_end = line_ends::dos_style;
        break;
    case 'u':
        settings.filter.line_end = line_ends::unix_style;
        break;
    case 't':
        set_indentation(settings, indentation::blanks_to_tabs, value);
        break;
    case 'b':
        set_indentation(settings, indentation::tabs_to_blanks, value);
        break;
    case 'w':
        settings.wait_seconds = read_real_value(value);
        break;
    case '$':
        settings.coding_steps.push_back({.what = coding_step::kind::table_file, .table_file_name = std::string(value)});
        break;
    default:
        if (value.empty()) {
            break;  // "-X" alone is ignored
        }
        // Characters after Y are ignored.
        if (const std::optional<failure> bad = check_letters(letter, value[0])) {
            return bad;
        }
        settings.coding_steps.push_back(
            {.what = coding_step::kind::pair, .from = *coding_for_letter(letter), .to = *coding_for_letter(value[0])});
        break;
    }
    return std::nullopt;
}

}  // namespace

scanned_arguments scan_arguments(std::span<const std::string_view> words)
{
    scanned_arguments scanned;
    for (std::string_view word : words) {
        const bool name = word.empty() || word[0] != '-';
        scanned.stopped_by = name ? take_name(word, scanned.settings) : take_option(word, scanned.settings);
        if (scanned.stopped_by) {
            break;
        }
    }
    return scanned;
}

}  // namespace kodrix
