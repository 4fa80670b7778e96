// Recoding a block of bytes through the table, and finding the bytes a set marks, each with vector paths and their
// twin.
#include "coding/recode_bytes.hpp"

#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The vector paths need per-function target attributes and the compiler's bit-counting builtins,
// so they exist only for x86-64 under GCC or Clang. Without this macro the two public functions at
// the end of the file run the plain loops at every level.
#define KODRIX_AVX2_RECODING 1
#include <immintrin.h>

#include <algorithm>
#endif

namespace kodrix {

// Works in place: each byte is read before its own slot is written and is never visited again, so
// no byte goes through the table twice.
void recode_bytes_portable(unsigned char* data, std::size_t size, const byte_table& table)
{
    const unsigned char* const entries = table.data();
    for (std::size_t i = 0; i < size; ++i) {
        data[i] = entries[data[i]];
    }
}

marked_bytes find_marked_bytes_portable(const unsigned char* data, std::size_t size, const byte_marks& marks)
{
    // The position starts at the block's size, so an empty block or one with no marked byte
    // already has the right answer.
    marked_bytes found{0, size};
    for (std::size_t i = 0; i < size; ++i) {
        if (marks[data[i]]) {
            // The count is tested before it grows, so only the first hit sets the position.
            found.first = found.count == 0 ? i : found.first;
            ++found.count;
        }
    }
    return found;
}

#ifdef KODRIX_AVX2_RECODING

namespace {

// A byte from 80 on is marked where the bit of its high nibble (8 to F) is
// set in the entry of its low nibble: two shuffles test 16 or 32 bytes.
struct nibble_marks {
    // Bit h - 8 of entry l is set where byte hl is marked. The eight bits are used up by the high
    // nibbles 8 to F, which leaves no room for bytes below 80.
    unsigned char by_low[16] = {};
    // Entries 0 to 7 stay zero, so a byte below 80 gives zero in the AND of the two lookups and
    // never counts as a hit.
    unsigned char high_bit[16] = {};
    bool below_80 = false;  // a byte below 80 is marked: only the plain loop finds it
};

nibble_marks nibble_marks_of(const byte_marks& marks)
{
    nibble_marks nibbles;
    for (std::size_t byte = 0; byte < marks.size(); ++byte) {
        if (marks[byte] && byte < 0x80) {
            nibbles.below_80 = true;
        } else if (marks[byte]) {
            // For byte 9A the low nibble A picks the entry and 9 - 8 = 1 the bit, so by_low[10]
            // gains the value 2.
            nibbles.by_low[byte & 0x0F] |= static_cast<unsigned char>(1U << ((byte >> 4) - 8));
        }
    }
    for (unsigned high = 8; high < 16; ++high) {
        nibbles.high_bit[high] = static_cast<unsigned char>(1U << (high - 8));
    }
    return nibbles;
}

// Adds one block's hits, bit k standing for the byte at `at` + k. Blocks must come in ascending
// order, because the position is taken from the first block that has a hit.
void add_marked_bits(marked_bytes& found, std::size_t at, std::uint32_t bits)
{
    // The trailing-zero count is undefined for 0, so a block without hits must not reach it.
    if (bits != 0) {
        // With `at` 32 and bits 10100 in binary, the first hit is at 32 + 2 = 34 and the count
        // grows by 2.
        found.first = found.count == 0 ? at + static_cast<std::size_t>(__builtin_ctz(bits)) : found.first;
        found.count += static_cast<std::size_t>(__builtin_popcount(bits));
    }
}

// Must be called even when no bytes are left, since its last step also settles the position for a
// block without hits.
void add_portable_tail(marked_bytes& found, const unsigned char* data, std::size_t from, std::size_t size,
                       const byte_marks& marks)
{
    const marked_bytes tail = find_marked_bytes_portable(data + from, size - from, marks);
    if (tail.count > 0) {
        // The plain loop counts from the start of the tail, so `from` turns its position into one
        // in the whole block.
        found.first = found.count == 0 ? from + tail.first : found.first;
        found.count += tail.count;
    }
    // The vector loops start with position 0, which would read as a hit on the first byte if
    // nothing was found.
    found.first = found.count == 0 ? size : found.first;
}

__attribute__((target("ssse3"))) marked_bytes find_marked_bytes_ssse3(const unsigned char* data, std::size_t size,
                                                                      const byte_marks& marks,
                                                                      const nibble_marks& nibbles)
{
    const __m128i by_low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(nibbles.by_low));
    const __m128i high_bit = _mm_loadu_si128(reinterpret_cast<const __m128i*>(nibbles.high_bit));
    const __m128i low_nibble = _mm_set1_epi8(0x0F);
    marked_bytes found{0, 0};
    std::size_t i = 0;
    for (; i + 16 <= size; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const __m128i low = _mm_and_si128(bytes, low_nibble);
        // There is no shift of single bytes: the 16-bit shift drags in bits of the neighbouring
        // byte, and the mask removes them.
        const __m128i high = _mm_and_si128(_mm_srli_epi16(bytes, 4), low_nibble);
        const __m128i hit = _mm_and_si128(_mm_shuffle_epi8(by_low, low), _mm_shuffle_epi8(high_bit, high));
        const auto clear = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(hit, _mm_setzero_si128())));
        // Only 16 bits come from the comparison. Without the mask the inverted upper half would
        // count as 16 more hits.
        add_marked_bits(found, i, ~clear & 0xFFFFU);
    }
    add_portable_tail(found, data, i, size, marks);
    return found;
}

