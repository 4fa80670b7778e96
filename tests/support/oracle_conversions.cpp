// The conversions the tests ask of the code pages' oracle, on top of its one call.
#include "support/iconv_oracle.hpp"

#include <stdexcept>

namespace kodrix_test {

// Shapes try_convert's optional answer for the tests. A missing counterpart becomes an exception
// in iconv_convert, and so in kodrix_bytes, which builds on it, but stays nullopt in iconv_byte.
std::string iconv_convert(const char* from, const char* to, const std::string& text)
{
    std::optional<std::string> converted = try_convert(from, to, text);
    if (!converted) {
        throw std::runtime_error(std::string("iconv failed converting to ") + to);
    }
    return *converted;
}

std::string kodrix_bytes(const char* code_page, const std::string& utf8)
{
    std::string bytes = iconv_convert("UTF-8", code_page, utf8);
    // The name must match exactly; other code pages keep iconv's bytes as they are.
    if (std::string(code_page) == "KOI8-R") {
        for (char& b : bytes) {
            b = b == '\xFF' ? '\x9A' : b;
        }
    }
    return bytes;
}

std::optional<unsigned char> iconv_byte(const char* code_page, const std::string& utf8)
{
    const std::optional<std::string> converted = try_convert("UTF-8", code_page, utf8);
    // The size test also turns away an empty text and two letters that convert to two bytes.
    if (!converted || converted->size() != 1) {
        return std::nullopt;
    }
    return static_cast<unsigned char>((*converted)[0]);
}

}  // namespace kodrix_test
