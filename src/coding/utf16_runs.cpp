// The vector loops of UTF-16's common case: ASCII and the two-byte characters (Latin, Greek, Cyrillic), both ways.
#include "coding/utf16_runs.hpp"

#include "coding/utf16.hpp"

#include <array>
#include <bit>
#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Turns the leading stretch of a block that needs no state, ASCII and characters below U+0800,
// from UTF-16 to UTF-8 or back, and stops at the first thing outside it. Two entry functions run a
// chain of loops from the widest the vector level allows down to a portable one. Each loop starts
// where the one before stopped and moves the same input and output positions on, so a wide loop
// may give up early without losing anything. What ends the run, such as a surrogate, a three-byte
// form or a cut sequence, is left unread for the caller. This macro, set for x86-64 with GCC or
// Clang, adds the vector loops; elsewhere the portable ones do all the work.
#define KODRIX_UTF16_VECTORS 1
#include <immintrin.h>
#endif

namespace kodrix {

namespace {

// Ends at the first unit of 0x800 or more, or when fewer than two bytes are left, and returns that
// position, so a last odd byte stays unread. U+00E9 shows the two-byte branch: 0xC0 | (0xE9 >> 6)
// is C3 and 0x80 | (0xE9 & 0x3F) is A9.
const unsigned char* decode_portable(const unsigned char* p, const unsigned char* end, byte_order order,
                                     unsigned char*& out_ref)
{
    unsigned char* out = out_ref;
    for (; end - p >= 2; p += 2) {
        const unsigned unit = utf16_unit_at(p, order);
        if (unit < 0x80) {
            *out++ = static_cast<unsigned char>(unit);
        } else if (unit < 0x800) {
            *out++ = static_cast<unsigned char>(0xC0 | (unit >> 6));
            *out++ = static_cast<unsigned char>(0x80 | (unit & 0x3F));
        } else {
            // Surrogates lie above 0x800 too, so pairs and lone ones both end the run here and no
            // pairing is tried.
            break;
        }
    }
    out_ref = out;
    return p;
}

// Stops at a lead of three or four bytes, a stray continuation, or a lead whose second byte is
// wrong or past `end`. Nothing of that sequence is consumed, so the caller sees it from its first
// byte.
const unsigned char* encode_portable(const unsigned char* p, const unsigned char* end, byte_order order,
                                     unsigned char*& out_ref)
{
    unsigned char* out = out_ref;
    while (p < end) {
        const unsigned char lead = *p;
        if (lead < 0x80) {
            out = put_utf16_unit(out, lead, order);
            ++p;
        } else if (lead >= 0xC2 && lead <= 0xDF && end - p >= 2 && (p[1] & 0xC0) == 0x80) {
            // C0 and C1 are shut out above because they would spell a character below 0x80 in two
            // bytes. D0 96 gives (0x10 << 6) | 0x16, which is U+0416.
            out = put_utf16_unit(out, ((lead & 0x1Fu) << 6) | (p[1] & 0x3Fu), order);
            p += 2;
        } else {
            break;
        }
    }
    out_ref = out;
    return p;
}

#ifdef KODRIX_UTF16_VECTORS

// For each of 256 keys, the shuffle that moves the bytes (or the 16-bit
// units) at the positions the key keeps to the front, in order.
using shuffle_row = std::array<std::uint8_t, 16>;

// Bit i of the key keeps position i. Key 0b1101 gives the byte row 0, 2, 3 and then filler; as
// units, key 0b101 gives 0, 1, 4, 5, both bytes of a unit staying side by side so that their order
// survives the move.
constexpr std::array<shuffle_row, 256> make_compactions(bool units)
{
    std::array<shuffle_row, 256> table{};
    for (unsigned key = 0; key < 256; ++key) {
        std::size_t n = 0;
        for (unsigned bit = 0; bit < 8; ++bit) {
            if ((key >> bit) & 1u) {
                if (units) {
                    table[key][n++] = static_cast<std::uint8_t>(2 * bit);
                    table[key][n++] = static_cast<std::uint8_t>(2 * bit + 1);
                } else {
                    table[key][n++] = static_cast<std::uint8_t>(bit);
                }
            }
        }
        while (n < 16) {
            // An index with its top bit set makes the byte shuffle write zero, so the places
            // behind the kept bytes are zeros rather than repeats of byte 0.
            table[key][n++] = 0x80;
        }
    }
    return table;
}

// Both tables are built at compile time, 256 rows of 16 bytes, and are read with unaligned loads.
constexpr std::array<shuffle_row, 256> byte_compaction = make_compactions(false);
constexpr std::array<shuffle_row, 256> unit_compaction = make_compactions(true);

__attribute__((target("ssse3"))) inline __m128i swapped_units(__m128i v)
{
    return _mm_shuffle_epi8(v, _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14));
}

__attribute__((target("sse2"))) const unsigned char* decode_sse2(const unsigned char* p, const unsigned char* end,
                                                                 byte_order order, unsigned char*& out_ref)
{
    // ASCII only: the high byte of every unit 00, the low one below 80.
    unsigned char* out = out_ref;
    // The lanes load as little-endian words, so for big-endian text a unit's high byte sits in the
    // lower half of its lane. The mask is turned round to match: it still covers the whole high
    // byte and the top bit of the low one.
    const __m128i not_ascii = order == byte_order::little_endian ? _mm_set1_epi16(static_cast<short>(0xFF80))
                                                                 : _mm_set1_epi16(static_cast<short>(0x80FF));
    while (end - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // One unit outside ASCII ends this loop for the whole group of eight, before anything of
        // the group is written; the portable loop then starts at the group's first unit.
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, not_ascii), _mm_setzero_si128())) != 0xFFFF) {
            break;
        }
        if (order == byte_order::big_endian) {
            v = _mm_srli_epi16(v, 8);
        }
        // The pack saturates at 255, which cannot happen here as the values are below 0x80. Just
        // the low eight bytes are stored, one for each unit.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(v, v));
        out += 8;
        p += 16;
    }
    out_ref = out;
    return p;
}

