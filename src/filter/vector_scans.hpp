// The filter's two scans over a block, each as a vector path beside its twin.
#pragma once

#include "base/vector_level.hpp"
#include "filter/filter_settings.hpp"
#include "filter/line_bytes.hpp"
#include "filter/output_buffer.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace kodrix {

// What the text of a line needs done to its CR and LF bytes, and what the
// leading whitespace after each LF needs where a tab conversion is active.
struct line_rules {
    bool drop_cr;             // -d or -u
    bool dos;                 // each LF goes out as CR LF
    bool stop_at_line_start;  // a tab conversion takes over after each LF
    indentation indent;
    std::int64_t tab_width;
    blank_groups groups;  // of tab_width blanks, for -t; kept here, where the windows read it at each line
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
    static constexpr bool copies_whole_windows = false;

    // The end of the run of `byte` that starts at p (p itself holds `byte`).
    static const unsigned char* end_of_run(const unsigned char* p, const unsigned char* end, unsigned char byte)
    {
        while (p < end && *p == byte) {
            ++p;
        }
        return p;
    }

    static const unsigned char* copy_lines(const unsigned char* p, const unsigned char* end, const line_rules& rules,
                                           bool& at_line_start, output_buffer& out)
    {
        while (p < end) {
            const unsigned char byte = *p++;
            if (byte == line_feed) {
                put_line_end(out, rules.dos);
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

#define KODRIX_AVX2_TARGET __attribute__((target("avx2,bmi,popcnt")))

// What the line windows need of a vector width: the bytes acted on among 64,
// the whitespace among 32, a copy of 64 bytes and stores of 32 TABs or
// blanks. Sixteen bytes at a time with SSE2, which every x86-64 processor
// has.
struct sse2_lanes {
    static constexpr bool copies_whole_windows = false;

    __m128i lf;
    __m128i cr;  // CR where CRs are dropped, LF where they pass
    __m128i tabs;
    __m128i blanks;

    explicit sse2_lanes(const line_rules& rules)
        : lf(_mm_set1_epi8(static_cast<char>(line_feed))),
          cr(_mm_set1_epi8(static_cast<char>(rules.drop_cr ? carriage_return : line_feed))),
          tabs(_mm_set1_epi8(static_cast<char>(tab))),
          blanks(_mm_set1_epi8(static_cast<char>(blank)))
    {
    }

    static __m128i load(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static std::uint32_t mask(__m128i equal) { return static_cast<std::uint32_t>(_mm_movemask_epi8(equal)); }

    std::uint64_t specials_in_64(const unsigned char* p) const
    {
        std::uint64_t found = 0;
        for (int group = 0; group < 4; ++group) {
            const __m128i bytes = load(p + 16 * group);
            const std::uint32_t bits = mask(_mm_or_si128(_mm_cmpeq_epi8(bytes, lf), _mm_cmpeq_epi8(bytes, cr)));
            found |= std::uint64_t{bits} << (16 * group);
        }
        return found;
    }

    // The TABs and the TABs and blanks among the 32 bytes at p.
    void whitespace_in_32(const unsigned char* p, std::uint32_t& tab_bits, std::uint32_t& space_bits) const
    {
        const __m128i low = load(p);
        const __m128i high = load(p + 16);
        tab_bits = mask(_mm_cmpeq_epi8(low, tabs)) | mask(_mm_cmpeq_epi8(high, tabs)) << 16;
        space_bits = tab_bits | mask(_mm_cmpeq_epi8(low, blanks)) | mask(_mm_cmpeq_epi8(high, blanks)) << 16;
    }

    static void copy_64(unsigned char* dst, const unsigned char* src)
    {
        for (int group = 0; group < 4; ++group) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * group), load(src + 16 * group));
        }
    }

    static void store_32(unsigned char* dst, __m128i bytes)
    {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), bytes);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), bytes);
    }
    void tabs_32(unsigned char* dst) const { store_32(dst, tabs); }
    void blanks_32(unsigned char* dst) const { store_32(dst, blanks); }

    // Without a library call where the build may not assume the processor's
    // own instruction.
    static int count_bits(std::uint32_t bits)
    {
        bits = bits - ((bits >> 1) & 0x55555555u);
        bits = (bits & 0x33333333u) + ((bits >> 2) & 0x33333333u);
        bits = (bits + (bits >> 4)) & 0x0F0F0F0Fu;
        return static_cast<int>((bits * 0x01010101u) >> 24);
    }
};

