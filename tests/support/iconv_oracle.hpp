#pragma once

#include <string>

namespace kodrix_test {

// Converts `text` between two character sets with iconv(3); throws when a
// character has no counterpart.
std::string iconv_convert(const char* from, const char* to, const std::string& text);

}  // namespace kodrix_test
