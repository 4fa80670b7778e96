#include "main/arguments.hpp"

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

void take_name(std::string_view word, run_settings& settings)
{
    if (!settings.input_name) {
        settings.input_name = std::string(word);
    } else if (!settings.output_name) {
        settings.output_name = std::string(word);
    }
}

// An option word: '-', the option letter, then its value (possibly empty).
void take_option(std::string_view word, run_settings& settings, byte_table& table)
{
    if (word.size() < 2) {
        return;  // "-" alone
    }
    const char letter = word[1];
    const std::string_view value = word.substr(2);
    switch (letter) {
    case 'h':
    case '?':
        settings.help_requested = true;
        break;
    case 'f':
        settings.in_place = true;
        break;
    case 'd':
        settings.eol_mode = 2;
        break;
    case 'u':
        settings.eol_mode = 1;
        break;
    case 't':
        settings.tab_mode = 1;
        settings.tab_width = read_integer_value(value);
        break;
    case 'b':
        settings.tab_mode = 2;
        settings.tab_width = read_integer_value(value);
        break;
    case 'w':
        settings.wait_seconds = read_real_value(value);
        break;
    case '$':
        load_table_file(std::string(value), table);
        break;
    default:
        if (!value.empty()) {
            apply_coding_pair(letter, value[0], table);  // characters after Y are ignored
        }
        break;  // "-X" alone is ignored
    }
}

}  // namespace

void scan_arguments(std::span<const std::string_view> words, run_settings& settings, byte_table& table)
{
    for (std::string_view word : words) {
        if (!word.empty() && word[0] == '-') {
            take_option(word, settings, table);
        } else {
            take_name(word, settings);
        }
    }
}

}  // namespace kodrix