// The same 32 bytes at a time with AVX2, where the processor has it; only
// code compiled into avx2_scans::copy_lines calls these.
struct avx2_lanes {
    static constexpr bool copies_whole_windows = false;

    __m256i lf;
    __m256i cr;
    __m256i tabs;
    __m256i blanks;

    KODRIX_AVX2_TARGET explicit avx2_lanes(const line_rules& rules)
        : lf(_mm256_set1_epi8(static_cast<char>(line_feed))),
          cr(_mm256_set1_epi8(static_cast<char>(rules.drop_cr ? carriage_return : line_feed))),
          tabs(_mm256_set1_epi8(static_cast<char>(tab))),
          blanks(_mm256_set1_epi8(static_cast<char>(blank)))
    {
    }

    KODRIX_AVX2_TARGET static __m256i load(const unsigned char* p)
    {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    KODRIX_AVX2_TARGET static std::uint32_t mask(__m256i equal)
    {
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(equal));
    }

    KODRIX_AVX2_TARGET std::uint64_t specials_in_64(const unsigned char* p) const
    {
        const __m256i low = load(p);
        const __m256i high = load(p + 32);
        const std::uint32_t low_bits = mask(_mm256_or_si256(_mm256_cmpeq_epi8(low, lf), _mm256_cmpeq_epi8(low, cr)));
        const std::uint32_t high_bits = mask(_mm256_or_si256(_mm256_cmpeq_epi8(high, lf), _mm256_cmpeq_epi8(high, cr)));
        return std::uint64_t{low_bits} | std::uint64_t{high_bits} << 32;
    }

    KODRIX_AVX2_TARGET void whitespace_in_32(const unsigned char* p, std::uint32_t& tab_bits,
                                             std::uint32_t& space_bits) const
    {
        const __m256i bytes = load(p);
        tab_bits = mask(_mm256_cmpeq_epi8(bytes, tabs));
        space_bits = tab_bits | mask(_mm256_cmpeq_epi8(bytes, blanks));
    }

    KODRIX_AVX2_TARGET static void copy_64(unsigned char* dst, const unsigned char* src)
    {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), load(src));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 32), load(src + 32));
    }

    KODRIX_AVX2_TARGET void tabs_32(unsigned char* dst) const
    {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), tabs);
    }
    KODRIX_AVX2_TARGET void blanks_32(unsigned char* dst) const
    {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), blanks);
    }

    KODRIX_AVX2_TARGET static int count_bits(std::uint32_t bits) { return __builtin_popcount(bits); }
};

// With AVX-512 a window is copied without a branch for each byte acted on
// where each of its lines starts with text, or (under -t) with blanks that
// end within the window: the CRs dropped, the CR put before each LF
// under `dos` and the leading blanks made TABs are one compress of the
// window's bytes. The rest is done as with AVX2.
struct avx512_lanes : avx2_lanes {
    static constexpr bool copies_whole_windows = true;

    // Where each byte of a half window's output comes from under `dos`: a CR
    // from the first operand before each byte, the byte itself (64 and on)
    // after it; the compress keeps the CRs before LFs only.
    static constexpr std::array<std::array<std::uint8_t, 64>, 2> pair_places = [] {
        std::array<std::array<std::uint8_t, 64>, 2> places{};
        for (std::size_t half = 0; half < 2; ++half) {
            for (std::size_t j = 0; j < 64; ++j) {
                places[half][j] = static_cast<std::uint8_t>(j % 2 == 0 ? 0 : 64 + 32 * half + j / 2);
            }
        }
        return places;
    }();

    __m512i wide_lf;
    __m512i wide_cr;  // the CRs dropped, and the one put before each LF under `dos`
    __m512i wide_tabs;
    __m512i wide_blanks;
    const blank_groups& groups;  // the rules' own: under -t, what becomes of each run of leading blanks
    std::int64_t tab_width;
    bool drop_cr;
    bool dos;
    bool blanks_to_tabs;

    KODRIX_AVX512_TARGET explicit avx512_lanes(const line_rules& rules)
        : avx2_lanes(rules),
          wide_lf(_mm512_set1_epi8(static_cast<char>(line_feed))),
          wide_cr(_mm512_set1_epi8(static_cast<char>(carriage_return))),
          wide_tabs(_mm512_set1_epi8(static_cast<char>(tab))),
          wide_blanks(_mm512_set1_epi8(static_cast<char>(blank))),
          groups(rules.groups),
          tab_width(rules.tab_width),
          drop_cr(rules.drop_cr),
          dos(rules.dos),
          blanks_to_tabs(rules.indent == indentation::blanks_to_tabs && rules.tab_width > 0)
    {
    }

