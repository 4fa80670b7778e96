// File names split into drive, directory, base name and extension, and `*` filled.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kodrix {

// For the double-byte code pages: entry b is true when byte b begins a
// two-byte character. All false for single-byte character sets.
using lead_byte_table = std::array<bool, 256>;

// The lead bytes of the user's character set, from its name as the locale
// gives it (Shift_JIS/CP932, GBK/CP936, EUC-KR/UHC/CP949, Big5/CP950);
// every other character set, UTF-8 included, counts as single-byte here.
lead_byte_table lead_bytes_of_code_set(std::string_view code_set);

#ifdef _WIN32
inline constexpr char native_separator = '\\';
#else
inline constexpr char native_separator = '/';
#endif

struct name_rules {
    lead_byte_table lead_bytes{};
    char separator = native_separator;  // inserted by join_path after a directory
};

struct name_parts {
    std::string drive;      // "c:" or empty
    std::string directory;  // up to and including the last '/' or '\'
    std::string base_name;
    std::string extension;  // from the last '.' of the file part, the '.' included
};

// Both '/' and '\' separate; with a double-byte character set the second byte
// of a character never does. No component is ever cut: where a name is longer
// than the system allows, opening it fails.
name_parts split_path(std::string_view name, const name_rules& rules);

// Drive letter and ':', directory and a separator unless it already ends in
// one, base name, '.' and extension; empty components add nothing.
std::string join_path(const name_parts& parts, const name_rules& rules);

// Removes one trailing `byte`, if there is one.
void strip_trailing(std::string& component, char byte);

// Replaces the one byte at `position` by the whole of `replacement`.
void replace_at(std::string& text, std::size_t position, std::string_view replacement);

// Fills the first '*' of the input's component from the whole output
// component, or the other way round. Returns false, changing neither, when
// both hold a '*'.
bool substitute_wildcard(std::string& input_component, std::string& output_component);

struct resolved_parts {
    name_parts input;
    name_parts output;
};

// Splits both names, prepares their components (drive without ':', directory
// without one trailing separator, extension without its '.') and fills each
// '*' from the same component of the other name. Empty when a component of
// both names holds a '*' (the first such component in the order drive,
// directory, base name, extension stops the resolution).
std::optional<resolved_parts> resolve_name_parts(std::string_view input_name, std::string_view output_name,
                                                 const name_rules& rules);

enum class name_resolution { resolved, wildcard_in_both_names };

// resolve_name_parts, then each name that holds a '*' rebuilt from its parts;
// a name without one is used exactly as written (it still fills a '*' in the
// other). Both names stay as they were when it cannot be done.
name_resolution resolve_file_names(std::string& input_name, std::string& output_name, const name_rules& rules);

}  // namespace kodrix
