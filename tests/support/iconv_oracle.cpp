// iconv(3) as the independent oracle for the bytes of each code page.
#include "support/iconv_oracle.hpp"

#include <iconv.h>

#include <stdexcept>

namespace kodrix_test {

namespace {

// The converted text, or nothing when iconv refuses a character.
std::optional<std::string> try_convert(const char* from, const char* to, const std::string& text)
{
    iconv_t converter = iconv_open(to, from);
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        throw std::runtime_error(std::string("iconv cannot convert ") + from + " to " + to);
    }
    std::string in = text;
    std::string out(text.size() * 4 + 16, '\0');
    char* in_pointer = in.data();
    char* out_pointer = out.data();
    std::size_t in_left = in.size();
    std::size_t out_left = out.size();
    const std::size_t result = iconv(converter, &in_pointer, &in_left, &out_pointer, &out_left);
    iconv_close(converter);
    if (result == static_cast<std::size_t>(-1)) {
        return std::nullopt;
    }
    out.resize(out.size() - out_left);
    return out;
}

}  // namespace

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
    if (!converted || converted->size() != 1) {
        return std::nullopt;
    }
    return static_cast<unsigned char>((*converted)[0]);
}

}  // namespace kodrix_test