    // The leading whitespace of the window's lines under -t, made TABs in
    // `bytes` and the bytes it drops returned. Each run starts at a place in
    // `first_spaces` and ends, before the window does, at the next place in
    // `run_ends`. Of blanks alone, each complete group's last blank becomes
    // a TAB and the others go; with TABs among them, the run is written as
    // the per-line path writes it: a TAB for each TAB and each complete
    // group of the blanks, then the blanks left, then the rest goes.
    KODRIX_AVX512_TARGET std::uint64_t drop_leading_blanks(__m512i& bytes, std::uint64_t first_spaces,
                                                           std::uint64_t run_ends, std::uint64_t leading_tabs) const
    {
        if (leading_tabs != 0) {
            return put_tabs_first(bytes, first_spaces, run_ends, leading_tabs);
        }
        std::uint64_t first_blanks = first_spaces;
        std::uint64_t made_tabs = 0;
        std::uint64_t dropped = 0;
        while (first_blanks != 0) {
            const int start = std::countr_zero(first_blanks);
            first_blanks &= first_blanks - 1;
            const auto run = static_cast<std::size_t>(std::countr_zero(run_ends >> start));
            made_tabs |= groups.group_end_bits[run] << start;
            dropped |= groups.inner_group_bits[run] << start;
        }
        bytes = _mm512_mask_blend_epi8(made_tabs, bytes, wide_tabs);
        return dropped;
    }

    KODRIX_AVX512_TARGET std::uint64_t put_tabs_first(__m512i& bytes, std::uint64_t first_spaces,
                                                      std::uint64_t run_ends, std::uint64_t leading_tabs) const
    {
        std::uint64_t made_tabs = 0;
        std::uint64_t made_blanks = 0;
        std::uint64_t dropped = 0;
        while (first_spaces != 0) {
            const int start = std::countr_zero(first_spaces);
            first_spaces &= first_spaces - 1;
            const auto length = static_cast<unsigned>(std::countr_zero(run_ends >> start));
            const std::uint64_t run = _bzhi_u64(~std::uint64_t{0}, length) << start;
            const auto tab_count = static_cast<unsigned>(std::popcount(leading_tabs & run));
            const std::size_t blank_count = length - tab_count;
            const unsigned tabs_out = tab_count + groups.groups[blank_count];
            const std::uint64_t run_tabs = _bzhi_u64(~std::uint64_t{0}, tabs_out) << start;
            const std::uint64_t kept = _bzhi_u64(~std::uint64_t{0}, tabs_out + groups.left[blank_count]) << start;
            made_tabs |= run_tabs;
            made_blanks |= kept & ~run_tabs;
            dropped |= run & ~kept;
        }
        bytes = _mm512_mask_blend_epi8(made_blanks, _mm512_mask_blend_epi8(made_tabs, bytes, wide_tabs), wide_blanks);
        return dropped;
    }

    // One load and one store, where AVX2's copy takes two of each: -b's runs
    // copy the text after each of them so.
    KODRIX_AVX512_TARGET static void copy_64(unsigned char* dst, const unsigned char* src)
    {
        _mm512_storeu_si512(dst, _mm512_loadu_si512(src));
    }

    // Under -b, without CRs to drop and without `dos`: the text of the
    // window's pieces as it is and each run of leading whitespace as its
    // blanks, a TAB as tab_width; a run at a time, starting at the places
    // in `first_spaces` and ending, before `taken_count`, at the next place
    // in `run_ends`. The blanks of all runs together are at most 64.
    KODRIX_AVX512_TARGET unsigned char* put_expanded_lines(const unsigned char* p, unsigned char* dst,
                                                           std::uint64_t first_spaces, std::uint64_t run_ends,
                                                           std::uint64_t tabs_here, int taken_count) const
    {
        int text = 0;  // where the bytes not yet written start
        while (first_spaces != 0) {
            const int start = std::countr_zero(first_spaces);
            first_spaces &= first_spaces - 1;
            const int run_end = start + std::countr_zero(run_ends >> start);
            const std::uint64_t run_tabs = _bzhi_u64(tabs_here, static_cast<unsigned>(run_end)) >> start;
            const std::int64_t count = run_end - start + (tab_width - 1) * std::popcount(run_tabs);
            copy_64(dst, p + text);
            dst += start - text;
            _mm512_storeu_si512(dst, wide_blanks);
            dst += count;
            text = run_end;
        }
        copy_64(dst, p + text);
        return dst + (taken_count - text);
    }

