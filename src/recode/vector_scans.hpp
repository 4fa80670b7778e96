// The filter's two scans over a block, each as a vector path beside its twin.
#pragma once

#include "recode/byte_filter.hpp"
#include "recode/filter_output.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kodrix {

inline constexpr unsigned char blank = 0x20;
inline constexpr unsigned char tab = 0x09;
inline constexpr unsigned char carriage_return = 0x0D;
inline constexpr unsigned char line_feed = 0x0A;

// What the text of a line needs done to its CR and LF bytes, and what the
// leading whitespace after each LF needs where a tab conversion is active.
struct line_rules {
    bool drop_cr;             // -d or -u
    bool dos;                 // each LF goes out as CR LF
    bool stop_at_line_start;  // a tab conversion takes over after each LF
    indentation indent = indentation::keep;
    std::int64_t tab_width = 0;
    std::array<std::uint8_t, 32> groups_in{};  // groups of tab_width that n < 32 blanks make

    static line_rules make(bool drop_cr, bool dos, bool converts_tabs, indentation indent, std::int64_t tab_width)
    {
        line_rules rules{drop_cr, dos, converts_tabs};
        if (converts_tabs) {
            rules.indent = indent;
            rules.tab_width = tab_width;
            for (std::size_t blanks = 0; blanks < rules.groups_in.size(); ++blanks) {
                rules.groups_in[blanks] = static_cast<std::uint8_t>(static_cast<std::int64_t>(blanks) / tab_width);
            }
        }
        return rules;
    }
};

// Finds, in the text of a line, the next byte that is not copied as it is: a
// CR that -d or -u removes, and an LF that -d expands or that starts the
// leading whitespace of the next line. Each kind is searched with memchr and
// its position remembered, so no byte is scanned twice for the same kind.
struct special_finder {
    const unsigned char* end;
    bool wants_cr;
    bool wants_lf;
    const unsigned char* next_cr = nullptr;
    const unsigned char* next_lf = nullptr;

    static const unsigned char* search(const unsigned char* from, const unsigned char* end, unsigned char byte)
    {
        const void* found = std::memchr(from, byte, static_cast<std::size_t>(end - from));
        return found != nullptr ? static_cast<const unsigned char*>(found) : end;
    }

    const unsigned char* next(const unsigned char* from)
    {
        const unsigned char* nearest = end;
        if (wants_cr) {
            if (next_cr == nullptr || next_cr < from) {
                next_cr = search(from, end, carriage_return);
            }
            nearest = next_cr;
        }
        if (wants_lf) {
            if (next_lf == nullptr || next_lf < from) {
                next_lf = search(from, end, line_feed);
            }
            nearest = std::min(nearest, next_lf);
        }
        return nearest;
    }
};

// Plain C++, compiled on every machine. Its twin of the vector copy is the
// finder's memchr search followed by one copy of the run; copy_lines here
// is the vector path's tail.
struct portable_scans {
    static constexpr bool has_fused_copy = false;

    // The end of the run of `byte` that starts at p (p itself holds `byte`).
    static const unsigned char* end_of_run(const unsigned char* p, const unsigned char* end, unsigned char byte)
    {
        while (p < end && *p == byte) {
            ++p;
        }
        return p;
    }

    static const unsigned char* copy_lines(const unsigned char* p, const unsigned char* end, const line_rules& rules,
                                           bool& at_line_start, filter_output& out)
    {
        while (p < end) {
            const unsigned char byte = *p++;
            if (byte == line_feed) {
                if (rules.dos) {
                    put_byte(out, carriage_return);
                }
                put_byte(out, line_feed);
                if (rules.stop_at_line_start) {
                    at_line_start = true;
                    return p;
                }
            } else if (byte != carriage_return || !rules.drop_cr) {
                put_byte(out, byte);
            }
        }
        return p;
    }
};

#if defined(__SSE2__)

// Sixteen bytes at a time with SSE2, which every x86-64 processor has.
struct sse2_scans {
    static constexpr bool has_fused_copy = true;