__attribute__((target("avx2,bmi,popcnt"))) marked_bytes find_marked_bytes_avx2(const unsigned char* data,
                                                                               std::size_t size,
                                                                               const byte_marks& marks,
                                                                               const nibble_marks& nibbles)
{
    // The 256-bit shuffle looks up within each 128-bit half separately, so both halves need the
    // same 16 entries.
    const __m256i by_low =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(nibbles.by_low)));
    const __m256i high_bit =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(nibbles.high_bit)));
    const __m256i low_nibble = _mm256_set1_epi8(0x0F);
    marked_bytes found{0, 0};
    std::size_t i = 0;
    for (; i + 32 <= size; i += 32) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
        const __m256i low = _mm256_and_si256(bytes, low_nibble);
        const __m256i high = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), low_nibble);
        const __m256i hit = _mm256_and_si256(_mm256_shuffle_epi8(by_low, low), _mm256_shuffle_epi8(high_bit, high));
        const auto clear =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hit, _mm256_setzero_si256())));
        // All 32 bits stand for bytes here, so the inverted value needs no mask.
        add_marked_bits(found, i, ~clear);
    }
    add_portable_tail(found, data, i, size, marks);
    return found;
}

// The table is cut into 16 rows of 16 entries, one per high nibble. A byte's
// new value is its row looked up by its low nibble (one shuffle for 32 bytes),
// and only rows that differ from the identity are visited: -WD, say, leaves
// the 8 rows of 7-bit bytes alone.
__attribute__((target("avx2"))) void recode_bytes_avx2(unsigned char* data, std::size_t size, const byte_table& table)
{
    __m256i rows[16];
    __m256i row_keys[16];
    int changed_rows = 0;
    for (int row = 0; row < 16; ++row) {
        bool identity = true;
        for (int column = 0; column < 16; ++column) {
            identity = identity && table[static_cast<std::size_t>(row * 16 + column)] == row * 16 + column;
        }
        if (!identity) {
            const __m128i entries = _mm_loadu_si128(reinterpret_cast<const __m128i*>(table.data() + row * 16));
            rows[changed_rows] = _mm256_broadcastsi128_si256(entries);
            // The key is the high nibble of the bytes this row serves; it stays beside its row
            // under the same index when unchanged rows are skipped.
            row_keys[changed_rows] = _mm256_set1_epi8(static_cast<char>(row));
            ++changed_rows;
        }
    }
    const __m256i low_nibble = _mm256_set1_epi8(0x0F);
    std::size_t i = 0;
    for (; i + 32 <= size; i += 32) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
        const __m256i low = _mm256_and_si256(bytes, low_nibble);
        const __m256i high = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), low_nibble);
        // Bytes whose row is not visited keep this starting value, which is what makes skipping
        // identity rows correct.
        __m256i result = bytes;
        for (int r = 0; r < changed_rows; ++r) {
            const __m256i in_row = _mm256_cmpeq_epi8(high, row_keys[r]);
            // The lookup uses the original low nibbles, not `result`, and a byte matches at most
            // one key, so the order of rows does not matter. Byte E1 matches key 0E and takes
            // entry 1 of that row, table[E1].
            result = _mm256_blendv_epi8(result, _mm256_shuffle_epi8(rows[r], low), in_row);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(data + i), result);
    }
    // Fewer than 32 bytes remain, none of them recoded yet.
    recode_bytes_portable(data + i, size - i, table);
}