    // What copy_whole_window did: the end of what it wrote, and how many
    // of the window's bytes it took (0: none, nothing written).
    struct window_copy {
        unsigned char* end;
        int taken;
    };

    // Writes the window of 64 bytes at p at dst, reaching at most 192 bytes
    // on. With `converts`, `at_line_start` says that a line starts at p (the
    // last window ended with an LF, or before a line it left), and is set
    // for the next window: a line whose leading whitespace reaches the
    // window's end is left to it. Takes nothing where a line starts with
    // whitespace the leading rules must see: under -t a CR that is dropped
    // or whitespace that fills the window; under -b a CR that is dropped,
    // whitespace that fills the window or makes more than 64 blanks, or any
    // line's whitespace with CRs to drop or under `dos`.
    template <bool converts>
    KODRIX_AVX512_TARGET window_copy copy_whole_window(const unsigned char* p, unsigned char* dst,
                                                       bool& at_line_start) const
    {
        __m512i bytes = _mm512_loadu_si512(p);
        std::uint64_t lfs = _mm512_cmpeq_epi8_mask(bytes, wide_lf);
        const std::uint64_t crs = drop_cr ? std::uint64_t{_mm512_cmpeq_epi8_mask(bytes, wide_cr)} : 0;
        std::uint64_t dropped = crs;
        std::uint64_t taken = ~std::uint64_t{0};
        int taken_count = 64;
        if constexpr (converts) {
            const std::uint64_t tabs_here = _mm512_cmpeq_epi8_mask(bytes, wide_tabs);
            const std::uint64_t blanks_here = _mm512_cmpeq_epi8_mask(bytes, wide_blanks);
            const bool starts_at_line = at_line_start;
            std::uint64_t starts = lfs << 1 | std::uint64_t{starts_at_line};
            at_line_start = (lfs >> 63) != 0;
            if ((starts & (crs | tabs_here | blanks_here)) != 0) {
                // Leading whitespace: taken here where text or the line's
                // end ends each run (a line of whitespace converts as any
                // other).
                const std::uint64_t spaces = blanks_here | tabs_here;
                const std::uint64_t opening = crs;
                std::uint64_t first_spaces = starts & spaces;
                const std::uint64_t carried = spaces + first_spaces;  // each run cleared, its end set
                std::uint64_t leading = spaces & ~carried;
                if ((leading >> 63) != 0) {
                    // Whitespace to the window's end: its line is the next
                    // window's, from its start.
                    taken_count = 63 - std::countl_zero(starts);
                    taken = _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(taken_count));
                    at_line_start = true;
                    starts &= taken;
                    first_spaces &= taken;
                    leading &= taken;
                    lfs &= taken;
                }
                const std::uint64_t run_ends = carried & ~spaces & taken;
                const bool takes =
                    blanks_to_tabs ||
                    (!dos && crs == 0 &&
                     std::popcount(leading) + (tab_width - 1) * std::popcount(leading & tabs_here) <= 64);
                if (!takes || taken_count == 0 || (starts & opening) != 0 || (run_ends & opening) != 0) {
                    at_line_start = starts_at_line;
                    return {dst, 0};
                }
                if (!blanks_to_tabs) {
                    return {put_expanded_lines(p, dst, first_spaces, run_ends, tabs_here, taken_count), taken_count};
                }
                dropped |= drop_leading_blanks(bytes, first_spaces, run_ends, leading & tabs_here);
            }
        }
        if (!dos) {
            if (dropped == 0 && taken_count == 64) {
                _mm512_storeu_si512(dst, bytes);  // most text: a plain copy
                return {dst + 64, 64};
            }
            const std::uint64_t kept = ~dropped & taken;
            _mm512_storeu_si512(dst, _mm512_maskz_compress_epi8(kept, bytes));
            return {dst + std::popcount(kept), taken_count};
        }
        constexpr std::uint64_t even_bits = 0x5555555555555555u;
        for (std::size_t half = 0; half < 2; ++half) {
            const auto half_lfs = static_cast<std::uint32_t>(lfs >> (32 * half));
            const auto half_kept = static_cast<std::uint32_t>((~dropped & taken) >> (32 * half));
            const std::uint64_t kept = _pdep_u64(half_lfs, even_bits) | _pdep_u64(half_kept, even_bits << 1);
            const __m512i pairs =
                _mm512_permutex2var_epi8(wide_cr, _mm512_loadu_si512(pair_places[half].data()), bytes);
            _mm512_storeu_si512(dst, _mm512_maskz_compress_epi8(kept, pairs));
            dst += std::popcount(kept);
        }
        return {dst, taken_count};
    }
};