__attribute__((target("sse2"))) const unsigned char* encode_sse2(const unsigned char* p, const unsigned char* end,
                                                                 byte_order order, unsigned char*& out_ref)
{
    unsigned char* out = out_ref;
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // The mask gathers the top bit of each byte, so any byte of 80 or more leaves the group
        // unwritten for the portable loop.
        if (_mm_movemask_epi8(v) != 0) {
            break;
        }
        const __m128i zero = _mm_setzero_si128();
        const bool little = order == byte_order::little_endian;
        // Interleaving with zero makes the units: the zero comes second for little-endian and
        // first for big-endian, so no swap is needed.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                         little ? _mm_unpacklo_epi8(v, zero) : _mm_unpacklo_epi8(zero, v));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16),
                         little ? _mm_unpackhi_epi8(v, zero) : _mm_unpackhi_epi8(zero, v));
        out += 32;
        p += 16;
    }
    out_ref = out;
    return p;
}

// 8 units: each below 0x80 gives its byte, each below 0x800 its lead and
// its continuation; the bytes kept are moved together.
__attribute__((target("ssse3,popcnt"))) const unsigned char* decode_ssse3(const unsigned char* p,
                                                                          const unsigned char* end, byte_order order,
                                                                          unsigned char*& out_ref)
{
    unsigned char* out = out_ref;
    while (end - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (order == byte_order::big_endian) {
            v = swapped_units(v);
        }
        const __m128i wide = _mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xF800)));
        // Past this test all eight units are below 0x800. The steps below rest on it: the signed
        // compare with 0x80 is right because no unit looks negative, and v >> 6 is below 0x20, so
        // it fits beside the C0 of the lead.
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(wide, _mm_setzero_si128())) != 0xFFFF) {
            break;
        }
        const __m128i ascii = _mm_cmplt_epi16(v, _mm_set1_epi16(0x80));
        const __m128i lead = _mm_or_si128(_mm_srli_epi16(v, 6), _mm_set1_epi16(0xC0));
        // The continuation goes to the high half of the lane, which is the second byte in memory,
        // so lead and continuation already stand in UTF-8 order.
        const __m128i trail =
            _mm_slli_epi16(_mm_or_si128(_mm_and_si128(v, _mm_set1_epi16(0x3F)), _mm_set1_epi16(0x80)), 8);
        const __m128i words = _mm_or_si128(_mm_and_si128(ascii, v), _mm_andnot_si128(ascii, _mm_or_si128(lead, trail)));
        // Even bits are the low bytes, kept for every unit; an odd bit is set just where the unit
        // is not ASCII. Units 0041 and 00E9 give the bytes 41 00 C3 A9, and bits 0, 2 and 3 are
        // kept: 41 C3 A9.
        const unsigned kept = 0x5555u | (~static_cast<unsigned>(_mm_movemask_epi8(ascii)) & 0xAAAAu);
        const __m128i first = _mm_shuffle_epi8(
            words, _mm_loadu_si128(reinterpret_cast<const __m128i*>(byte_compaction[kept & 0xFF].data())));
        // Eight bytes are written though as few as four may count; `out` moves by the count, and
        // the next store covers the surplus. The two stores touch 16 bytes at most from the
        // group's start, within the three bytes a unit that utf8_capacity_of_utf16 allows.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), first);
        out += std::popcount(kept & 0xFFu);
        const __m128i second =
            _mm_shuffle_epi8(_mm_srli_si128(words, 8),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(byte_compaction[kept >> 8].data())));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), second);
        out += std::popcount(kept >> 8);
        p += 16;
    }
    out_ref = out;
    return p;
}

