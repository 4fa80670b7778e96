// iconv(3) as the independent oracle for the bytes of each code page.
#include "support/iconv_oracle.hpp"

#include <iconv.h>

#include <stdexcept>

namespace kodrix_test {

// Converts a whole text in one iconv call, on a converter opened and closed each time, so no state
// passes between calls. An unknown pair of character sets throws, while text that iconv rejects
// gives nullopt.
std::optional<std::string> try_convert(const char* from, const char* to, const std::string& text)
{
    iconv_t converter = iconv_open(to, from);
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        throw std::runtime_error(std::string("iconv cannot convert ") + from + " to " + to);
    }
    std::string in = text;
    // The added 16 bytes give even an empty text a buffer.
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
    // Cuts the unused tail: of 56 bytes with 36 left, 20 stay.
    out.resize(out.size() - out_left);
    return out;
}

}  // namespace kodrix_test
