// File names split into drive, directory, base name and extension, and `*` filled.
#include "names/file_names.hpp"

#include <cctype>

namespace kodrix {

namespace {

// Both ends belong to the range: {0x81, 0x9F} covers 31 byte values.
struct byte_range {
    unsigned char first;
    unsigned char last;
};

struct double_byte_code_set {
    std::string_view names[5];  // normalised: upper case, without '-' and '_'
    byte_range lead_ranges[2];  // an empty range has first > last
};

// Lead-byte ranges from the code pages' definitions.
constexpr double_byte_code_set double_byte_code_sets[] = {
    {{"SHIFTJIS", "SJIS", "CP932", "WINDOWS31J", "MSKANJI"}, {{0x81, 0x9F}, {0xE0, 0xFC}}},
    {{"GBK", "CP936", "WINDOWS936", "", ""}, {{0x81, 0xFE}, {1, 0}}},
    {{"EUCKR", "", "", "", ""}, {{0xA1, 0xFE}, {1, 0}}},
    {{"UHC", "CP949", "WINDOWS949", "", ""}, {{0x81, 0xFE}, {1, 0}}},
    {{"BIG5", "CP950", "WINDOWS950", "BIG5HKSCS", ""}, {{0x81, 0xFE}, {1, 0}}},
};

// Brings a name to the spelling used in the table: "Shift_JIS" becomes "SHIFTJIS". The cast
// matters because toupper is undefined for negative values other than EOF.
std::string normalised_code_set_name(std::string_view name)
{
    std::string result;
    for (char c : name) {
        if (c != '-' && c != '_') {
            result += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    return result;
}

// Both slashes count when a name is read, whatever `rules.separator` says; that one is used only
// for writing.
bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

// Plain char may be signed, and without the cast a byte such as 0x81 could become a negative
// index.
bool is_lead(const name_rules& rules, char c)
{
    return rules.lead_bytes[static_cast<unsigned char>(c)];
}

// Length of the character starting at `position`: 2 for a lead byte that has
// a byte after it, else 1 (a lead byte at the very end counts as one).
std::size_t character_length(std::string_view text, std::size_t position, const name_rules& rules)
{
    return is_lead(rules, text[position]) && position + 1 < text.size() ? 2 : 1;
}

// Whether the last character of a non-empty directory is a separator. With a
// double-byte character set the directory is walked from its start, so the
// second byte of a two-byte character never counts as '\'.
bool ends_in_separator(std::string_view directory, const name_rules& rules)
{
    // Finds where the last character starts. For the bytes 'a', 0x83, 0x5C with 0x83 as a lead
    // byte, it is 1; the character there is two bytes long, so the final 0x5C is no separator.
    std::size_t last_start = 0;
    for (std::size_t i = 0; i < directory.size(); i += character_length(directory, i, rules)) {
        last_start = i;
    }
    return character_length(directory, last_start, rules) == 1 && is_separator(directory[last_start]);
}

bool is_single_separator(const std::string& directory)
{
    return directory.size() == 1 && is_separator(directory[0]);
}

}  // namespace

// A code set not in the table, such as "UTF-8", gives a table with no lead bytes, and names are
// then read byte by byte.
lead_byte_table lead_bytes_of_code_set(std::string_view code_set)
{
    lead_byte_table table{};
    const std::string name = normalised_code_set_name(code_set);
    for (const double_byte_code_set& set : double_byte_code_sets) {
        for (std::string_view candidate : set.names) {
            // Without the check for an empty candidate, a code set whose name normalises to
            // nothing could match one.
            if (!candidate.empty() && candidate == name) {
                for (const byte_range& range : set.lead_ranges) {
                    // The counter is wider than a byte, so it could pass even a last value of 0xFF
                    // and end the loop.
                    for (unsigned b = range.first; b <= range.last; ++b) {
                        table[b] = true;
                    }
                }
                return table;
            }
        }
    }
    return table;
}

// Cuts the name without losing a byte: the directory keeps its last separator and the extension
// its dot. "c:\dir\a.txt" gives "c:", "\dir\", "a" and ".txt".
name_parts split_path(std::string_view name, const name_rules& rules)
{
    name_parts parts;
    std::size_t rest = 0;
    if (name.size() >= 2 && name[1] == ':') {
        parts.drive = std::string(name.substr(0, 2));
        rest = 2;
    }

    std::size_t base_start = rest;  // just after the last separator
    std::size_t last_dot = std::string_view::npos;
    for (std::size_t i = rest; i < name.size(); i += character_length(name, i, rules)) {
        if (character_length(name, i, rules) == 2) {
            continue;
        }
        if (is_separator(name[i])) {
            base_start = i + 1;
        } else if (name[i] == '.') {
            last_dot = i;
        }
    }

    std::size_t base_end = name.size();
    // A dot before the last separator belongs to the directory: in "a.b/c" the dot is at 1 and the
    // base starts at 4, so there is no extension. In ".profile" both are 0, so the base name is
    // empty and all of it is extension.
    if (last_dot != std::string_view::npos && last_dot >= base_start) {
        base_end = last_dot;
    }
    parts.directory = std::string(name.substr(rest, base_start - rest));
    parts.base_name = std::string(name.substr(base_start, base_end - base_start));
    parts.extension = std::string(name.substr(base_end));
    return parts;
}

// Takes parts with or without their punctuation: the colon, separator and dot are put back where
// prepare_for_substitution removed them, and not doubled where they are still there.
std::string join_path(const name_parts& parts, const name_rules& rules)
{
    std::string name;
    if (!parts.drive.empty()) {
        name += parts.drive[0];
        name += ':';
    }
    if (!parts.directory.empty()) {
        name += parts.directory;
        if (!ends_in_separator(parts.directory, rules)) {
            name += rules.separator;
        }
    }
    name += parts.base_name;
    if (!parts.extension.empty()) {
        if (parts.extension[0] != '.') {
            name += '.';
        }
        name += parts.extension;
    }
    return name;
}

// Removes one byte at most: "a//" becomes "a/".
void strip_trailing(std::string& component, char byte)
{
    if (!component.empty() && component.back() == byte) {
        component.pop_back();
    }
}

void replace_at(std::string& text, std::size_t position, std::string_view replacement)
{
    text.replace(position, 1, replacement);
}

// Puts the whole of one component in place of the first '*' of the other: "new*" against "report"
// becomes "newreport". A second '*' in the same component stays. With a '*' on both sides nothing
// is changed and the result is false.
bool substitute_wildcard(std::string& input_component, std::string& output_component)
{
    const std::size_t input_star = input_component.find('*');
    const std::size_t output_star = output_component.find('*');
    if (input_star != std::string::npos && output_star != std::string::npos) {
        return false;
    }
    if (input_star != std::string::npos) {
        replace_at(input_component, input_star, output_component);
    }
    if (output_star != std::string::npos) {
        replace_at(output_component, output_star, input_component);
    }
    return true;
}

namespace {

// Takes off the punctuation so that it is not copied into the middle of a name: ".x*" filled from
// ".txt" must give "xtxt" as the extension, not "x.txt".
void prepare_for_substitution(name_parts& parts)
{
    strip_trailing(parts.drive, ':');
    // A lone separator is the root directory; stripping it would leave no directory and make the
    // name relative. The test is repeated below because the first strip may itself leave a lone
    // '/'.
    if (!is_single_separator(parts.directory)) {
        strip_trailing(parts.directory, '\\');
    }
    if (!is_single_separator(parts.directory)) {
        strip_trailing(parts.directory, '/');
    }
    if (!parts.extension.empty()) {
        parts.extension.erase(0, 1);
    }
}

}  // namespace

std::optional<resolved_parts> resolve_name_parts(std::string_view input_name, std::string_view output_name,
                                                 const name_rules& rules)
{
    resolved_parts parts{split_path(input_name, rules), split_path(output_name, rules)};
    prepare_for_substitution(parts.input);
    prepare_for_substitution(parts.output);
    // Each part is filled only from its counterpart: "a*.txt" with "b.*" gives "ab.txt" and
    // "b.txt". The chain stops at the first part with a '*' on both sides, and the parts already
    // filled are then dropped.
    const bool resolved = substitute_wildcard(parts.input.drive, parts.output.drive) &&
                          substitute_wildcard(parts.input.directory, parts.output.directory) &&
                          substitute_wildcard(parts.input.base_name, parts.output.base_name) &&
                          substitute_wildcard(parts.input.extension, parts.output.extension);
    if (!resolved) {
        return std::nullopt;
    }
    return parts;
}

namespace {

bool holds_wildcard(const std::string& name)
{
    return name.find('*') != std::string::npos;
}

}  // namespace

// Changes the caller's strings in place, but only after all parts are resolved; on failure both
// names are as they were.
name_resolution resolve_file_names(std::string& input_name, std::string& output_name, const name_rules& rules)
{
    const std::optional<resolved_parts> parts = resolve_name_parts(input_name, output_name, rules);
    if (!parts) {
        return name_resolution::wildcard_in_both_names;
    }
    // Only a name with a '*' is rebuilt; any other is used exactly as written.
    const bool input_filled = holds_wildcard(input_name);
    const bool output_filled = holds_wildcard(output_name);
    if (input_filled) {
        input_name = join_path(parts->input, rules);
    }
    if (output_filled) {
        output_name = join_path(parts->output, rules);
    }
    return name_resolution::resolved;
}

}  // namespace kodrix
