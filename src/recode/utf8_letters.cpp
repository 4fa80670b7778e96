// The vector twin of the UTF-8 input stage's common case: ASCII and the
// Russian letters, sixteen bytes at a time.
#include "recode/utf8_letters.hpp"

#include <bit>
#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KODRIX_SSSE3_LETTERS 1
#include <immintrin.h>
#endif

namespace kodrix {

#ifdef KODRIX_SSSE3_LETTERS

namespace {

// For each set of kept positions among 8 bytes, the shuffle that moves them
// to the front.
struct compaction_masks {
    std::array<std::array<std::uint8_t, 8>, 256> masks{};
};

constexpr compaction_masks make_compaction_masks()
{
    compaction_masks table;
    for (unsigned kept = 0; kept < 256; ++kept) {
        std::size_t n = 0;
        for (unsigned bit = 0; bit < 8; ++bit) {
            if ((kept >> bit) & 1u) {
                table.masks[kept][n++] = static_cast<std::uint8_t>(bit);
            }
        }
        while (n < 8) {
            table.masks[kept][n++] = 0x80;
        }
    }
    return table;
}

constexpr compaction_masks compaction = make_compaction_masks();

__attribute__((target("ssse3,popcnt"))) inline void store_kept(__m128i bytes, unsigned kept, unsigned char*& out)
{
    const __m128i mask = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(compaction.masks[kept].data()));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(bytes, mask));
    out += std::popcount(kept);
}

}  // namespace

__attribute__((target("ssse3,popcnt"))) const unsigned char* decode_letters(const unsigned char* p,
                                                                      const unsigned char* end,
                                                                      const letter_bytes& letters,
                                                                      unsigned char*& out)
{
    __m128i rows[6];  // letters 0x00..0x5F: the valid ones all lie there
    for (int row = 0; row < 6; ++row) {
        rows[row] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(letters.data() + 16 * row));
    }
    const __m128i d0 = _mm_set1_epi8(static_cast<char>(0xD0));
    const __m128i d1 = _mm_set1_epi8(static_cast<char>(0xD1));
    const __m128i top_two = _mm_set1_epi8(static_cast<char>(0xC0));
    const __m128i continuation = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i six_bits = _mm_set1_epi8(0x3F);
    const __m128i row_bits = _mm_set1_epi8(0x0F);
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i ascii = _mm_cmpgt_epi8(v, _mm_set1_epi8(-1));
        const __m128i is_d1 = _mm_cmpeq_epi8(v, d1);
        const __m128i lead = _mm_or_si128(_mm_cmpeq_epi8(v, d0), is_d1);
        const __m128i cont = _mm_cmpeq_epi8(_mm_and_si128(v, top_two), continuation);
        const unsigned lead_bits = static_cast<unsigned>(_mm_movemask_epi8(lead));
        const unsigned cont_bits = static_cast<unsigned>(_mm_movemask_epi8(cont));
        const unsigned ascii_bits = static_cast<unsigned>(_mm_movemask_epi8(ascii));
        // The letter's index: 0x40 after D1, and the continuation's six bits.
        const __m128i after_d1 = _mm_slli_si128(is_d1, 1);
        const __m128i index = _mm_or_si128(_mm_and_si128(v, six_bits), _mm_and_si128(after_d1, _mm_set1_epi8(0x40)));
        // Only А..я (0x10..0x4F), Ё (0x01) and ё (0x51) are letters every coding holds.
        const __m128i from_a = _mm_sub_epi8(index, _mm_set1_epi8(0x10));
        const __m128i in_alphabet = _mm_cmpeq_epi8(_mm_min_epu8(from_a, _mm_set1_epi8(0x3F)), from_a);
        const __m128i yo = _mm_or_si128(_mm_cmpeq_epi8(index, _mm_set1_epi8(0x01)),
                                        _mm_cmpeq_epi8(index, _mm_set1_epi8(0x51)));
        const unsigned letter_bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(in_alphabet, yo)));
        // The bytes that are ASCII or one of those letters written whole; the
        // group is taken up to the first other byte (a lead in the last place
        // waits for the next group).
        const unsigned letter_leads = lead_bits & ((cont_bits & letter_bits) >> 1);
        const unsigned good = ascii_bits | letter_leads | (letter_leads << 1);
        const int taken_count = std::countr_one(good & 0xFFFFu);
        if (taken_count == 0) {
            break;
        }
        const unsigned taken = taken_count == 16 ? 0xFFFFu : (1u << taken_count) - 1;
        const __m128i column = _mm_and_si128(index, row_bits);
        const __m128i row = _mm_srli_epi16(_mm_and_si128(index, _mm_set1_epi8(0x70)), 4);
        __m128i decoded = v;  // ASCII stays
        for (int r = 0; r < 6; ++r) {
            const __m128i in_row = _mm_andnot_si128(ascii, _mm_cmpeq_epi8(row, _mm_set1_epi8(static_cast<char>(r))));
            decoded = _mm_or_si128(_mm_andnot_si128(in_row, decoded),
                                   _mm_and_si128(in_row, _mm_shuffle_epi8(rows[r], column)));
        }
        const unsigned kept = ~lead_bits & taken;
        store_kept(decoded, kept & 0xFF, out);
        store_kept(_mm_srli_si128(decoded, 8), kept >> 8, out);
        p += taken_count;
    }
    return p;
}

bool letters_decoder_available()
{
    static const bool has = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt");
    return has;
}

#else

const unsigned char* decode_letters(const unsigned char* p, const unsigned char*, const letter_bytes&,
                                    unsigned char*&)
{
    return p;
}

bool letters_decoder_available()
{
    return false;
}

#endif

}  // namespace kodrix
