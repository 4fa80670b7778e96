// Splitting, joining and filling `*` in file names, with single- and double-byte rules.
#include "names/file_names.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kodrix {
namespace {

// The lead byte table keeps its default here, and the tests count on that default treating each
// byte as a character of its own.
name_rules rules_with(char separator)
{
    name_rules rules;
    rules.separator = separator;
    return rules;
}

// Joining under these rules inserts '\', whose value 0x5C can also be the second byte of a CP932
// character, so a wrong reading of the last byte shows up in the joined name.
name_rules cp932_rules()
{
    name_rules rules = rules_with('\\');
    rules.lead_bytes = lead_bytes_of_code_set("CP932");
    return rules;
}

// In the expected names '%' stands for the separator that joining inserts
// after a directory: '\' on Windows, '/' on POSIX systems.
std::string with_separator(std::string text, char separator)
{
    // A '%' has no escape, so an expected name in the examples cannot hold a literal '%'.
    for (char& c : text) {
        if (c == '%') {
            c = separator;
        }
    }
    return text;
}

// The names the parts of both names join to once every '*' is filled. A
// name that holds a '*' becomes this; one that holds none is used as written.
struct resolution_case {
    const char* input;
    const char* output;
    const char* rebuilt_input;
    const char* rebuilt_output;
};

// Picks the expectation for a row: a name without '*' must come back byte for byte, even where its
// parts join to something else, as those of "name." join to "name".
bool holds_star(const std::string& name)
{
    return name.find('*') != std::string::npos;
}

// A '*' takes the text of the same component of the other name, without its dot, colon or closing
// separator: "b.t*" against "a.txt" gives "t" + "txt", so "b.ttxt". Just the first '*' of a
// component is filled, so "p*q*r" against "a" gives "paq*r". An empty extension drops its dot,
// which turns "name." into "name". A directory that is a lone root keeps its separator. Of two
// equal closing separators one is taken off, so the other serves for joining; of the two different
// ones in "a/\" both go.
const resolution_case worked_examples[] = {
    {"test.cpp", "../src-cc/*.cc", "test.cpp", "../src-cc%test.cc"},
    {"c:\\work\\a.txt", "*:\\backup\\*.*", "c:\\work%a.txt", "c:\\backup%a.txt"},
    {"c:\\work\\report.doc", "new_*.txt", "c:\\work%report.doc", "new_report.txt"},
    {"c:\\dir\\sub\\a.txt", "d:*\\*.*", "c:\\dir\\sub%a.txt", "d:\\dir\\sub%a.txt"},
    {"..\\x.txt", "*\\*.y", "..%x.txt", "..%x.y"},
    {"*:a.txt", "d:\\x\\y.txt", "d:a.txt", "d:\\x%y.txt"},
    {"f*o.txt", "bar.txt", "fbaro.txt", "bar.txt"},
    {"a*.txt", "*\\b.txt", "ab.txt", "b.txt"},
    {"a.b.c", "*.d", "a.b.c", "a.b.d"},
    {"a.txt", "b.t*", "a.txt", "b.ttxt"},
    {"c:a.txt", "d:*", "c:a.txt", "d:a"},
    {"a.txt", "*", "a.txt", "a"},
    {"a", "b.*", "a", "b"},
    {"a.txt", "*:b.txt", "a.txt", "b.txt"},
    {"a.txt", "b\\*\\c.txt", "a.txt", "b\\c.txt"},
    {"a.txt", "*\\old\\*.bak", "a.txt", "\\old%a.bak"},
    {"a.txt", "**.bak", "a.txt", "a*.bak"},
    {"a.txt", "p*q*r.txt", "a.txt", "paq*r.txt"},
    {"x**.txt", "b.txt", "xb*.txt", "b.txt"},
    {"x.t**", "b.c", "x.tc*", "b.c"},
    {"a/b/c.txt", "d/e/f.txt", "a/b%c.txt", "d/e%f.txt"},
    {"a/\\f.txt", "g.txt", "a%f.txt", "g.txt"},
    {"\\a.txt", "b.txt", "\\a.txt", "b.txt"},
    {"/a.txt", "b.txt", "/a.txt", "b.txt"},
    {"c:\\a.txt", "d:*\\*.bak", "c:\\a.txt", "d:\\a.bak"},
    {"\\a.txt", "*\\*.bak", "\\a.txt", "\\a.bak"},
    {"\\\\srv\\share\\a.txt", "*\\*.bak", "\\\\srv\\share%a.txt", "\\\\srv\\share%a.bak"},
    {"name.", "x.y", "name", "x.y"},
    {".profile", "*.bak", ".profile", ".bak"},
    {".profile", "x.*", ".profile", "x.profile"},
    {"dir.d/file", "*.txt", "dir.d%file", "file.txt"},
    {"a.txt", "backup/", "a.txt", "backup%"},
    {"*.txt", "_kodrix_.tmp", "_kodrix_.txt", "_kodrix_.tmp"},
    // a root in place of a '*' before a separator: both separators are kept
    {"\\a.txt", "*\\old\\*.bak", "\\a.txt", "\\\\old%a.bak"},
    {"dir\\\\a", "b", "dir\\a", "b"},
    {"", "", "", ""},
};

TEST(ResolveFileNames, WorkedExamplesWithEitherSeparator)
{
    // The separator decides what joining inserts but not where a name is split, so the same rows
    // serve for both values.
    for (char separator : {'\\', '/'}) {
        const name_rules rules = rules_with(separator);
        for (const resolution_case& c : worked_examples) {
            const std::string rebuilt_input = with_separator(c.rebuilt_input, separator);
            const std::string rebuilt_output = with_separator(c.rebuilt_output, separator);
            const std::optional<resolved_parts> parts = resolve_name_parts(c.input, c.output, rules);
            // A fatal check, since the lines below dereference the optional.
            ASSERT_TRUE(parts.has_value()) << c.input << " | " << c.output;
            EXPECT_EQ(join_path(parts->input, rules), rebuilt_input) << c.input << " | " << c.output;
            EXPECT_EQ(join_path(parts->output, rules), rebuilt_output) << c.input << " | " << c.output;

            // resolve_file_names rewrites its arguments in place, so it works on copies and the
            // row stays available for the comparison.
            std::string input = c.input;
            std::string output = c.output;
            EXPECT_EQ(resolve_file_names(input, output, rules), name_resolution::resolved) << c.input;
            EXPECT_EQ(input, holds_star(c.input) ? rebuilt_input : c.input) << c.input << " | " << c.output;
            EXPECT_EQ(output, holds_star(c.output) ? rebuilt_output : c.output) << c.input << " | " << c.output;
        }
    }
}

TEST(ResolveFileNames, TwoStarsInOneComponentAreReportedAndChangeNothing)
{
    const name_rules rules = rules_with('/');
    // The first element spells out std::pair because the element type cannot be deduced from
    // nested braces.
    for (auto [input, output] : {std::pair{"*.txt", "*.bak"},
                                 {"*:a", "*:b"},
                                 {"*/a", "*/b"},
                                 {"a.*", "b.*"},
                                 {"*:*/a", "*:b"},
                                 {"a*.*", "*.b*"}}) {
        std::string in = input;
        std::string out = output;
        EXPECT_EQ(resolve_file_names(in, out, rules), name_resolution::wildcard_in_both_names) << input;
        EXPECT_EQ(in, input);
        EXPECT_EQ(out, output);
        EXPECT_FALSE(resolve_name_parts(input, output, rules).has_value()) << input;
    }
    // Different components may each hold a '*'.
    std::string in = "*.txt";
    // Filling runs both ways in one call: the input takes "b" as its base name, the output takes
    // "txt" as its extension, and the two names end up equal.
    std::string out = "b.*";
    resolve_file_names(in, out, rules);
    EXPECT_EQ(in, "b.txt");
    EXPECT_EQ(out, "b.txt");
}

// The four parts put together give the name back without loss: the drive keeps its ':', the
// directory its last separator and the extension its dot. A ':' closes a drive in "c:" but not in
// ":x", where nothing stands before it. The last dot after the last separator starts the
// extension, so "a.b.c" gives "a.b" and ".c", "dir.d/file" has none, and ".profile" is extension
// from its first byte.
TEST(SplitPath, ComponentsAndTheirBoundaries)
{
    struct split_case {
        const char* name;
        name_parts parts;
    };
    const split_case cases[] = {
        {"c:\\work\\a.txt", {"c:", "\\work\\", "a", ".txt"}},
        {"c:", {"c:", "", "", ""}},
        {"c", {"", "", "c", ""}},
        {":x", {"", "", ":x", ""}},
        {"dir.d/file", {"", "dir.d/", "file", ""}},
        {"name.", {"", "", "name", "."}},
        {".profile", {"", "", "", ".profile"}},
        {"a/b\\", {"", "a/b\\", "", ""}},
        {"a.b.c", {"", "", "a.b", ".c"}},
    };
    for (const split_case& c : cases) {
        // The rules name '/', yet '\' splits as well, as the rows for "c:\work\a.txt" and "a/b\"
        // show.
        const name_parts parts = split_path(c.name, rules_with('/'));
        EXPECT_EQ(parts.drive, c.parts.drive) << c.name;
        EXPECT_EQ(parts.directory, c.parts.directory) << c.name;
        EXPECT_EQ(parts.base_name, c.parts.base_name) << c.name;
        EXPECT_EQ(parts.extension, c.parts.extension) << c.name;
    }
}

TEST(SplitPath, LongComponentsAreNeverCut)
{
    // Longer than 255, so a part kept in a buffer of that size, or counted in one byte, would come
    // out short.
    const std::string long_part(300, 'd');
    const name_parts parts = split_path(long_part + "/" + std::string(400, 'b') + "." + long_part, rules_with('/'));
    EXPECT_EQ(parts.directory, long_part + "/");
    EXPECT_EQ(parts.base_name, std::string(400, 'b'));
    EXPECT_EQ(parts.extension, "." + long_part);

    // A directory longer than 255 bytes in a name without '*' stays whole.
    const std::string deep = std::string(255, 'p') + "/sub/in.txt";
    // With its separators the directory of this name is 255 + 5 = 260 bytes long.
    std::string input = deep;
    std::string output = "_kodrix_.tmp";
    EXPECT_EQ(resolve_file_names(input, output, rules_with('/')), name_resolution::resolved);
    EXPECT_EQ(input, deep);

    // A filled component may grow beyond 255 bytes; it is kept whole too.
    input = std::string(254, 'x') + "*.t";
    // The input's base name becomes 254 + 300 = 554 bytes. The output holds no '*', so it lends
    // its text and is used as written.
    output = std::string(300, 'y') + ".t";
    EXPECT_EQ(resolve_file_names(input, output, rules_with('/')), name_resolution::resolved);
    EXPECT_EQ(input, std::string(254, 'x') + std::string(300, 'y') + ".t");
}

TEST(DoubleByteNames, SecondByteIsNeverASeparatorOrDot)
{
    const name_rules rules = cp932_rules();
    // 0x95 0x5C is one CP932 character whose second byte is '\'.
    const std::string dir = "a\x95\\";
    // A plain search for the last '\' would find the end of dir and cut a character in half.
    // Whether a byte is a second byte depends on the bytes before it, so it cannot be judged
    // alone.
    name_parts parts = split_path(dir + "b.txt", rules);
    EXPECT_EQ(parts.directory, "");
    EXPECT_EQ(parts.base_name, dir + "b");

    // Here a real separator comes first: the split has to happen there and pass over the later
    // 0x5C.
    parts = split_path("x\\" + dir, rules);
    EXPECT_EQ(parts.directory, "x\\");
    EXPECT_EQ(parts.base_name, dir);

    // 0x81 0x2E: the second byte is '.', which must not start an extension.
    parts = split_path("name\x81.", rules);
    EXPECT_EQ(parts.base_name, "name\x81.");
    EXPECT_EQ(parts.extension, "");

    // Single-byte rules see the same bytes as a separator.
    EXPECT_EQ(split_path(dir + "b.txt", rules_with('\\')).directory, dir);
}

TEST(DoubleByteNames, JoinLooksAtTheLastCharacter)
{
    const name_rules rules = cp932_rules();
    // The directory ends in 0x5C as half of a character, so a separator must still go in, and two
    // 0x5C bytes stand side by side in the result.
    EXPECT_EQ(join_path({"", "d\x95\\", "f", ""}, rules), "d\x95\\\\f");
    EXPECT_EQ(join_path({"", "d\\", "f", ""}, rules), "d\\f");
    // With single-byte rules the same last byte is a separator, so none is added.
    EXPECT_EQ(join_path({"", "d\x95\\", "f", ""}, rules_with('\\')), "d\x95\\f");
}

TEST(DoubleByteNames, LeadByteAtTheEndCountsAsOneCharacter)
{
    const name_rules rules = cp932_rules();
    // Nothing follows the 0x95, so a scan that stepped two bytes for it without looking at the
    // length would run past the end of the name.
    const name_parts parts = split_path("dir\\a.b\x95", rules);
    EXPECT_EQ(parts.directory, "dir\\");
    EXPECT_EQ(parts.base_name, "a");
    EXPECT_EQ(parts.extension, ".b\x95");
    EXPECT_EQ(join_path({"", "d\x95", "f", ""}, rules), "d\x95\\f");
}

TEST(DoubleByteNames, LeadByteRangesOfEveryCodeSetName)
{
    struct range_case {
        const char* code_set;
        unsigned first;  // the lead bytes are first..last, and first2..last2 where given
        unsigned last;
        // The defaults make an empty range, as no byte is both at least 1 and at most 0, so rows
        // with one range gain no lead bytes from it.
        unsigned first2 = 1;
        unsigned last2 = 0;
    };
    const range_case shift_jis{.code_set = "", .first = 0x81, .last = 0x9F, .first2 = 0xE0, .last2 = 0xFC};
    // Takes the case by value, so renaming the copy leaves shift_jis intact as the pattern for the
    // other spellings.
    const auto as = [](range_case c, const char* name) {
        c.code_set = name;
        return c;
    };
    // Spellings of one code set may differ in letter case, '-' and '_' and must still give the
    // same range. EUC-KR starts at 0xA1, while its extensions UHC and CP949 start at 0x81.
    const range_case cases[] = {
        as(shift_jis, "SHIFT_JIS"),
        as(shift_jis, "Shift-JIS"),
        as(shift_jis, "SJIS"),
        as(shift_jis, "cp932"),
        as(shift_jis, "WINDOWS-31J"),
        as(shift_jis, "MS_KANJI"),
        {.code_set = "GBK", .first = 0x81, .last = 0xFE},
        {.code_set = "CP936", .first = 0x81, .last = 0xFE},
        {.code_set = "WINDOWS-936", .first = 0x81, .last = 0xFE},
        {.code_set = "EUC-KR", .first = 0xA1, .last = 0xFE},
        {.code_set = "UHC", .first = 0x81, .last = 0xFE},
        {.code_set = "CP949", .first = 0x81, .last = 0xFE},
        {.code_set = "WINDOWS-949", .first = 0x81, .last = 0xFE},
        {.code_set = "BIG5", .first = 0x81, .last = 0xFE},
        {.code_set = "CP950", .first = 0x81, .last = 0xFE},
        {.code_set = "WINDOWS-950", .first = 0x81, .last = 0xFE},
        {.code_set = "BIG5-HKSCS", .first = 0x81, .last = 0xFE},
    };
    for (const range_case& c : cases) {
        const lead_byte_table table = lead_bytes_of_code_set(c.code_set);
        // An unsigned char would wrap from 255 to 0 and never end the loop. The full table is
        // compared, so a byte wrongly marked as a lead byte fails just as a missing one does.
        for (unsigned b = 0; b < 256; ++b) {
            const bool lead = (b >= c.first && b <= c.last) || (b >= c.first2 && b <= c.last2);
            EXPECT_EQ(table[b], lead) << c.code_set << " byte " << b;
        }
    }
    // UTF-8 belongs here although a character may take several bytes: the bytes of those longer
    // characters are 0x80 or above, so none can pass for '\', '/' or '.'.
    for (const char* single : {"UTF-8", "ANSI_X3.4-1968", "KOI8-R", "CP1251", ""}) {
        EXPECT_EQ(lead_bytes_of_code_set(single), lead_byte_table{}) << single;
    }
}

TEST(NameHelpers, StripReplaceAndSubstitute)
{
    std::string text = "dir\\\\";
    // Takes off at most one character, so one of the two backslashes stays. Another last
    // character, or an empty text, is left as it is.
    strip_trailing(text, '\\');
    EXPECT_EQ(text, "dir\\");
    strip_trailing(text, '/');
    EXPECT_EQ(text, "dir\\");
    std::string empty;
    strip_trailing(empty, ':');
    EXPECT_EQ(empty, "");

    text = "a*b";
    // The one character at the position gives way to a text of any length, so an empty text
    // deletes it.
    replace_at(text, 1, "");
    EXPECT_EQ(text, "ab");
    replace_at(text, 0, "xyz");
    EXPECT_EQ(text, "xyzb");

    std::string in = "x";
    std::string out = "*";
    EXPECT_TRUE(substitute_wildcard(in, out));
    EXPECT_EQ(out, "x");
    in = "";
    // An empty text is a valid filling: the '*' goes and nothing takes its place.
    out = "a*b";
    EXPECT_TRUE(substitute_wildcard(in, out));
    EXPECT_EQ(out, "ab");
    in = "*";
    out = "c*";
    // With a '*' on both sides neither can fill the other, so the call returns false and must
    // leave both as they were.
    EXPECT_FALSE(substitute_wildcard(in, out));
    EXPECT_EQ(in, "*");
    EXPECT_EQ(out, "c*");
}

}  // namespace
}  // namespace kodrix
