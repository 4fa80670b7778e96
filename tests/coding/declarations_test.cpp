// What a text declares of its own coding, found in its head and rewritten to the coding it is converted to.
#include "coding/declarations.hpp"
#include "support/iconv_oracle.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kodrix {
namespace {

using kodrix_test::iconv_convert;

// The head as it stands after the call, with the changes reported for it, so that a test can check
// both the text and the reasons.
struct rewritten {
    std::string head;
    std::vector<declaration_change> changes;
};

rewritten rewrite(const std::string& head, coding output, std::optional<byte_order> utf16 = std::nullopt)
{
    // rewrite_declarations works on the vector in place and may change its length, as when cp1251
    // becomes IBM866 or windows-1251 becomes UTF-8. The head is therefore copied in, and the
    // returned string is built only after the call.
    std::vector<unsigned char> bytes(head.begin(), head.end());
    std::vector<declaration_change> changes = rewrite_declarations(bytes, output, utf16);
    return {std::string(bytes.begin(), bytes.end()), changes};
}

TEST(Declarations, EachConventionsNameFollowsTheConversion)
{
    // The six bytes of "<html>" and 1024 blanks put the meta at offset 1030, wholly past the part
    // of the head that is searched for one.
    const std::string far_meta = "<html>" + std::string(1024, ' ') + "<meta charset=koi8-r>\n";
    // The charset stands on a line that begins with a blank, which in mail continues the field
    // above. The empty line ends the header, so "body: x" is no field though it looks like one.
    const std::string mail = "From: a@example.org\nContent-Type: text/plain;\n charset=\"koi8-r\"\n\nbody: x\n";
    const std::string catalog =
        "# Russian messages\nmsgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=KOI8-R\\n\"\n\nmsgid \"a\"\n";
    // `kept` has one entry for each declaration recognised, in text order. An empty list means
    // that nothing was taken for a declaration. An entry other than `no` means that one was
    // recognised but left as it was, for that reason. Both leave the head unchanged, so only this
    // list tells them apart.
    const struct {
        const char* name;
        std::string head;
        coding output;
        std::string expected;
        std::vector<declaration_kept> kept;
    } cases[] = {
        {"XML",
         "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<a/>\n",
         coding::utf8,
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a/>\n",
         {declaration_kept::no}},
        {"XML, single quotes and blanks, after a UTF-8 mark",
         "\xEF\xBB\xBF<?xml version='1.0' encoding = 'utf8' ?>",
         coding::koi8,
         "\xEF\xBB\xBF<?xml version='1.0' encoding = 'KOI8-R' ?>",
         {declaration_kept::no}},
        {"XML naming the output already, in another spelling",
         "<?xml version=\"1.0\" encoding=\"ISO_8859-5\"?>\n",
         coding::iso_8859_5,
         "<?xml version=\"1.0\" encoding=\"ISO_8859-5\"?>\n",
         {declaration_kept::already_right}},
        {"XML to UTF-16",
         "<?xml version=\"1.0\" encoding=\"KOI8-R\"?>\n",
         coding::utf16_be,
         "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n",
         {declaration_kept::no}},
        {"no XML declaration but on the first line",
         "\n<?xml version=\"1.0\" encoding=\"KOI8-R\"?>\n",
         coding::utf8,
         "\n<?xml version=\"1.0\" encoding=\"KOI8-R\"?>\n",
         {}},
        {"two metas",
         "<meta charset=cp1251><META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; Charset=CP1251\">",
         coding::cp866,
         "<meta charset=IBM866><META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; Charset=IBM866\">",
         {declaration_kept::no, declaration_kept::no}},
        {"a meta past the first 1024 bytes", far_meta, coding::utf8, far_meta, {}},
        {"a meta going to UTF-16",
         "<meta charset=\"koi8-r\">\n",
         coding::utf16_le,
         "<meta charset=\"koi8-r\">\n",
         {declaration_kept::coding_unnamed}},
        {"a coding with no registered name",
         "<meta charset=\"koi8-u\">\n",
         coding::cp1125,
         "<meta charset=\"koi8-u\">\n",
         {declaration_kept::coding_unnamed}},
        {"mail, the charset on a folded line",
         mail,
         coding::utf8,
         "From: a@example.org\nContent-Type: text/plain;\n charset=\"UTF-8\"\n\nbody: x\n",
         {declaration_kept::no}},
        {"mail in quoted-printable",
         "Content-Type: text/plain; charset=koi8-r\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n=F0\r\n",
         coding::utf8,
         "Content-Type: text/plain; charset=koi8-r\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n=F0\r\n",
         {declaration_kept::mail_encoded}},
        {"multipart mail",
         "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain; charset=koi8-r\n\nx\n--b--\n",
         coding::utf8,
         "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain; charset=koi8-r\n\nx\n--b--\n",
         {declaration_kept::mail_multipart}},
        {"a mailbox of several mails",
         "From a Mon Jan  1 00:00:00 2001\nContent-Type: text/plain; charset=koi8-r\n\nx\n\nFrom b Mon Jan  1 00:00:00 "
         "2001\nContent-Type: text/plain; charset=cp1251\n\ny\n",
         coding::utf8,
         "From a Mon Jan  1 00:00:00 2001\nContent-Type: text/plain; charset=koi8-r\n\nx\n\nFrom b Mon Jan  1 00:00:00 "
         "2001\nContent-Type: text/plain; charset=cp1251\n\ny\n",
         {declaration_kept::mailbox}},
        {"a line that is no header field: no mail",
         "Note: read this\nnot a header\n\nContent-Type: text/plain; charset=koi8-r\n\n",
         coding::utf8,
         "Note: read this\nnot a header\n\nContent-Type: text/plain; charset=koi8-r\n\n",
         {}},
        {"catalog",
         catalog,
         coding::utf8,
         "# Russian messages\nmsgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n\nmsgid \"a\"\n",
         {declaration_kept::no}},
        {"Python, under a #! line",
         "#!/usr/bin/python\n# coding=cp1251\nx = 1\n",
         coding::utf8,
         "#!/usr/bin/python\n# coding=UTF-8\nx = 1\n",
         {declaration_kept::no}},
        {"Emacs",
         "/* -*- mode: c; coding: koi8-r -*- */\n",
         coding::windows_1251,
         "/* -*- mode: c; coding: windows-1251 -*- */\n",
         {declaration_kept::no}},
        {"Vim",
         "// vim: set fileencoding=cp866 ts=4:\n",
         coding::mac_cyrillic,
         "// vim: set fileencoding=x-mac-cyrillic ts=4:\n",
         {declaration_kept::no}},
        {"a coding comment on the third line",
         "#!/bin/sh\n\n# coding: koi8-r\n",
         coding::utf8,
         "#!/bin/sh\n\n# coding: koi8-r\n",
         {}},
        {"a name cut where the read ended",
         "<?xml version=\"1.0\" encoding=\"wind",
         coding::utf8,
         "<?xml version=\"1.0\" encoding=\"wind",
         {}},
        {"prose that speaks of a coding",
         "The coding of this file is KOI8-R.\n",
         coding::utf8,
         "The coding of this file is KOI8-R.\n",
         {}},
    };
    for (const auto& c : cases) {
        // The third argument is left out, so these heads are read as single bytes even where the
        // output is UTF-16: the output coding decides the name written, not the form of the head.
        const rewritten got = rewrite(c.head, c.output);
        EXPECT_EQ(got.head, c.expected) << c.name;
        // Only the reasons are gathered for comparison. Comparing whole lists also catches a
        // declaration missed or reported twice, which an unchanged head would not show.
        std::vector<declaration_kept> kept;
        for (const declaration_change& change : got.changes) {
            kept.push_back(change.kept);
        }
        EXPECT_EQ(kept, c.kept) << c.name;
    }
}

// ASCII as UTF-16 units in one order, with a unit beyond Latin-1 (Cyrillic
// П, 041F) for each '#'.
std::string as_utf16(const std::string& ascii, byte_order order)
{
    std::string units;
    for (const char c : ascii) {
        // Each character gives two bytes: 'A' becomes 41 00 in little-endian order and 00 41 in
        // big-endian, while '#' becomes 1F 04 or 04 1F. The zero bytes survive because a
        // std::string of two characters is appended, not a C string.
        const char high = c == '#' ? '\x04' : '\0';
        const char low = c == '#' ? '\x1F' : c;
        units += order == byte_order::little_endian ? std::string{low, high} : std::string{high, low};
    }
    return units;
}

TEST(Declarations, AUtf16HeadIsRewrittenInItsUnits)
{
    // The three '#' become units with a high byte that is not zero, so the rewriting must cope
    // with a head that is not all ASCII once widened.
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<a>###</a>\n";
    std::string expected = xml;
    // The name is replaced in the ASCII form and widened afterwards, so the expected head differs
    // only in the units of the name. The declaration names KOI8-R while the head itself is still
    // UTF-16: the rewriting changes the name and leaves the recoding of the text to others.
    expected.replace(expected.find("UTF-16"), 6, "KOI8-R");
    for (const byte_order order : {byte_order::little_endian, byte_order::big_endian}) {
        EXPECT_EQ(rewrite(as_utf16(xml, order), coding::koi8, order).head, as_utf16(expected, order));
        // With a byte order mark in front the XML declaration no longer starts at offset 0, but it
        // must still count as being on the first line, and the mark itself must come through
        // unchanged.
        const std::string mark = order == byte_order::little_endian ? "\xFF\xFE" : "\xFE\xFF";
        EXPECT_EQ(rewrite(mark + as_utf16(xml, order), coding::koi8, order).head, mark + as_utf16(expected, order));
    }
}

TEST(Declarations, ADeclarationChoosesBetweenCodingsThatReadTheTextAlike)
{
    // declared_twin gets a view of the bytes, not a copy. The strings built in the calls below
    // live until the end of their full expression, which is long enough for the view.
    const auto twin = [](coding found, const std::string& text) {
        return declared_twin(found, {reinterpret_cast<const unsigned char*>(text.data()), text.size()});
    };
    // These letters have the same bytes in KOI8-R and KOI8-U, so the text alone cannot choose
    // between the two and the declaration may.
    const std::string russian = iconv_convert("UTF-8", "KOI8-R", "Привет, как дела?\n");
    const std::string declared_u = "Content-Type: text/plain; charset=koi8-u\n\n";
    // The twin is looked for in both directions: a declaration can turn KOI8-R into KOI8-U and the
    // reverse. The result is the coding declared, not the one passed in.
    EXPECT_EQ(twin(coding::koi8, declared_u + russian), coding::koi8_u);
    EXPECT_EQ(twin(coding::koi8_u, "Content-Type: text/plain; charset=koi8-r\n\n" + russian), coding::koi8);
    // A byte the two read apart (KOI8-U's і) is the text's own evidence.
    EXPECT_EQ(twin(coding::koi8, declared_u + russian + "\xA6"), std::nullopt);
    // W reads Russian otherwise: a declaration decides nothing else.
    EXPECT_EQ(twin(coding::windows_1251, declared_u + iconv_convert("UTF-8", "CP1251", "Привет")), std::nullopt);
    // The same rule holds for a second pair of codings and for another kind of declaration, a
    // coding comment in place of a mail header.
    EXPECT_EQ(twin(coding::cp866, "# coding: cp1125\n" + iconv_convert("UTF-8", "CP866", "Привет")), coding::cp1125);
    // Without a declaration there is no twin to report, so the result is empty and does not repeat
    // the coding found.
    EXPECT_EQ(twin(coding::koi8, russian), std::nullopt);
}

TEST(Declarations, EveryRegisteredNameReadsBackAsItsCoding)
{
    for (const coding_row& row : codings) {
        for (const std::string_view name : row.declared_names) {
            // A row may have empty places among its names, and these are no names to look up.
            if (!name.empty()) {
                const coding read = *coding_declared(name);
                // A UTF-16 name need not tell the byte order: "UTF-16" is what the big-endian
                // output writes above. Such a name may therefore read back as either UTF-16 row,
                // while the other names must give exactly their own.
                EXPECT_TRUE(read == row.id || (is_utf16(read) && is_utf16(row.id))) << name;
            }
        }
    }
    // Reading is looser than writing: case does not count, and an underscore passes for a hyphen.
    // A name outside the table gives nothing, even one that differs from a known name only in its
    // last digit, as ISO-8859-2 does from ISO-8859-5.
    EXPECT_EQ(coding_declared("Windows_1251"), coding::windows_1251);
    EXPECT_EQ(coding_declared("ISO-8859-2"), std::nullopt);
}

}  // namespace
}  // namespace kodrix
