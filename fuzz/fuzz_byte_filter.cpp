// The byte filter against a byte-by-byte model of its rules, for random
// input, settings, tables and read sizes. The output must not depend on where
// the reads end, and must hold the line-end and recoding invariants.
#include "fuzz_support.hpp"
#include "recode/byte_filter.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

using kodrix::byte_table;
using kodrix::filter_settings;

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
    for (char raw : input) {
        const char c = static_cast<char>(table[static_cast<unsigned char>(raw)]);
        if (s.tab_mode == 1 && c == ' ' && s.tab_width > 0 && at_line_start) {
            if (++blank_count == s.tab_width) {
                out += '\t';
                blank_count = 0;
            }
        } else if (s.tab_mode == 2 && c == '\t' && s.tab_width > 0 && at_line_start) {
            out.append(static_cast<std::size_t>(s.tab_width), ' ');
        } else if (c == '\r' && s.eol_mode != 0) {
            continue;
        } else if (c == '\n') {
            release();
            if (s.eol_mode == 2) {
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
    release();
    return out;
}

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

struct chunked_source {
    const std::string* text;
    random_bits* sizes;  // null: the whole text at once
    std::size_t fixed;   // used when sizes is null and fixed is not 0
    std::size_t position = 0;

    static std::int64_t read(void* context, unsigned char* data, std::size_t capacity)
    {
        auto& self = *static_cast<chunked_source*>(context);
        std::size_t want = capacity;
        if (self.sizes != nullptr) {
            want = 1 + self.sizes->next() % 300;
        } else if (self.fixed != 0) {
            want = self.fixed;
        }
        const std::size_t size = std::min({want, capacity, self.text->size() - self.position});
        std::copy_n(self.text->data() + self.position, size, data);
        self.position += size;
        return static_cast<std::int64_t>(size);
    }
};

bool append(void* context, const unsigned char* data, std::size_t size)
{
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), size);
    return true;
}

std::string run_filter(const std::string& input, const byte_table& table, const filter_settings& settings,
                       random_bits* sizes, std::size_t fixed)
{
    chunked_source source{&input, sizes, fixed};
    std::string out;
    const auto outcome = kodrix::filter_stream({&source, chunked_source::read}, {&out, append}, table, settings);
    FUZZ_CHECK(outcome == kodrix::filter_outcome::completed);
    return out;
}

byte_table make_table(unsigned kind, random_bits& bits)
{
    byte_table table;
    kodrix::fill_identity(table);
    if (kind == 3) {
        kodrix::apply_coding_pair("WDKI"[bits.next() % 4], "WDKI"[bits.next() % 4], table);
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
    if (size < 8) {
        return 0;
    }
    constexpr std::int32_t blank_widths[] = {-2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1000, 65536, 2147483647};
    constexpr std::int32_t tab_widths[] = {-2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 100, 1000};
    filter_settings settings;
    settings.eol_mode = data[0] % 3;
    settings.tab_mode = data[1] % 3;
    settings.tab_width = settings.tab_mode == 2 ? tab_widths[data[2] % std::size(tab_widths)]
                                                : blank_widths[data[2] % std::size(blank_widths)];
    random_bits table_bits{0x9E3779B97F4A7C15ull ^ (std::uint64_t{data[3]} << 8 | data[4])};
    const byte_table table = make_table(data[5] % 4, table_bits);
    random_bits sizes{0xD1B54A32D192ED03ull ^ (std::uint64_t{data[6]} << 8 | data[7])};
    const std::string input(reinterpret_cast<const char*>(data) + 8, size - 8);

    const std::string expected = reference_filter(input, table, settings);
    FUZZ_CHECK(run_filter(input, table, settings, nullptr, 0) == expected);
    FUZZ_CHECK(run_filter(input, table, settings, nullptr, 1) == expected);
    FUZZ_CHECK(run_filter(input, table, settings, &sizes, 0) == expected);

    if (settings.eol_mode == 1) {
        FUZZ_CHECK(expected.find('\r') == std::string::npos);
    }
    if (settings.eol_mode == 2) {
        for (std::size_t i = 0; i < expected.size(); ++i) {
            if (expected[i] == '\r') {
                FUZZ_CHECK(i + 1 < expected.size() && expected[i + 1] == '\n');
            }
            if (expected[i] == '\n') {
                FUZZ_CHECK(i > 0 && expected[i - 1] == '\r');
            }
        }
    }
    if (settings.tab_mode == 0 && settings.eol_mode == 0) {
        FUZZ_CHECK(expected == mapped(input, table));
    }
    if (settings.tab_mode == 0) {
        FUZZ_CHECK(without_line_ends(expected) == without_line_ends(mapped(input, table)));
    }
    return 0;
}
