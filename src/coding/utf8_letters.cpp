// The vector loops of the UTF-8 stages' common case: ASCII and the Russian
// letters, 16, 32 or 64 bytes at a time.
#include "coding/utf8_letters.hpp"

#include "coding/utf8_lead.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KODRIX_SSSE3_LETTERS 1
#include <immintrin.h>
#endif

namespace kodrix {

void find_row_of_letters(letter_bytes& letters)
{
    constexpr std::size_t first = 0x10;
    constexpr std::size_t last = 0x4F;
    const int start = letters.of[first];
    bool in_a_row = start + static_cast<int>(last - first) <= 0xFF;
    for (std::size_t i = first; i <= last && in_a_row; ++i) {
        in_a_row = letters.of[i] == start + static_cast<int>(i - first);
    }
    letters.first_of_row = in_a_row ? start : -1;
}

#ifdef KODRIX_SSSE3_LETTERS

namespace {

// For each of 256 keys, the shuffle that moves the bytes at the positions the
// key keeps (`kept_positions`, a mask of up to 16) to the front, in order; the
// rest of the shuffle clears.
template <std::size_t width>
using shuffle_table = std::array<std::array<std::uint8_t, width>, 256>;

template <std::size_t width, typename Positions>
constexpr shuffle_table<width> make_shuffles(Positions kept_positions)
{
    shuffle_table<width> table{};
    for (unsigned key = 0; key < 256; ++key) {
        const unsigned kept = kept_positions(key);
        std::size_t n = 0;
        for (unsigned bit = 0; bit < width; ++bit) {
            if ((kept >> bit) & 1u) {
                table[key][n++] = static_cast<std::uint8_t>(bit);
            }
        }
        while (n < width) {
            table[key][n++] = 0x80;
        }
    }
    return table;
}

// Of 8 bytes, those a mask keeps.
constexpr shuffle_table<8> compaction = make_shuffles<8>([](unsigned kept) { return kept; });

__attribute__((target("ssse3,popcnt"))) inline unsigned char* store_kept(__m128i bytes, unsigned kept,
                                                                         unsigned char* out)
{
    const __m128i mask = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(compaction[kept].data()));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(bytes, mask));
    return out + std::popcount(kept);
}

}  // namespace

namespace {

__attribute__((target("ssse3,popcnt"))) const unsigned char* decode_letters_16(const unsigned char* p,
                                                                               const unsigned char* end,
                                                                               const letter_bytes& letters,
                                                                               unsigned char*& out_ref)
{
    // Kept in a local: the stores through it may alias a reference.
    unsigned char* out = out_ref;
    __m128i rows[6];  // letters 0x00..0x5F: the valid ones all lie there
    for (int row = 0; row < 6; ++row) {
        rows[row] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(letters.of.data() + 16 * row));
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
        const __m128i yo =
            _mm_or_si128(_mm_cmpeq_epi8(index, _mm_set1_epi8(0x01)), _mm_cmpeq_epi8(index, _mm_set1_epi8(0x51)));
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
        out = store_kept(decoded, kept & 0xFF, out);
        out = store_kept(_mm_srli_si128(decoded, 8), kept >> 8, out);
        p += taken_count;
    }
    out_ref = out;
    return p;
}