// The kinds of 16 bytes of UTF-8, as masks: ASCII, leads of two bytes
// (C2-DF) and continuations; and how many of them the run takes.
struct utf8_shape {
    // This mask and the next describe all 16 bytes, also those behind `taken`, and must be cut to
    // it before use.
    unsigned ascii;
    unsigned leads;
    int taken;
};

inline utf8_shape shape_of_bytes(unsigned ascii, unsigned leads, unsigned continuations, unsigned all)
{
    // A lead counts if the next byte is a continuation, and a continuation if the byte before is a
    // two-byte lead. For 41 C3 A9 E2 the low bits are ascii 0001, leads 0010 and continuations
    // 0100, so covered is 0111 and three bytes are taken. A lead in the last byte has no visible
    // continuation and stays uncovered.
    const unsigned covered = ascii | (leads & (continuations >> 1)) | (continuations & (leads << 1));
    return {ascii, leads, std::countr_one(covered & all)};
}

// 16 bytes: each ASCII byte and each two-byte sequence gives a unit, moved
// together 8 positions at a time; a sequence the group cuts waits for the next.
__attribute__((target("ssse3,popcnt"))) const unsigned char* encode_ssse3(const unsigned char* p,
                                                                          const unsigned char* end, byte_order order,
                                                                          unsigned char*& out_ref)
{
    unsigned char* out = out_ref;
    // Seventeen, not sixteen, because `next` is loaded from one byte further on and must not read
    // past `end`.
    while (end - p >= 17) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
        const __m128i top3 = _mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xE0)));
        // The top three bits admit C0-DF, and the compare takes C0 and C1 out again. SSE2 compares
        // bytes as signed, so both sides have 0x80 flipped to get the unsigned order.
        const __m128i two_lead =
            _mm_andnot_si128(_mm_cmplt_epi8(_mm_xor_si128(v, _mm_set1_epi8(static_cast<char>(0x80))),
                                            _mm_set1_epi8(static_cast<char>(0xC2 ^ 0x80))),
                             _mm_cmpeq_epi8(top3, _mm_set1_epi8(static_cast<char>(0xC0))));
        const __m128i continuation = _mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xC0))),
                                                    _mm_set1_epi8(static_cast<char>(0x80)));
        const utf8_shape shape =
            shape_of_bytes(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(v, _mm_set1_epi8(-1)))),
                           static_cast<unsigned>(_mm_movemask_epi8(two_lead)),
                           static_cast<unsigned>(_mm_movemask_epi8(continuation)), 0xFFFFu);
        // The first byte itself starts nothing this loop can take. With a shorter run in front of
        // such a byte, that run is written first and the next round ends here.
        if (shape.taken == 0) {
            break;
        }
        const unsigned taken = shape.taken == 16 ? 0xFFFFu : (1u << shape.taken) - 1;
        // One unit comes from each ASCII byte and each lead; continuations are dropped, their bits
        // being already in the lead's unit.
        const unsigned kept = (shape.ascii | shape.leads) & taken;
        for (int half = 0; half < 2; ++half) {
            const __m128i bytes =
                half == 0 ? _mm_unpacklo_epi8(v, _mm_setzero_si128()) : _mm_unpackhi_epi8(v, _mm_setzero_si128());
            const __m128i after =
                half == 0 ? _mm_unpacklo_epi8(next, _mm_setzero_si128()) : _mm_unpackhi_epi8(next, _mm_setzero_si128());
            const __m128i is_ascii = _mm_cmplt_epi16(bytes, _mm_set1_epi16(0x80));
            // Computed for all lanes, also where it means nothing: `after` holds the byte
            // following each one, and just the lanes of checked leads survive the choice below and
            // the key. C3 A9 gives (3 << 6) | 0x29, which is 00E9.
            const __m128i pair = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(bytes, _mm_set1_epi16(0x1F)), 6),
                                              _mm_and_si128(after, _mm_set1_epi16(0x3F)));
            __m128i units = _mm_or_si128(_mm_and_si128(is_ascii, bytes), _mm_andnot_si128(is_ascii, pair));
            if (order == byte_order::big_endian) {
                units = swapped_units(units);
            }
            const unsigned key = (kept >> (8 * half)) & 0xFFu;
            // A full 16 bytes are stored, while `out` moves by the kept units alone, by nothing
            // when the key is 0. From the group's start the two stores reach 32 bytes at most, the
            // two for each input byte that utf16_capacity_of_utf8 counts.
            _mm_storeu_si128(
                reinterpret_cast<__m128i*>(out),
                _mm_shuffle_epi8(units,
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(unit_compaction[key].data()))));
            out += 2 * std::popcount(key);
        }
        p += shape.taken;  // a sequence the group cuts begins the next
    }
    out_ref = out;
    return p;
}