    static const unsigned char* end_of_run(const unsigned char* p, const unsigned char* end, unsigned char byte)
    {
        const __m128i wanted = _mm_set1_epi8(static_cast<char>(byte));
        while (end - p >= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const unsigned other =
                ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted))) & 0xFFFFu;
            if (other != 0) {
                return p + std::countr_zero(other);
            }
            p += 16;
        }
        return portable_scans::end_of_run(p, end, byte);
    }

    static std::uint32_t mask_of(const unsigned char* p, unsigned char byte)
    {
        const __m128i wanted = _mm_set1_epi8(static_cast<char>(byte));
        const auto low = static_cast<std::uint32_t>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), wanted)));
        const auto high = static_cast<std::uint32_t>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), wanted)));
        return low | high << 16;
    }

    // The set bits of a mask, without a library call where the build may not
    // assume the processor's own instruction.
    static int count_bits(std::uint32_t bits)
    {
        bits = bits - ((bits >> 1) & 0x55555555u);
        bits = (bits & 0x33333333u) + ((bits >> 2) & 0x33333333u);
        bits = (bits + (bits >> 4)) & 0x0F0F0F0Fu;
        return static_cast<int>((bits * 0x01010101u) >> 24);
    }

    static void store_repeated(unsigned char* dst, unsigned char byte, int groups_of_sixteen)
    {
        const __m128i bytes = _mm_set1_epi8(static_cast<char>(byte));
        for (int group = 0; group < groups_of_sixteen; ++group) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * group), bytes);
        }
    }

    // Writes at dst the conversion of leading whitespace of fewer than 32
    // bytes that a text byte ends, touching at most 64 bytes; false, writing
    // nothing, for a conversion longer than that.
    static bool put_leading(int tab_count, int blank_count, const line_rules& rules, unsigned char*& dst)
    {
        if (rules.indent == indentation::tabs_to_blanks) {
            const std::int64_t count = tab_count * rules.tab_width + blank_count;
            if (count > 64) {
                return false;
            }
            store_repeated(dst, blank, 4);
            dst += count;
            return true;
        }
        // A TAB passes and leaves the count of blanks alone, so in any order
        // the output is a TAB for each TAB and each complete group, then the
        // rest of the blanks before the text.
        const int groups = rules.groups_in[static_cast<std::size_t>(blank_count)];
        const int tabs_out = tab_count + groups;
        store_repeated(dst, tab, 2);
        store_repeated(dst + tabs_out, blank, 2);
        dst += tabs_out + blank_count - groups * rules.tab_width;
        return true;
    }

    // The usual leading whitespace, converted from the next 32 bytes: it ends
    // among them, at the first byte of the line's text. Writes its conversion
    // at dst (touching at most 64 bytes) and returns where the text starts,
    // or returns nullptr, writing nothing, where the general rules must take
    // it on: fewer than 32 bytes left, whitespace that fills them or ends at
    // a CR or LF that the rules act on, or a conversion of more than 64
    // bytes. No blanks are held here: the LF before has released them.
    static const unsigned char* leading_at_once(const unsigned char* p, const unsigned char* end,
                                                const line_rules& rules, unsigned char*& dst)
    {
        if (end - p < 32) {
            return nullptr;
        }
        const std::uint32_t tabs = mask_of(p, tab);
        const std::uint32_t blanks = mask_of(p, blank);
        const int length = std::countr_zero(~(tabs | blanks));
        if (length == 32) {
            return nullptr;
        }
        const unsigned char first = p[length];
        if (first == line_feed || (first == carriage_return && rules.drop_cr)) {
            return nullptr;
        }
        const int tab_count = count_bits(tabs & ((std::uint32_t{1} << length) - 1));
        return put_leading(tab_count, length - tab_count, rules, dst) ? p + length : nullptr;
    }

    // Copies the text of lines up to the end of the data: each byte as it is,
    // each LF as the line end (CR LF under `dos`), each CR dropped where
    // `drop_cr`. With `stop_at_line_start` the leading whitespace after an LF
    // is converted here where leading_at_once can; otherwise it returns just
    // after the LF, for the general rules. The output is kept in locals
    // between the stores (a byte store may alias the buffer's fields), and a
    // group of sixteen is stored whole, only its part before the first byte
    // acted on being kept.
    static const unsigned char* copy_lines(const unsigned char* p, const unsigned char* end, const line_rules& rules,
                                           bool& at_line_start, filter_output& out)
    {
        const __m128i lf = _mm_set1_epi8(static_cast<char>(line_feed));
        const __m128i cr = _mm_set1_epi8(static_cast<char>(rules.drop_cr ? carriage_return : line_feed));
        // Room for one group, a line end after it and a converted leading
        // whitespace.
        constexpr std::size_t margin = 16 + 2 + 64;
        while (end - p >= 16) {
            if (out.capacity - out.used < margin) {
                flush_output(out);
            }
            unsigned char* dst = out.buffer + out.used;
            unsigned char* const limit = out.buffer + out.capacity - margin;
            while (end - p >= 16 && dst <= limit) {
                const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), bytes);
                const auto mask = static_cast<std::uint32_t>(
                    _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, lf), _mm_cmpeq_epi8(bytes, cr))));
                if (mask == 0) {
                    dst += 16;
                    p += 16;
                    continue;
                }
                const auto lf_bits = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lf)));
                const int kept = std::countr_zero(mask);
                dst += kept;
                p += kept + 1;
                if ((lf_bits >> kept) & 1u) {
                    if (rules.dos) {
                        *dst++ = carriage_return;
                    }
                    *dst++ = line_feed;
                    if (rules.stop_at_line_start) {
                        // Whitespace that a text byte ends within this group
                        // is taken from the bytes already at hand.
                        const auto tab_bits =
                            static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(tab))));
                        const auto space_bits = tab_bits | static_cast<std::uint32_t>(_mm_movemask_epi8(
                                                               _mm_cmpeq_epi8(bytes, _mm_set1_epi8(blank))));
                        const int run = std::countr_zero(~(space_bits >> (kept + 1)));
                        const int stop = kept + 1 + run;
                        if (stop < 16 && ((mask >> stop) & 1u) == 0) {
                            const int tab_count = count_bits((tab_bits >> (kept + 1)) & ((1u << run) - 1));
                            if (put_leading(tab_count, run - tab_count, rules, dst)) {
                                p += run;
                                continue;
                            }
                        }
                        const unsigned char* const text = leading_at_once(p, end, rules, dst);
                        if (text == nullptr) {
                            out.used = static_cast<std::size_t>(dst - out.buffer);
                            at_line_start = true;
                            return p;
                        }
                        p = text;
                    }
                }
            }
            out.used = static_cast<std::size_t>(dst - out.buffer);
        }
        return portable_scans::copy_lines(p, end, rules, at_line_start, out);
    }
};

using vector_scans = sse2_scans;

#else

using vector_scans = portable_scans;

#endif

}  // namespace kodrix