// The same, 32 bytes a group; the byte before p must be readable (it tells
// whether a continuation follows D0 or D1). Made once for letters in a row,
// which need no table in registers, and once for the others.
template <bool in_a_row>
__attribute__((target("avx2,popcnt"))) const unsigned char* decode_letters_32(const unsigned char* p,
                                                                              const unsigned char* end,
                                                                              const letter_bytes& letters,
                                                                              unsigned char*& out_ref)
{
    // Kept in a local: the stores through it may alias a reference.
    unsigned char* out = out_ref;
    __m256i rows[6];
    for (int row = 0; row < 6; ++row) {
        rows[row] = _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(letters.of.data() + 16 * row)));
    }
    const __m256i d0 = _mm256_set1_epi8(static_cast<char>(0xD0));
    const __m256i d1 = _mm256_set1_epi8(static_cast<char>(0xD1));
    const __m256i row_start = _mm256_set1_epi8(static_cast<char>(letters.first_of_row));
    const __m256i capital_yo = _mm256_set1_epi8(static_cast<char>(letters.of[0x01]));
    const __m256i small_yo = _mm256_set1_epi8(static_cast<char>(letters.of[0x51]));
    while (end - p >= 32) {
        // The usual step, known from one byte: the whole group, or all but a
        // lead in its last place (its letter goes with the next group). The
        // next group's loads need not wait for this group's masks.
        const int usual_step = 32 - static_cast<int>((p[31] & 0xFE) == 0xD0);
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 1));
        const __m256i ascii = _mm256_cmpgt_epi8(v, _mm256_set1_epi8(-1));
        const __m256i lead = _mm256_or_si256(_mm256_cmpeq_epi8(v, d0), _mm256_cmpeq_epi8(v, d1));
        const __m256i cont = _mm256_cmpeq_epi8(_mm256_and_si256(v, _mm256_set1_epi8(static_cast<char>(0xC0))),
                                               _mm256_set1_epi8(static_cast<char>(0x80)));
        const std::uint32_t lead_bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(lead));
        const std::uint32_t cont_bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(cont));
        const std::uint32_t ascii_bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(ascii));
        const __m256i after_d1 = _mm256_cmpeq_epi8(before, d1);
        const __m256i index = _mm256_or_si256(_mm256_and_si256(v, _mm256_set1_epi8(0x3F)),
                                              _mm256_and_si256(after_d1, _mm256_set1_epi8(0x40)));
        const __m256i from_a = _mm256_sub_epi8(index, _mm256_set1_epi8(0x10));
        const __m256i in_alphabet = _mm256_cmpeq_epi8(_mm256_min_epu8(from_a, _mm256_set1_epi8(0x3F)), from_a);
        const __m256i yo = _mm256_or_si256(_mm256_cmpeq_epi8(index, _mm256_set1_epi8(0x01)),
                                           _mm256_cmpeq_epi8(index, _mm256_set1_epi8(0x51)));
        const std::uint32_t letter_bits =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(in_alphabet, yo)));
        const std::uint32_t letter_leads = lead_bits & ((cont_bits & letter_bits) >> 1);
        const std::uint32_t good = ascii_bits | letter_leads | (letter_leads << 1);
        const int taken_count = std::countr_one(good);
        if (taken_count == 0) {
            break;
        }
        __m256i decoded = v;
        if constexpr (in_a_row) {
            // А to я by one addition, then Ё and ё; the other bytes not
            // ASCII are leads, which are dropped, or are not taken.
            const __m256i not_ascii = _mm256_xor_si256(ascii, _mm256_set1_epi8(-1));
            decoded = _mm256_blendv_epi8(decoded, _mm256_add_epi8(from_a, row_start), not_ascii);
            decoded = _mm256_blendv_epi8(decoded, capital_yo,
                                         _mm256_and_si256(not_ascii, _mm256_cmpeq_epi8(index, _mm256_set1_epi8(0x01))));
            decoded = _mm256_blendv_epi8(decoded, small_yo,
                                         _mm256_and_si256(not_ascii, _mm256_cmpeq_epi8(index, _mm256_set1_epi8(0x51))));
        } else {
            const __m256i column = _mm256_and_si256(index, _mm256_set1_epi8(0x0F));
            const __m256i row = _mm256_srli_epi16(_mm256_and_si256(index, _mm256_set1_epi8(0x70)), 4);
            for (int r = 0; r < 6; ++r) {
                const __m256i in_row =
                    _mm256_andnot_si256(ascii, _mm256_cmpeq_epi8(row, _mm256_set1_epi8(static_cast<char>(r))));
                decoded = _mm256_blendv_epi8(decoded, _mm256_shuffle_epi8(rows[r], column), in_row);
            }
        }
        const std::uint32_t taken = taken_count == 32 ? 0xFFFFFFFFu : (1u << taken_count) - 1;
        const std::uint32_t kept = ~lead_bits & taken;
        const __m128i low = _mm256_castsi256_si128(decoded);
        const __m128i high = _mm256_extracti128_si256(decoded, 1);
        out = store_kept(low, kept & 0xFF, out);
        out = store_kept(_mm_srli_si128(low, 8), (kept >> 8) & 0xFF, out);
        out = store_kept(high, (kept >> 16) & 0xFF, out);
        out = store_kept(_mm_srli_si128(high, 8), kept >> 24, out);
        if (taken_count == usual_step) [[likely]] {
            p += usual_step;
        } else {
            p += taken_count;
            break;  // at a byte that is no letter: not worth another group
        }
    }
    out_ref = out;
    return p;
}