KODRIX_AVX512_TARGET inline __m512i swapped_units_512(__m512i v)
{
    // Shifting each 16-bit lane both ways and joining the halves swaps its bytes: 4100 becomes
    // 0041.
    return _mm512_or_si512(_mm512_slli_epi16(v, 8), _mm512_srli_epi16(v, 8));
}

// 32 units at once, the bytes kept pressed together by the processor.
KODRIX_AVX512_TARGET const unsigned char* decode_avx512(const unsigned char* p, const unsigned char* end,
                                                        byte_order order, unsigned char*& out_ref)
{
    unsigned char* out = out_ref;
    while (end - p >= 64) {
        __m512i v = _mm512_loadu_si512(p);
        if (order == byte_order::big_endian) {
            v = swapped_units_512(v);
        }
        // One unit of 0x800 or more stops the loop for all 32; the SSSE3 loop then goes over the
        // same bytes in groups of eight units and gets closer to it.
        if (_mm512_test_epi16_mask(v, _mm512_set1_epi16(static_cast<short>(0xF800))) != 0) {
            break;
        }
        const __mmask32 ascii = _mm512_cmplt_epu16_mask(v, _mm512_set1_epi16(0x80));
        const __m512i lead = _mm512_or_si512(_mm512_srli_epi16(v, 6), _mm512_set1_epi16(0xC0));
        const __m512i trail = _mm512_slli_epi16(
            _mm512_or_si512(_mm512_and_si512(v, _mm512_set1_epi16(0x3F)), _mm512_set1_epi16(0x80)), 8);
        const __m512i words = _mm512_mask_mov_epi16(_mm512_or_si512(lead, trail), ascii, v);
        // Every low byte, and the high byte of each unit of two.
        std::uint64_t wide = _pdep_u64(~static_cast<std::uint64_t>(ascii), 0xAAAAAAAAAAAAAAAAull);
        const __mmask64 kept = 0x5555555555555555ull | wide;
        const __m512i pressed = _mm512_maskz_compress_epi8(kept, words);
        const auto count = static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(kept)));
        // The masked store writes exactly `count` bytes, so unlike the SSSE3 loop it leaves
        // nothing behind the new `out`. With 32 two-byte characters the count is 64, and a shift
        // by 64 is undefined, hence the separate case.
        _mm512_mask_storeu_epi8(out, count == 64 ? ~0ull : (1ull << count) - 1, pressed);
        out += count;
        p += 64;
    }
    out_ref = out;
    return p;
}

