// The filter's two scans over a block, each as a vector path beside its twin.
#pragma once

#include "recode/filter_output.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kodrix {

inline constexpr unsigned char blank = 0x20;
inline constexpr unsigned char tab = 0x09;
inline constexpr unsigned char carriage_return = 0x0D;
inline constexpr unsigned char line_feed = 0x0A;

// What the text of a line needs done to its CR and LF bytes.
struct line_rules {
    bool drop_cr;             // -d or -u
    bool dos;                 // each LF goes out as CR LF
    bool stop_at_line_start;  // a tab conversion takes over after each LF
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

    // Copies the text of lines up to the end of the data: each byte as it is,
    // each LF as the line end (CR LF under `dos`), each CR dropped where
    // `drop_cr`. With `stop_at_line_start` it returns just after the first LF,
    // for the next line's leading whitespace. The output is kept in locals
    // between the stores (a byte store may alias the buffer's fields), and a
    // group of sixteen is stored whole, only its part before the first byte
    // acted on being kept.
    static const unsigned char* copy_lines(const unsigned char* p, const unsigned char* end, const line_rules& rules,
                                           bool& at_line_start, filter_output& out)
    {
        const __m128i lf = _mm_set1_epi8(static_cast<char>(line_feed));
        const __m128i cr = _mm_set1_epi8(static_cast<char>(rules.drop_cr ? carriage_return : line_feed));
        // Room for one group and a line end after it.
        constexpr std::size_t margin = 16 + 2;
        while (end - p >= 16) {
            if (out.capacity - out.used < margin) {
                flush_output(out);
            }
            unsigned char* dst = out.buffer + out.used;
            unsigned char* const limit = out.buffer + out.capacity - margin;
            while (end - p >= 16 && dst <= limit) {
                const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), bytes);
                const unsigned mask = static_cast<unsigned>(
                    _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, lf), _mm_cmpeq_epi8(bytes, cr))));
                if (mask == 0) {
                    dst += 16;
                    p += 16;
                    continue;
                }
                const int kept = std::countr_zero(mask);
                dst += kept;
                p += kept;
                if (*p++ == line_feed) {
                    if (rules.dos) {
                        *dst++ = carriage_return;
                    }
                    *dst++ = line_feed;
                    if (rules.stop_at_line_start) {
                        out.used = static_cast<std::size_t>(dst - out.buffer);
                        at_line_start = true;
                        return p;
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