// The character of two or three bytes at p that a coding may have: its
// byte after the table written at `out`, and its length; 0, writing
// nothing, for one of no byte in `others`, or bytes that are no whole
// character (the plain loop takes those on).
inline std::size_t put_other_character(const unsigned char* p, const unsigned char* end,
                                       const narrow_characters& others, unsigned char*& out)
{
    const utf8_lead lead = classify_utf8_lead(p[0]);
    if (lead.length < 2 || lead.length > 3 || end - p < static_cast<std::ptrdiff_t>(lead.length) ||
        p[1] < lead.lowest || p[1] > lead.highest) {
        return 0;
    }
    char32_t character = lead.bits << 6 | (p[1] & 0x3Fu);
    if (lead.length == 3) {
        if ((p[2] & 0xC0) != 0x80) {
            return 0;
        }
        character = character << 6 | (p[2] & 0x3Fu);
    }
    if (character >= others.count || others.byte_of[character] < 0) {
        return 0;
    }
    *out++ = others.table[static_cast<std::size_t>(others.byte_of[character])];
    return lead.length;
}

// 64 bytes a group: the whole table of letters in two vectors, so one
// permute looks every letter up, for every coding; a compress drops the
// leads. Each store reaches at most 64 bytes past `out`, which is never
// past the bytes read. The byte before p must be readable.
// Every group is 64 bytes on, so that the next group's place never waits
// for a load: a lead in a group's last place is taken (leads write
// nothing), its letter is checked as the next group's first byte, and
// where that is no letter, or no group follows, the lead is given back.
KODRIX_AVX512_TARGET const unsigned char* decode_letters_avx512(const unsigned char* p, const unsigned char* end,
                                                                const letter_bytes& letters,
                                                                const narrow_characters& others,
                                                                unsigned char*& out_ref)
{
    unsigned char* out = out_ref;
    const __m512i low_half = _mm512_loadu_si512(letters.of.data());
    const __m512i high_half = _mm512_loadu_si512(letters.of.data() + 64);
    std::uint64_t split = 0;  // 1: the group before took the lead of this group's first byte
    while (end - p >= 64) {
        const __m512i v = _mm512_loadu_si512(p);
        const __m512i before = _mm512_loadu_si512(p - 1);
        const std::uint64_t ascii = ~std::uint64_t{_mm512_movepi8_mask(v)};
        const std::uint64_t lead = _mm512_cmpeq_epi8_mask(
            _mm512_and_si512(v, _mm512_set1_epi8(static_cast<char>(0xFE))), _mm512_set1_epi8(static_cast<char>(0xD0)));
        const std::uint64_t cont = _mm512_cmpeq_epi8_mask(
            _mm512_and_si512(v, _mm512_set1_epi8(static_cast<char>(0xC0))), _mm512_set1_epi8(static_cast<char>(0x80)));
        const std::uint64_t after_d1 = _mm512_cmpeq_epi8_mask(before, _mm512_set1_epi8(static_cast<char>(0xD1)));
        const __m512i six_bits = _mm512_and_si512(v, _mm512_set1_epi8(0x3F));
        const __m512i index = _mm512_mask_add_epi8(six_bits, after_d1, six_bits, _mm512_set1_epi8(0x40));
        const std::uint64_t letter =
            _mm512_cmplt_epu8_mask(_mm512_sub_epi8(index, _mm512_set1_epi8(0x10)), _mm512_set1_epi8(0x40)) |
            _mm512_cmpeq_epi8_mask(index, _mm512_set1_epi8(0x01)) |
            _mm512_cmpeq_epi8_mask(index, _mm512_set1_epi8(0x51));
        const std::uint64_t letter_leads = lead & ((cont & letter) >> 1);
        const std::uint64_t last_lead = lead & std::uint64_t{1} << 63;
        // After a lead taken at the group before's end, the first byte must
        // be its letter's second byte, and nothing else.
        const int taken_count = std::countr_one(((ascii | letter_leads | (letter_leads << 1) | last_lead) & ~split) |
                                                (split & cont & letter));
        const __m512i decoded = _mm512_mask_blend_epi8(ascii, _mm512_permutex2var_epi8(low_half, index, high_half), v);
        const std::uint64_t taken = taken_count == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << taken_count) - 1;
        const std::uint64_t kept = ~lead & taken;
        _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(kept, decoded));
        out += std::popcount(kept);
        if (taken_count == 64) [[likely]] {
            p += 64;
            split = last_lead >> 63;
            continue;
        }
        // At a character that is no letter: taken here where the coding has
        // it, so that the groups go on after it.
        p += taken_count - static_cast<int>(taken_count == 0 && split != 0);
        split = 0;
        const std::size_t other = put_other_character(p, end, others, out);
        if (other == 0) {
            break;
        }
        p += other;
    }
    out_ref = out;
    return p - split;
}

