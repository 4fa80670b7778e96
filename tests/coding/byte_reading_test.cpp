// How K's and D's bytes of their own are read, by what the text holds there.
#include "coding/byte_reading.hpp"
#include "support/iconv_oracle.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kodrix {
namespace {

using kodrix_test::iconv_convert;

// The text in the code page, with each `@` made `at_sign` and each `~` made
// `tilde`: bytes kodrix's alphabets give letters of their own, which the
// code page would not write for them.
std::string with_bytes(const char* code_page, const std::string& utf8, unsigned char at_sign, unsigned char tilde = '~')
{
    std::string bytes = iconv_convert("UTF-8", code_page, utf8);
    for (char& b : bytes) {
        b = b == '@' ? static_cast<char>(at_sign) : b == '~' ? static_cast<char>(tilde) : b;
    }
    return bytes;
}

byte_reading read(coding c, const std::string& bytes)
{
    return reading_for(c, {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
}

TEST(ByteReading, KAndDAsTheirTextAsks)
{
    const struct {
        const char* name;
        coding c;
        std::string bytes;
        byte_reading expected;
    } cases[] = {
        {"K written by kodrix: Ъ inside capitals, № before a number", coding::koi8,
         with_bytes("KOI8-R", "ОБ@ЯВЛЕНИЕ ~ 5, @Ё", 0x9A, 0xBE), byte_reading::alphabet},
        {"a catalog's no-break spaces", coding::koi8, with_bytes("KOI8-R", "10@км, т.@е. в@Москве", 0x9A),
         byte_reading::code_page},
        {"Ъ where the code page has it", coding::koi8, iconv_convert("UTF-8", "KOI8-R", "ОБЪЯВЛЕНИЕ"),
         byte_reading::code_page},
        {"a KOI8-R table's crossing", coding::koi8, iconv_convert("UTF-8", "KOI8-R", "╔═╦═╗\n╠═╬═╣\n"),
         byte_reading::code_page},
        {"K with nothing at those bytes", coding::koi8, iconv_convert("UTF-8", "KOI8-R", "Съешь же ещё"),
         byte_reading::alphabet},
        {"D written by kodrix: № before a number", coding::cp866, with_bytes("CP866", "Приказ @ 5 и @12", 0xFB),
         byte_reading::alphabet},
        {"CP866's own №", coding::cp866, iconv_convert("UTF-8", "CP866", "Приказ № 5"), byte_reading::code_page},
        {"CP866's check marks", coding::cp866, iconv_convert("UTF-8", "CP866", "[√] готово\n[√] сделано"),
         byte_reading::code_page},
        {"D with nothing at those bytes", coding::cp866, iconv_convert("UTF-8", "CP866", "Съешь же ещё"),
         byte_reading::alphabet},
        {"W has no bytes of its own", coding::windows_1251, "\x9A\xBE\xFB\xFC\xFF", byte_reading::alphabet},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read(c.c, c.bytes), c.expected) << c.name;
    }
    EXPECT_TRUE(has_own_bytes(coding::koi8));
    EXPECT_TRUE(has_own_bytes(coding::cp866));
    EXPECT_FALSE(has_own_bytes(coding::koi8_u));
}

}  // namespace
}  // namespace kodrix
