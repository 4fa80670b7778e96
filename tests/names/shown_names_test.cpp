// Names in messages: as they are, or quoted as GNU ls --quoting-style=shell-escape quotes them.
#include "names/shown_names.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kodrix {
namespace {

// Runs a table of file names through shown_name and compares each result with the exact text
// expected. Printable names, even with blanks and quotes, come back unchanged. A control character
// or a byte that is not valid UTF-8 switches the whole name to quoted runs, with the offending
// bytes inside $'...' as C letters or three-digit octal.
TEST(ShownName, AsItIsOrQuotedAsGnuLsQuotesIt)
{
    struct name_case {
        const char* name;
        std::string file;
        std::string shown;  // what `ls --quoting-style=shell-escape` prints, where it is quoted
    };
    // Neighbouring escaped bytes share one $'...', and a name that starts with one gets an empty
    // '' before it. A hex escape swallows every hex digit after it, so the letter following one
    // here must not be a to f.
    const name_case cases[] = {
        {"plain", "a.txt", "a.txt"},
        {"cyrillic", "Привет.txt", "Привет.txt"},
        {"blank-and-quotes", "it's a \"note\"", "it's a \"note\""},
        {"empty", "", ""},
        {"title-and-bell", "t\033]0;x\a.txt", "'t'$'\\033'']0;x'$'\\a''.txt'"},
        {"newline-first", "\nabc", "''$'\\n''abc'"},
        {"newline-inside", "a\nb", "'a'$'\\n''b'"},
        {"letters-of-c", "a\rb\bc\fd\ve", "'a'$'\\r''b'$'\\b''c'$'\\f''d'$'\\v''e'"},
        {"quote-and-tab", "it's\tx", "'it'\\''s'$'\\t''x'"},
        {"delete", "q\x7fz", "'q'$'\\177''z'"},
        {"c1-control", "c1\xC2\x85z", "'c1'$'\\302\\205''z'"},
        {"controls-in-a-row", "x\x01\x1f", "'x'$'\\001\\037'"},
        {"latin-1-byte-at-the-end", "caf\xE9", "'caf'$'\\351'"},
        {"cp1251-name", "\xCF\xF0\xE8\xE2\xE5\xF2", "''$'\\317\\360\\350\\342\\345\\362'"},
        {"overlong-slash", "a\xC0\xAF", "'a'$'\\300\\257'"},
        {"surrogate", "\xED\xA0\x80", "''$'\\355\\240\\200'"},
        {"cut-letter", "\xD0", "''$'\\320'"},
        {"cyrillic-then-escape", "я\033", "'я'$'\\033'"},
    };
    for (const name_case& c : cases) {
        EXPECT_EQ(shown_name(c.file), c.shown) << c.name;
    }
}

}  // namespace
}  // namespace kodrix