// For 8 bytes whose UTF-8 pairs (first, second) lie interleaved in 16, keyed
// by which of them are letters: every first byte and the second of each
// letter, in order. One shuffle and one store write the 8 characters.
constexpr shuffle_table<16> pair_shuffle = make_shuffles<16>([](unsigned letters) {
    unsigned kept = 0;
    for (unsigned i = 0; i < 8; ++i) {
        kept |= (1u | (((letters >> i) & 1u) << 1)) << (2 * i);
    }
    return kept;
});

// Writes the characters of 8 bytes at out (16 bytes stored); returns the end
// of those that count.
__attribute__((target("ssse3,popcnt"))) inline unsigned char* store_pairs(__m128i interleaved, unsigned letters,
                                                                          unsigned char* out)
{
    const __m128i shuffle = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pair_shuffle[letters].data()));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(interleaved, shuffle));
    return out + 8 + std::popcount(letters);
}

__attribute__((target("avx2,popcnt"))) const unsigned char* encode_letters_avx2(const unsigned char* p,
                                                                                const unsigned char* end,
                                                                                const letter_indexes& indexes,
                                                                                unsigned char*& out_ref)
{
    // Kept in a local: the stores through it may alias a reference.
    unsigned char* out = out_ref;
    __m256i rows[8];  // the bytes 0x80..0xFF, sixteen to a row
    for (int row = 0; row < 8; ++row) {
        rows[row] =
            _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(indexes.data() + 16 * row)));
    }
    const __m256i low_nibble = _mm256_set1_epi8(0x0F);
    while (end - p >= 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const std::uint32_t high_bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
        if (high_bits == 0) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);  // ASCII only
            out += 32;
            p += 32;
            continue;
        }
        // The index of each byte's character: its row picked by bits 4, 5
        // and 6, each moved in turn to the top of its byte for the blend.
        const __m256i column = _mm256_and_si256(v, low_nibble);
        __m256i picked[8];
        for (int r = 0; r < 8; ++r) {
            picked[r] = _mm256_shuffle_epi8(rows[r], column);
        }
        const __m256i bit4 = _mm256_slli_epi16(v, 3);
        for (int r = 0; r < 4; ++r) {
            picked[r] = _mm256_blendv_epi8(picked[2 * r], picked[2 * r + 1], bit4);
        }
        const __m256i bit5 = _mm256_slli_epi16(v, 2);
        for (int r = 0; r < 2; ++r) {
            picked[r] = _mm256_blendv_epi8(picked[2 * r], picked[2 * r + 1], bit5);
        }
        const __m256i index = _mm256_blendv_epi8(picked[0], picked[1], _mm256_slli_epi16(v, 1));
        // A byte with its high bit set is a letter where its index is not 0xFF.
        const std::uint32_t letter_bits = high_bits & ~static_cast<std::uint32_t>(_mm256_movemask_epi8(index));
        const int taken_count = std::countr_one(~high_bits | letter_bits);
        if (taken_count == 0) {
            break;
        }
        // A letter U+0400 + i is D0 or D1, then 0x80 and the low six bits of i.
        const __m256i lead = _mm256_add_epi8(_mm256_set1_epi8(static_cast<char>(0xD0)),
                                             _mm256_and_si256(_mm256_srli_epi16(index, 6), _mm256_set1_epi8(0x01)));
        const __m256i ascii = _mm256_cmpgt_epi8(v, _mm256_set1_epi8(-1));
        const __m256i first = _mm256_blendv_epi8(lead, v, ascii);
        const __m256i second =
            _mm256_or_si256(_mm256_set1_epi8(static_cast<char>(0x80)), _mm256_and_si256(index, _mm256_set1_epi8(0x3F)));
        const std::uint32_t taken = taken_count == 32 ? 0xFFFFFFFFu : (1u << taken_count) - 1;
        const std::uint32_t letters = letter_bits & taken;
        // All four groups of 8 are stored; where the group is taken only in
        // part, the bytes stored past what counts are written over by what
        // comes next. They reach at most 64 bytes past `out`, within the
        // room of 3 bytes for each byte that the output has.
        unsigned char* const written_end = out + taken_count + std::popcount(letters);
        const __m256i low_pairs = _mm256_unpacklo_epi8(first, second);   // bytes 0-7 and 16-23
        const __m256i high_pairs = _mm256_unpackhi_epi8(first, second);  // bytes 8-15 and 24-31
        unsigned char* at = store_pairs(_mm256_castsi256_si128(low_pairs), letters & 0xFF, out);
        at = store_pairs(_mm256_castsi256_si128(high_pairs), (letters >> 8) & 0xFF, at);
        at = store_pairs(_mm256_extracti128_si256(low_pairs, 1), (letters >> 16) & 0xFF, at);
        store_pairs(_mm256_extracti128_si256(high_pairs, 1), letters >> 24, at);
        out = written_end;
        p += taken_count;
    }
    out_ref = out;
    return p;
}