// The vector copy of lines, written once for each vector width.
template <typename Lanes>
struct line_windows {
    // Writes at dst the conversion of leading whitespace of fewer than 32
    // bytes that a text byte ends, touching at most 64 bytes; false, writing
    // nothing, for a conversion longer than that.
    static bool put_leading(const Lanes& lanes, int tab_count, int blank_count, const line_rules& rules,
                            unsigned char*& dst)
    {
        if (rules.indent == indentation::tabs_to_blanks) {
            const std::int64_t count = tab_count * rules.tab_width + blank_count;
            if (count > 64) {
                return false;
            }
            lanes.blanks_32(dst);
            lanes.blanks_32(dst + 32);
            dst += count;
            return true;
        }
        // A TAB passes and leaves the count of blanks alone, so in any order
        // the output is a TAB for each TAB and each complete group, then the
        // rest of the blanks before the text.
        const int groups = rules.groups.groups[static_cast<std::size_t>(blank_count)];
        const int tabs_out = tab_count + groups;
        lanes.tabs_32(dst);
        lanes.blanks_32(dst + tabs_out);
        dst += tabs_out + rules.groups.left[static_cast<std::size_t>(blank_count)];
        return true;
    }

    // The leading whitespace of the line that starts at p, converted at dst
    // (touching at most 64 bytes) from the next 32 bytes; returns its length.
    // Returns -1, writing nothing, where the general rules must take it on:
    // whitespace that fills the 32 bytes or ends at a byte they act on, or a
    // conversion of more than 64 bytes. No blanks are held here: the LF
    // before released them.
    static int put_leading_at(const Lanes& lanes, const unsigned char* p, const line_rules& rules, unsigned char*& dst)
    {
        std::uint32_t tab_bits = 0;
        std::uint32_t space_bits = 0;
        lanes.whitespace_in_32(p, tab_bits, space_bits);
        const int run = std::countr_zero(~space_bits);
        if (run == 32) {
            return -1;
        }
        const unsigned char first = p[run];
        if (first == line_feed || (first == carriage_return && rules.drop_cr)) {
            return -1;
        }
        const int tab_count = Lanes::count_bits(tab_bits & ((std::uint32_t{1} << run) - 1));
        return put_leading(lanes, tab_count, run - tab_count, rules, dst) ? run : -1;
    }

