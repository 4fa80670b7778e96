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
// finder's memchr search followed by one copy of the run.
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

    static const unsigned char* copy_to_either(const unsigned char* p, const unsigned char* end,
                                               unsigned char first, unsigned char second, filter_output& out)
    {
        while (p < end && *p != first && *p != second) {
            put_byte(out, *p++);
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

    // Copies the text of a line up to the next `first` or `second` (or the
    // end) and returns where it stopped. Each group of sixteen is stored whole
    // into the buffer and only as much of it is kept as precedes the first
    // byte wanted.
    static const unsigned char* copy_to_either(const unsigned char* p, const unsigned char* end,
                                               unsigned char first, unsigned char second, filter_output& out)
    {
        const __m128i first_byte = _mm_set1_epi8(static_cast<char>(first));
        const __m128i second_byte = _mm_set1_epi8(static_cast<char>(second));
        while (end - p >= 16) {
            if (out.capacity - out.used < 16) {
                flush_output(out);
            }
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out.buffer + out.used), bytes);
            const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(
                _mm_or_si128(_mm_cmpeq_epi8(bytes, first_byte), _mm_cmpeq_epi8(bytes, second_byte))));
            if (mask != 0) {
                const int kept = std::countr_zero(mask);
                out.used += static_cast<std::size_t>(kept);
                return p + kept;
            }
            out.used += 16;
            p += 16;
        }
        return portable_scans::copy_to_either(p, end, first, second, out);
    }
};

using vector_scans = sse2_scans;

#else

using vector_scans = portable_scans;

#endif

}  // namespace kodrix