// Where each byte of the output's pairs comes from: the first bytes of the
// characters are 0..63 of the permute, the second 64..127; one table for
// the characters of bytes 0-31, one for 32-63.
constexpr std::array<std::array<std::uint8_t, 64>, 2> pair_places = [] {
    std::array<std::array<std::uint8_t, 64>, 2> places{};
    for (std::size_t half = 0; half < 2; ++half) {
        for (std::size_t j = 0; j < 64; ++j) {
            places[half][j] = static_cast<std::uint8_t>(32 * half + j / 2 + (j % 2 == 0 ? 0 : 64));
        }
    }
    return places;
}();

// The characters of 32 bytes, of one or two bytes each: the first byte of
// each, the second of those of two.
KODRIX_AVX512_TARGET inline unsigned char* store_kept_pairs(__m512i first, __m512i second, const std::uint8_t* places,
                                                            std::uint32_t two, unsigned char* out)
{
    constexpr std::uint64_t even_bits = 0x5555555555555555u;
    const std::uint64_t kept = even_bits | _pdep_u64(two, even_bits << 1);
    const __m512i pairs = _mm512_permutex2var_epi8(first, _mm512_loadu_si512(places), second);
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(kept, pairs));
    return out + std::popcount(kept);
}

// Where each byte of 16 characters' UTF-8 comes from, three places for
// each (the group's first 16, 32, 48 or 64 bytes): its first byte from
// 0..63 of the permute, its second from 64..127; the third bytes' lanes
// (`third_lanes`) are filled by a second permute at the same places.
constexpr std::array<std::array<std::uint8_t, 64>, 4> triple_places = [] {
    std::array<std::array<std::uint8_t, 64>, 4> places{};
    for (std::size_t group = 0; group < 4; ++group) {
        for (std::size_t j = 0; j < 48; ++j) {
            const std::size_t byte = 16 * group + j / 3;
            places[group][j] = static_cast<std::uint8_t>(j % 3 == 1 ? 64 + byte : byte);
        }
    }
    return places;
}();
constexpr std::uint64_t every_third = 0x249249249249u;  // bits 0, 3, ... 45
constexpr std::uint64_t third_lanes = every_third << 2;

// The characters of 16 bytes: the first byte of each, the second of those
// of two or three, the third of those of three.
KODRIX_AVX512_TARGET inline unsigned char* store_kept_triples(__m512i first, __m512i second, __m512i third,
                                                              const std::uint8_t* places, std::uint32_t two,
                                                              std::uint32_t three, unsigned char* out)
{
    const std::uint64_t kept = every_third | _pdep_u64(two, every_third << 1) | _pdep_u64(three, third_lanes);
    const __m512i from = _mm512_loadu_si512(places);
    const __m512i pairs = _mm512_permutex2var_epi8(first, from, second);
    const __m512i triples = _mm512_mask_permutexvar_epi8(pairs, third_lanes, from, third);
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(kept, triples));
    return out + std::popcount(kept);
}

