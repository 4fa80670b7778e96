// The usage and help texts, as data.
#pragma once

#include "recode/translation_table.hpp"

#include <string>
#include <string_view>

namespace kodrix {

// The English usage text, 27 lines, each followed by a line feed.
std::string usage_text();

// "kodrix <version>" and a line feed.
std::string version_text();

// The Russian help text, 26 lines stored as Windows-1251 bytes, every byte
// passed through `table` and each line followed by an untranslated line feed.
std::string help_text(const byte_table& table);

// Appends the line with each byte replaced by its table entry, then a line feed.
void put_translated_line(std::string_view line, const byte_table& table, std::string& out);

}  // namespace kodrix
