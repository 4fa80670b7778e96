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

bool is_name_word(std::string_view word)
{
    return word.empty() || word[0] != '-';
}

// Without -f or --info a third name stops the scan: it is most often a '*'
// the shell expanded, and taking two of its names would overwrite the second
// with the first.
std::optional<failure> take_name(std::string_view word, const command_line_shape& shape, run_settings& settings)
{
    if (!shape.in_place && !shape.info && settings.names.size() == 2) {
        return failure::too_many_names;
    }
    settings.names.emplace_back(word);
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

void ask(run_settings& settings, request what)
{
    if (!settings.first_request) {
        settings.first_request = what;
    }
}

std::optional<failure> take_long_option(std::string_view word, run_settings& settings)
{
    if (word == "--") {
        return std::nullopt;  // ignored, as it always was; it ends no option list
    }
    if (word == "--help") {
        ask(settings, request::usage);
    } else if (word == "--version") {
        ask(settings, request::version);
    } else if (word == "--info") {
        ask(settings, request::info);
    } else if (word == "--translit") {
        settings.transliterate = true;
    } else if (word == "--binary") {
        settings.convert_binary = true;
    } else if (word == "--keep-declarations") {
        settings.keep_declarations = true;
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
        ask(settings, request::russian_help);
        break;
    case 'f':
        settings.in_place = true;
        break;
    case 'k':
        settings.keep_times = true;
        break;
    case 'r':
        settings.recursive = true;
        break;
    case 'v':
        settings.verbose = true;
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

command_line_shape shape_of(std::span<const std::string_view> words)
{
    command_line_shape shape;
    for (std::string_view word : words) {
        if (is_name_word(word)) {
            ++shape.name_words;
        } else if (word == "--info") {
            shape.info = true;
        } else if (word.size() >= 2 && word[1] == 'f') {
            shape.in_place = true;
        }
    }
    return shape;
}

bool standard_output_carries_data(const command_line_shape& shape)
{
    return shape.info || (shape.name_words < 2 && !shape.in_place);
}

std::optional<std::string> input_name(const run_settings& settings)
{
    return settings.names.empty() ? std::nullopt : std::optional<std::string>(settings.names[0]);
}

std::optional<std::string> output_name(const run_settings& settings)
{
    return settings.names.size() < 2 ? std::nullopt : std::optional<std::string>(settings.names[1]);
}

scanned_arguments scan_arguments(std::span<const std::string_view> words)
{
    scanned_arguments scanned;
    scanned.shape = shape_of(words);
    for (std::string_view word : words) {
        scanned.stopped_by =
            is_name_word(word) ? take_name(word, scanned.shape, scanned.settings) : take_option(word, scanned.settings);
        if (scanned.stopped_by) {
            break;
        }
    }
    return scanned;
}

}  // namespace kodrix