// Every byte, 64 at a time, each looked up in the three tables of UTF-8
// bytes by one permute apiece and written by four compresses of 16. Each
// store reaches 64 bytes past its place, and the last of a window up to 208
// past where the window's output starts, 16 more than 3 bytes for each of
// its 64: so a window starts only with 8 more bytes to read after it, and
// the stores stay within the room of 3 bytes for each byte read and 8.
KODRIX_AVX512_TARGET const unsigned char* encode_bytes_avx512(const unsigned char* p, const unsigned char* end,
                                                              const high_byte_utf8& sequences, unsigned char*& out_ref)
{
    unsigned char* out = out_ref;
    const __m512i first_low = _mm512_loadu_si512(sequences.first.data());
    const __m512i first_high = _mm512_loadu_si512(sequences.first.data() + 64);
    const __m512i second_low = _mm512_loadu_si512(sequences.second.data());
    const __m512i second_high = _mm512_loadu_si512(sequences.second.data() + 64);
    const __m512i third_low = _mm512_loadu_si512(sequences.third.data());
    const __m512i third_high = _mm512_loadu_si512(sequences.third.data() + 64);
    while (end - p >= 72) {
        const __m512i v = _mm512_loadu_si512(p);
        const std::uint64_t high_bits = _mm512_movepi8_mask(v);
        p += 64;
        if (high_bits == 0) {
            _mm512_storeu_si512(out, v);  // ASCII only
            out += 64;
            continue;
        }
        const __m512i first = _mm512_mask_blend_epi8(high_bits, v, _mm512_permutex2var_epi8(first_low, v, first_high));
        const __m512i second = _mm512_permutex2var_epi8(second_low, v, second_high);
        const __m512i third = _mm512_permutex2var_epi8(third_low, v, third_high);
        const std::uint64_t two = high_bits & _mm512_test_epi8_mask(second, second);
        const std::uint64_t three = high_bits & _mm512_test_epi8_mask(third, third);
        if (three == 0) {
            // No character of three bytes: pairs, 32 bytes a compress.
            out = store_kept_pairs(first, second, pair_places[0].data(), static_cast<std::uint32_t>(two), out);
            out = store_kept_pairs(first, second, pair_places[1].data(), static_cast<std::uint32_t>(two >> 32), out);
            continue;
        }
        for (std::size_t group = 0; group < 4; ++group) {
            out = store_kept_triples(first, second, third, triple_places[group].data(),
                                     static_cast<std::uint32_t>((two >> (16 * group)) & 0xFFFF),
                                     static_cast<std::uint32_t>((three >> (16 * group)) & 0xFFFF), out);
        }
    }
    out_ref = out;
    return p;
}

}  // namespace

const unsigned char* encode_letters(const unsigned char* p, const unsigned char* end, const letter_indexes& indexes,
                                    const high_byte_utf8& sequences, unsigned char*& out, vector_level level)
{
    if (level >= vector_level::avx512 && sequences.usable) {
        p = encode_bytes_avx512(p, end, sequences, out);
    }
    // What the groups of 64 leave (their last 8 to 71 bytes), or all of it
    // where the tables are not usable.
    return encode_letters_avx2(p, end, indexes, out);
}

const unsigned char* decode_letters(const unsigned char* p, const unsigned char* begin, const unsigned char* end,
                                    const letter_bytes& letters, const narrow_characters& others, unsigned char*& out,
                                    vector_level level)
{
    if (level >= vector_level::avx2) {
        if (p == begin) {
            p = decode_letters_16(p, std::min(end, p + 16), letters, out);
            if (p == begin) {
                return p;
            }
        }
        if (level >= vector_level::avx512) {
            p = decode_letters_avx512(p, end, letters, others, out);
            if (end - p >= 64) {
                return p;  // at a byte that is no letter
            }
        }
        p = letters.first_of_row >= 0 ? decode_letters_32<true>(p, end, letters, out)
                                      : decode_letters_32<false>(p, end, letters, out);
        // The groups of sixteen take the last bytes, not a byte that stopped
        // the groups of 32.
        return end - p < 32 ? decode_letters_16(p, end, letters, out) : p;
    }
    if (level >= letters_decoded_from) {
        return decode_letters_16(p, end, letters, out);
    }
    return p;
}

#else

const unsigned char* encode_letters(const unsigned char* p, const unsigned char*, const letter_indexes&,
                                    const high_byte_utf8&, unsigned char*&, vector_level)
{
    return p;
}

const unsigned char* decode_letters(const unsigned char* p, const unsigned char*, const unsigned char*,
                                    const letter_bytes&, const narrow_characters&, unsigned char*&, vector_level)
{
    return p;
}

#endif

}  // namespace kodrix