// The whole table in four vectors: two permutes look a byte up in each half
// by its low seven bits, and its high bit picks the half. The last bytes go
// through a masked load and store.
KODRIX_AVX512_TARGET void recode_bytes_avx512(unsigned char* data, std::size_t size, const byte_table& table)
{
    __m512i quarters[4];
    for (int quarter = 0; quarter < 4; ++quarter) {
        quarters[quarter] = _mm512_loadu_si512(table.data() + 64 * quarter);
    }
    std::size_t i = 0;
    while (i < size) {
        const std::size_t count = std::min<std::size_t>(size - i, 64);
        // Shifting a 64-bit mask by 64 is undefined, so a full block gets its own case. For 5
        // remaining bytes the mask is 1F.
        const __mmask64 wanted = count == 64 ? ~__mmask64{0} : (__mmask64{1} << count) - 1;
        // Bytes outside the mask are not read from memory, so the load may reach past the block's
        // end; the masked store likewise leaves them untouched.
        const __m512i bytes = _mm512_maskz_loadu_epi8(wanted, data + i);
        // Bit 6 of the byte picks between the two vectors and the low six bits the entry. Byte C5
        // finds entry 5 of quarters[3] in the second permute, table[192 + 5].
        const __m512i low_half = _mm512_permutex2var_epi8(quarters[0], bytes, quarters[1]);
        const __m512i high_half = _mm512_permutex2var_epi8(quarters[2], bytes, quarters[3]);
        const __m512i result = _mm512_mask_blend_epi8(_mm512_movepi8_mask(bytes), low_half, high_half);
        _mm512_mask_storeu_epi8(data + i, wanted, result);
        i += count;
    }
}

}  // namespace

marked_bytes find_marked_bytes(const unsigned char* data, std::size_t size, const byte_marks& marks, vector_level level)
{
    if (level < vector_level::ssse3) {
        return find_marked_bytes_portable(data, size, marks);
    }
    const nibble_marks nibbles = nibble_marks_of(marks);
    // The nibble tables cannot hold marks below 80, so such a set goes through the plain loop
    // whatever the level.
    if (nibbles.below_80) {
        return find_marked_bytes_portable(data, size, marks);
    }
    // AVX-512 levels come here too, as the search has no wider path.
    if (level >= vector_level::avx2) {
        return find_marked_bytes_avx2(data, size, marks, nibbles);
    }
    return find_marked_bytes_ssse3(data, size, marks, nibbles);
}

// The level must not exceed what the processor supports, since nothing here checks it. SSSE3 alone
// gets the plain loop: recoding has no 16-byte path.
void recode_bytes(unsigned char* data, std::size_t size, const byte_table& table, vector_level level)
{
    if (level >= vector_level::avx512) {
        recode_bytes_avx512(data, size, table);
    } else if (level >= vector_level::avx2) {
        recode_bytes_avx2(data, size, table);
    } else {
        recode_bytes_portable(data, size, table);
    }
}

#else

void recode_bytes(unsigned char* data, std::size_t size, const byte_table& table, vector_level)
{
    recode_bytes_portable(data, size, table);
}

marked_bytes find_marked_bytes(const unsigned char* data, std::size_t size, const byte_marks& marks, vector_level)
{
    return find_marked_bytes_portable(data, size, marks);
}

#endif

}  // namespace kodrix
