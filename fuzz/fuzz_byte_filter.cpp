// The byte filter against a byte-by-byte model of its rules, for random
// input, settings, tables and read sizes. The output must not depend on where
// the reads end, and must hold the line-end and recoding invariants.
#include "filter/filter_stream.hpp"
#include "fuzz_support.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

using kodrix::byte_table;
using kodrix::filter_settings;
using kodrix::indentation;
using kodrix::line_ends;
using kodrix::vector_level;

// Under -u and -d, each run of CRs that ends at no LF (or at the end) is as
// many line ends: made LFs here, before the rules.
std::string with_lone_crs_as_lfs(std::string text)
{
    // At each run of CRs, after is the first position past it. In "a\r\rb" the run ends at b, so
    // both CRs become LFs; in "a\r\r\n" it ends at an LF and stays as it is.
    for (std::size_t i = 0; i < text.size();) {
        std::size_t after = i;
        while (after < text.size() && text[after] == '\r') {
            ++after;
        }
        if (after > i && (after == text.size() || text[after] != '\n')) {
            std::fill(text.begin() + static_cast<std::ptrdiff_t>(i), text.begin() + static_cast<std::ptrdiff_t>(after),
                      '\n');
        }
        // Without a run, after equals i, so the step of one is what keeps the loop moving.
        i = after > i ? after : i + 1;
    }
    return text;
}

// One read per pass of the model: the rules exactly as they are stated, one
// byte at a time, held blanks written where the leading whitespace ends.
std::string reference_filter(const std::string& input, const byte_table& table, const filter_settings& s)
{
    std::string out;
    bool at_line_start = true;
    std::int64_t blank_count = 0;
    const auto release = [&] {
        out.append(static_cast<std::size_t>(blank_count), ' ');
        blank_count = 0;
    };
    std::string text;
    for (char raw : input) {
        text += static_cast<char>(table[static_cast<unsigned char>(raw)]);
    }
    if (s.line_end != line_ends::keep) {
        // This comes after the table, since the table can turn other bytes into CR or LF and the
        // rules apply to the recoded text.
        text = with_lone_crs_as_lfs(text);
    }
    for (const char c : text) {
        // With a tab width of 4, six leading blanks and an x give a tab at the fourth blank, then
        // hold two blanks until the x releases them. A tab among the leading blanks is written at
        // once and leaves the count alone, so two blanks, a tab and an x come out as the tab, the
        // two blanks and the x.
        if (s.indent == indentation::blanks_to_tabs && c == ' ' && s.tab_width > 0 && at_line_start) {
            if (++blank_count == s.tab_width) {
                out += '\t';
                blank_count = 0;
            }
        } else if (s.indent == indentation::tabs_to_blanks && c == '\t' && s.tab_width > 0 && at_line_start) {
            out.append(static_cast<std::size_t>(s.tab_width), ' ');
        } else if (c == '\r' && s.line_end != line_ends::keep) {
            // The CRs still here stand before an LF, which writes its own line end below: in DOS
            // style "a\r\r\n" becomes "a\r\n". Under keep, a CR is an ordinary byte and ends the
            // leading whitespace.
            continue;
        } else if (c == '\n') {
            // Blanks held on a line of nothing but whitespace must come out before its line end,
            // or they would move to the next line.
            release();
            if (s.line_end == line_ends::dos_style) {
                out += '\r';
            }
            out += '\n';
            at_line_start = true;
            continue;
        } else {
            if (at_line_start && c != ' ' && c != '\t') {
                release();
            }
            out += c;
        }
        at_line_start = at_line_start && (c == ' ' || c == '\t');
    }
    // Input that ends within leading blanks still has them held here.
    release();
    return out;
}

// A xorshift generator. The state must not be 0, since 0 would yield 0 forever; the seed used
// below differs from its constant only in the low 16 bits, so it is never 0.
struct random_bits {
    std::uint64_t state;
    std::uint64_t next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
};