// 32 bytes of UTF-8 at once, their units pressed together by the processor.
KODRIX_AVX512_TARGET const unsigned char* encode_avx512(const unsigned char* p, const unsigned char* end,
                                                        byte_order order, unsigned char*& out_ref)
{
    unsigned char* out = out_ref;
    // One byte more than the group, for the load of `next` at p + 1.
    while (end - p >= 33) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
        const auto ascii = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(v, _mm256_set1_epi8(-1))));
        const __mmask32 leads = _mm256_cmpge_epu8_mask(v, _mm256_set1_epi8(static_cast<char>(0xC2))) &
                                _mm256_cmple_epu8_mask(v, _mm256_set1_epi8(static_cast<char>(0xDF)));
        const __mmask32 continuations = _mm256_cmpeq_epi8_mask(
            _mm256_and_si256(v, _mm256_set1_epi8(static_cast<char>(0xC0))), _mm256_set1_epi8(static_cast<char>(0x80)));
        // The same rule as in shape_of_bytes, on 32 bits: a lead in byte 31 falls outside, 31
        // bytes are taken, and the next round begins with that lead.
        const std::uint32_t covered = ascii | (leads & (continuations >> 1)) | (continuations & (leads << 1));
        const int taken = std::countr_one(covered);
        if (taken == 0) {
            break;
        }
        // A shift by 32 would be undefined for a full group, so that mask is given outright.
        const std::uint32_t taken_mask = taken == 32 ? ~0u : (1u << taken) - 1;
        const __mmask32 kept = (ascii | leads) & taken_mask;
        const __m512i bytes = _mm512_cvtepu8_epi16(v);
        const __m512i after = _mm512_cvtepu8_epi16(next);
        const __m512i pair = _mm512_or_si512(_mm512_slli_epi16(_mm512_and_si512(bytes, _mm512_set1_epi16(0x1F)), 6),
                                             _mm512_and_si512(after, _mm512_set1_epi16(0x3F)));
        // ASCII lanes take the widened byte, the others the joined pair; lanes that hold a
        // continuation get a meaningless value here, which the compress drops.
        __m512i units = _mm512_mask_mov_epi16(pair, ascii, bytes);
        if (order == byte_order::big_endian) {
            units = swapped_units_512(units);
        }
        const __m512i pressed = _mm512_maskz_compress_epi16(kept, units);
        const auto count = static_cast<unsigned>(std::popcount(static_cast<std::uint32_t>(kept)));
        _mm512_mask_storeu_epi16(out, count == 32 ? ~0u : (1u << count) - 1, pressed);
        out += 2 * count;
        p += taken;  // a sequence the group cuts begins the next
    }
    out_ref = out;
    return p;
}

#endif

}  // namespace

// Returns the first position not decoded, with `out` moved past what was written. As the portable
// loop comes last at every level, the stopping place is the same whichever vectors ran: a unit of
// 0x800 or more, or less than a whole unit. If the input begins with such a unit, `p` comes back
// unchanged, so the caller must deal with it before calling again.
const unsigned char* decode_utf16_run(const unsigned char* p, const unsigned char* end, byte_order order,
                                      unsigned char*& out, vector_level level)
{
#ifdef KODRIX_UTF16_VECTORS
    if (level >= vector_level::avx512) {
        p = decode_avx512(p, end, order, out);
    }
    // Not an alternative to the AVX-512 loop but its follower: it takes up what is left after the
    // last group of 64 bytes.
    if (level >= vector_level::ssse3) {
        p = decode_ssse3(p, end, order, out);
    } else if (level >= vector_level::sse2) {
        p = decode_sse2(p, end, order, out);
    }
#else
    (void)level;
#endif
    return decode_portable(p, end, order, out);
}

// The counterpart of decode_utf16_run, with the same chain and the same contract. A two-byte
// character cut by `end` is left unread, so its lead is where the returned position points and the
// caller can carry it to the next block.
const unsigned char* encode_utf16_run(const unsigned char* p, const unsigned char* end, byte_order order,
                                      unsigned char*& out, vector_level level)
{
#ifdef KODRIX_UTF16_VECTORS
    if (level >= vector_level::avx512) {
        p = encode_avx512(p, end, order, out);
    }
    if (level >= vector_level::ssse3) {
        p = encode_ssse3(p, end, order, out);
    } else if (level >= vector_level::sse2) {
        p = encode_sse2(p, end, order, out);
    }
#else
    (void)level;
#endif
    // Finishes tails too short for a vector group and the bytes just before the one that stopped
    // it.
    return encode_portable(p, end, order, out);
}

}  // namespace kodrix
