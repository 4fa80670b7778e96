// Recoding a block of bytes through the table, with a vector path and its twin.
#include "coding/recode_bytes.hpp"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KODRIX_AVX2_RECODING 1
#include <immintrin.h>

#include <algorithm>
#endif

namespace kodrix {

void recode_bytes_portable(unsigned char* data, std::size_t size, const byte_table& table)
{
    const unsigned char* const entries = table.data();
    for (std::size_t i = 0; i < size; ++i) {
        data[i] = entries[data[i]];
    }
}

#ifdef KODRIX_AVX2_RECODING

namespace {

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
        __m256i result = bytes;
        for (int r = 0; r < changed_rows; ++r) {
            const __m256i in_row = _mm256_cmpeq_epi8(high, row_keys[r]);
            result = _mm256_blendv_epi8(result, _mm256_shuffle_epi8(rows[r], low), in_row);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(data + i), result);
    }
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
        const __mmask64 wanted = count == 64 ? ~__mmask64{0} : (__mmask64{1} << count) - 1;
        const __m512i bytes = _mm512_maskz_loadu_epi8(wanted, data + i);
        const __m512i low_half = _mm512_permutex2var_epi8(quarters[0], bytes, quarters[1]);
        const __m512i high_half = _mm512_permutex2var_epi8(quarters[2], bytes, quarters[3]);
        const __m512i result = _mm512_mask_blend_epi8(_mm512_movepi8_mask(bytes), low_half, high_half);
        _mm512_mask_storeu_epi8(data + i, wanted, result);
        i += count;
    }
}

}  // namespace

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

#endif

}  // namespace kodrix
