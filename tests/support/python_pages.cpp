// The characters of each 8-bit code page as Python's codecs read them: tables written at build time.
#include "support/iconv_oracle.hpp"
#include "support/oracle_pages.hpp"

#include <optional>
#include <string_view>

namespace kodrix_test {

std::optional<char32_t> python_character(const char* code_page, unsigned char byte)
{
    for (const oracle_page& page : oracle_pages) {
        if (page.name == std::string_view(code_page)) {
            const char32_t c = page.characters[byte];
            return c == undefined_byte ? std::nullopt : std::optional<char32_t>(c);
        }
    }
    return std::nullopt;
}

}  // namespace kodrix_test