    // Copies the text of lines 64 bytes at a time while 160 are left: each
    // byte as it is, each LF as the line end (CR LF under `dos`), each CR
    // dropped where `drop_cr`, and with `converts` the leading whitespace
    // after an LF converted where put_leading_at can. The bytes acted on in
    // a window of 64 are found at once and the text between them copied 64
    // bytes at a time, so the next window's loads never wait for this one's
    // results. Sets `stopped_at_line_start` where the general rules must
    // take on the whitespace at the returned place. The output is kept in
    // locals between the stores (a byte store may alias the buffer's fields).
    template <bool converts>
    static const unsigned char* copy_windows(const unsigned char* p, const unsigned char* end, const line_rules& rules,
                                             bool& stopped_at_line_start, output_buffer& out)
    {
        const Lanes lanes(rules);
        // Room for what one window can make: its text, a line end and a
        // conversion of up to 64 bytes for each of its lines, and the last
        // copy of 64 bytes. A whitespace may end up to 95 bytes into the
        // window, and the copy after it reads 64 more.
        constexpr std::size_t margin = 2048;
        constexpr std::ptrdiff_t needed = 160;
        if (out.capacity < 4 * margin) {
            return p;
        }
        // A line starts at p: the last whole window ended with its LF, or
        // left the line's leading whitespace to the window at p.
        bool line_starts_here = false;
        while (end - p >= needed) {
            if (out.capacity - out.used < margin) {
                flush_output(out);
            }
            unsigned char* dst = out.buffer + out.used;
            unsigned char* const limit = out.buffer + out.capacity - margin;
            while (end - p >= needed && dst <= limit) {
                const unsigned char* const window = p;
                if constexpr (Lanes::copies_whole_windows) {
                    const auto copied = lanes.template copy_whole_window<converts>(window, dst, line_starts_here);
                    if (copied.taken > 0) {
                        dst = copied.end;
                        p = window + copied.taken;
                        continue;
                    }
                    if (line_starts_here) {
                        // Its leading whitespace is the general rules'.
                        out.used = static_cast<std::size_t>(dst - out.buffer);
                        stopped_at_line_start = true;
                        return window;
                    }
                }
                std::uint64_t specials = lanes.specials_in_64(window);
                int text = 0;  // where the bytes not yet copied start
                while (specials != 0) {
                    const int found = std::countr_zero(specials);
                    specials &= specials - 1;
                    Lanes::copy_64(dst, window + text);
                    dst += found - text;
                    text = found + 1;
                    if (window[found] != line_feed) {
                        continue;  // a CR that is dropped
                    }
                    dst = put_line_end_at(dst, rules.dos);
                    if constexpr (converts) {
                        const int leading = put_leading_at(lanes, window + text, rules, dst);
                        if (leading < 0) {
                            out.used = static_cast<std::size_t>(dst - out.buffer);
                            stopped_at_line_start = true;
                            return window + text;
                        }
                        // Whitespace holds no byte acted on, nor does the
                        // byte after it: no bit of `specials` is passed.
                        text += leading;
                    }
                }
                Lanes::copy_64(dst, window + text);
                if (text > 64) [[unlikely]] {
                    // A whitespace that ran past the window: the next starts
                    // at the line's text.
                    p = window + text;
                } else {
                    dst += 64 - text;
                    p = window + 64;
                }
            }
            out.used = static_cast<std::size_t>(dst - out.buffer);
        }
        stopped_at_line_start = line_starts_here;
        return p;
    }

    // Copies the text of lines up to the end of the data, the last bytes of
    // a block by the portable loop. With `stop_at_line_start` it returns
    // just after an LF whose leading whitespace the general rules must take.
    static const unsigned char* copy_lines(const unsigned char* p, const unsigned char* end, const line_rules& rules,
                                           bool& at_line_start, output_buffer& out)
    {
        bool stopped_at_line_start = false;
        p = rules.stop_at_line_start ? copy_windows<true>(p, end, rules, stopped_at_line_start, out)
                                     : copy_windows<false>(p, end, rules, stopped_at_line_start, out);
        if (stopped_at_line_start) {
            at_line_start = true;
            return p;
        }
        return portable_scans::copy_lines(p, end, rules, at_line_start, out);
    }
};

struct sse2_scans {
    static constexpr bool has_fused_copy = true;
    static constexpr bool copies_whole_windows = false;

    static const unsigned char* end_of_run(const unsigned char* p, const unsigned char* end, unsigned char byte)
    {
        const __m128i wanted = _mm_set1_epi8(static_cast<char>(byte));
        while (end - p >= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted))) & 0xFFFFu;
            if (other != 0) {
                return p + std::countr_zero(other);
            }
            p += 16;
        }
        return portable_scans::end_of_run(p, end, byte);
    }

    static const unsigned char* copy_lines(const unsigned char* p, const unsigned char* end, const line_rules& rules,
                                           bool& at_line_start, output_buffer& out)
    {
        return line_windows<sse2_lanes>::copy_lines(p, end, rules, at_line_start, out);
    }
};

// Only where the processor has AVX2: the whole copy is compiled for it.
struct avx2_scans : sse2_scans {
    KODRIX_AVX2_TARGET __attribute__((flatten)) static const unsigned char* copy_lines(const unsigned char* p,
                                                                                       const unsigned char* end,
                                                                                       const line_rules& rules,
                                                                                       bool& at_line_start,
                                                                                       output_buffer& out)
    {
        return line_windows<avx2_lanes>::copy_lines(p, end, rules, at_line_start, out);
    }
};

// Its windows take every CR dropped at once, so it copies for -u too.
struct avx512_scans : avx2_scans {
    static constexpr bool copies_whole_windows = true;

    KODRIX_AVX512_TARGET __attribute__((flatten)) static const unsigned char* copy_lines(const unsigned char* p,
                                                                                         const unsigned char* end,
                                                                                         const line_rules& rules,
                                                                                         bool& at_line_start,
                                                                                         output_buffer& out)
    {
        return line_windows<avx512_lanes>::copy_lines(p, end, rules, at_line_start, out);
    }
};

#endif

}  // namespace kodrix