// Kind 0 leaves the identity table, 1 fills it with random bytes, 2 sends about a quarter of the
// bytes to blank, tab, CR or LF, and 3 applies a random pair of 8-bit codings.
byte_table make_table(unsigned kind, random_bits& bits)
{
    byte_table table = kodrix::identity_table;
    if (kind == 3) {
        const auto& codings = kodrix::eight_bit_codings;
        kodrix::apply_coding_pair(codings[bits.next() % codings.size()], codings[bits.next() % codings.size()], table);
        return table;
    }
    const char specials[] = {' ', '\t', '\r', '\n'};
    for (std::size_t i = 1; i < table.size(); ++i) {
        if (kind == 1) {
            table[i] = static_cast<unsigned char>(bits.next());
        } else if (kind == 2 && bits.next() % 4 == 0) {  // many bytes become the four the filter acts on
            table[i] = static_cast<unsigned char>(specials[bits.next() % 4]);
        }
    }
    table[0] = 0;
    return table;
}

std::string mapped(const std::string& input, const byte_table& table)
{
    std::string out = input;
    for (char& c : out) {
        c = static_cast<char>(table[static_cast<unsigned char>(c)]);
    }
    return out;
}

std::string without_line_ends(std::string text)
{
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }), text.end());
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The first eight bytes choose the settings, table and read sizes; what follows is the text,
    // which is empty at exactly eight bytes.
    if (size < 8) {
        return 0;
    }
    // Widths of 0 and below switch the replacement off in the model. The huge widths are only for
    // blanks to tabs, where they merely hold blanks back; for tabs to blanks, each leading tab
    // would write that many bytes.
    constexpr std::int32_t blank_widths[] = {-2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1000, 65536, 2147483647};
    constexpr std::int32_t tab_widths[] = {-2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 100, 1000};
    filter_settings settings;
    settings.line_end = static_cast<line_ends>(data[0] % 3);
    settings.indent = static_cast<indentation>(data[1] % 3);
    settings.tab_width = settings.indent == indentation::tabs_to_blanks
                             ? tab_widths[data[2] % std::size(tab_widths)]
                             : blank_widths[data[2] % std::size(blank_widths)];
    random_bits table_bits{0x9E3779B97F4A7C15ull ^ (std::uint64_t{data[3]} << 8 | data[4])};
    const byte_table table = make_table(data[5] % 4, table_bits);
    const std::uint64_t sizes = 0xD1B54A32D192ED03ull ^ (std::uint64_t{data[6]} << 8 | data[7]);
    const std::string input(reinterpret_cast<const char*>(data) + 8, size - 8);

    const std::string expected = reference_filter(input, table, settings);
    // One expected text serves every vector level and all three ways of reading, so a result that
    // depends on the level or on where a read ends fails here.
    for (vector_level level : kodrix::host_vector_levels()) {
        FUZZ_CHECK(kodrix_fuzz::filtered(input, table, settings, 0, 0, level) == expected);
        FUZZ_CHECK(kodrix_fuzz::filtered(input, table, settings, 1, 0, level) == expected);
        FUZZ_CHECK(kodrix_fuzz::filtered(input, table, settings, 0, sizes, level) == expected);
    }

    if (settings.line_end == line_ends::unix_style) {
        FUZZ_CHECK(expected.find('\r') == std::string::npos);
    }
    // Checked both ways: each CR needs an LF after it and each LF a CR before it, so neither may
    // stand alone, even at the very start or end.
    if (settings.line_end == line_ends::dos_style) {
        for (std::size_t i = 0; i < expected.size(); ++i) {
            if (expected[i] == '\r') {
                FUZZ_CHECK(i + 1 < expected.size() && expected[i + 1] == '\n');
            }
            if (expected[i] == '\n') {
                FUZZ_CHECK(i > 0 && expected[i - 1] == '\r');
            }
        }
    }
    if (settings.indent == indentation::keep && settings.line_end == line_ends::keep) {
        FUZZ_CHECK(expected == mapped(input, table));
    }
    if (settings.indent == indentation::keep) {
        // With the indentation kept, the line rules may touch only CRs and LFs. The input is
        // mapped before these are removed, because the table can create or replace them.
        FUZZ_CHECK(without_line_ends(expected) == without_line_ends(mapped(input, table)));
    }
    return 0;
}
