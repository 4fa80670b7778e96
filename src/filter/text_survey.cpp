// What a text is made of: its line ends, its byte order mark and how its lines start, counted block by block.
#include "filter/text_survey.hpp"

#include <cstddef>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace kodrix {

namespace {

constexpr unsigned char line_feed = '\n';
constexpr unsigned char carriage_return = '\r';
constexpr unsigned char tab = '\t';
constexpr unsigned char blank = ' ';
constexpr unsigned char mark[3] = {0xEF, 0xBB, 0xBF};

// The counts that pairs of bytes give: the byte before, and this one.
struct pair_counts {
    std::uint64_t crs = 0;
    std::uint64_t lfs = 0;
    std::uint64_t cr_lf = 0;
    std::uint64_t tab_lines = 0;
    std::uint64_t blank_lines = 0;
};

void count_pair(pair_counts& counts, unsigned char previous, unsigned char byte)
{
    const bool after_line_end = previous == line_feed || previous == carriage_return;
    counts.crs += byte == carriage_return;
    counts.lfs += byte == line_feed;
    counts.cr_lf += previous == carriage_return && byte == line_feed;
    counts.tab_lines += after_line_end && byte == tab;
    counts.blank_lines += after_line_end && byte == blank;
}

// Bytes [from, size) of the block, each with the byte before it, which for
// the first one is `previous`.
void count_portable(pair_counts& counts, const unsigned char* data, std::size_t from, std::size_t size,
                    unsigned char previous)
{
    for (std::size_t i = from; i < size; ++i) {
        count_pair(counts, i == from ? previous : data[i - 1], data[i]);
    }
}

#if defined(__SSE2__)
// The byte counts of an accumulator (each lane counted up to 255) added to a total.
std::uint64_t lane_sum(__m128i counts)
{
    const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
    return static_cast<std::uint64_t>(_mm_cvtsi128_si32(sums)) +
           static_cast<std::uint64_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
}

// Sixteen bytes at once, each compared with the one before it by a second
// load one byte earlier. A match is -1 in its lane, so subtracting the
// masks counts in the lanes, which are summed before they can overflow.
// Returns where the portable loop goes on.
std::size_t count_sse2(pair_counts& counts, const unsigned char* data, std::size_t from, std::size_t size)
{
    const __m128i lf = _mm_set1_epi8(static_cast<char>(line_feed));
    const __m128i cr = _mm_set1_epi8(static_cast<char>(carriage_return));
    const __m128i tabs = _mm_set1_epi8(static_cast<char>(tab));
    const __m128i blanks = _mm_set1_epi8(static_cast<char>(blank));
    constexpr std::size_t rounds_per_sum = 255;
    std::size_t i = from;
    while (i + 16 <= size) {
        __m128i crs = _mm_setzero_si128();
        __m128i lfs = _mm_setzero_si128();
        __m128i cr_lfs = _mm_setzero_si128();
        __m128i tab_starts = _mm_setzero_si128();
        __m128i blank_starts = _mm_setzero_si128();
        for (std::size_t round = 0; round < rounds_per_sum && i + 16 <= size; ++round, i += 16) {
            const __m128i now = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
            const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i - 1));
            const __m128i now_lf = _mm_cmpeq_epi8(now, lf);
            const __m128i before_cr = _mm_cmpeq_epi8(before, cr);
            const __m128i after_end = _mm_or_si128(_mm_cmpeq_epi8(before, lf), before_cr);
            crs = _mm_sub_epi8(crs, _mm_cmpeq_epi8(now, cr));
            lfs = _mm_sub_epi8(lfs, now_lf);
            cr_lfs = _mm_sub_epi8(cr_lfs, _mm_and_si128(before_cr, now_lf));
            tab_starts = _mm_sub_epi8(tab_starts, _mm_and_si128(after_end, _mm_cmpeq_epi8(now, tabs)));
            blank_starts = _mm_sub_epi8(blank_starts, _mm_and_si128(after_end, _mm_cmpeq_epi8(now, blanks)));
        }
        counts.crs += lane_sum(crs);
        counts.lfs += lane_sum(lfs);
        counts.cr_lf += lane_sum(cr_lfs);
        counts.tab_lines += lane_sum(tab_starts);
        counts.blank_lines += lane_sum(blank_starts);
    }
    return i;
}

#define KODRIX_SURVEY_AVX2 __attribute__((target("avx2")))

KODRIX_SURVEY_AVX2 std::uint64_t lane_sum_avx2(__m256i counts)
{
    const __m256i sums = _mm256_sad_epu8(counts, _mm256_setzero_si256());
    return static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 0)) +
           static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 1)) +
           static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 2)) +
           static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 3));
}

// The SSE2 loop, thirty-two bytes at once.
KODRIX_SURVEY_AVX2 std::size_t count_avx2(pair_counts& counts, const unsigned char* data, std::size_t from,
                                          std::size_t size)
{
    const __m256i lf = _mm256_set1_epi8(static_cast<char>(line_feed));
    const __m256i cr = _mm256_set1_epi8(static_cast<char>(carriage_return));
    const __m256i tabs = _mm256_set1_epi8(static_cast<char>(tab));
    const __m256i blanks = _mm256_set1_epi8(static_cast<char>(blank));
    constexpr std::size_t rounds_per_sum = 255;
    std::size_t i = from;
    while (i + 32 <= size) {
        __m256i crs = _mm256_setzero_si256();
        __m256i lfs = _mm256_setzero_si256();
        __m256i cr_lfs = _mm256_setzero_si256();
        __m256i tab_starts = _mm256_setzero_si256();
        __m256i blank_starts = _mm256_setzero_si256();
        for (std::size_t round = 0; round < rounds_per_sum && i + 32 <= size; ++round, i += 32) {
            const __m256i now = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
            const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i - 1));
            const __m256i now_lf = _mm256_cmpeq_epi8(now, lf);
            const __m256i before_cr = _mm256_cmpeq_epi8(before, cr);
            const __m256i after_end = _mm256_or_si256(_mm256_cmpeq_epi8(before, lf), before_cr);
            crs = _mm256_sub_epi8(crs, _mm256_cmpeq_epi8(now, cr));
            lfs = _mm256_sub_epi8(lfs, now_lf);
            cr_lfs = _mm256_sub_epi8(cr_lfs, _mm256_and_si256(before_cr, now_lf));
            tab_starts = _mm256_sub_epi8(tab_starts, _mm256_and_si256(after_end, _mm256_cmpeq_epi8(now, tabs)));
            blank_starts = _mm256_sub_epi8(blank_starts, _mm256_and_si256(after_end, _mm256_cmpeq_epi8(now, blanks)));
        }
        counts.crs += lane_sum_avx2(crs);
        counts.lfs += lane_sum_avx2(lfs);
        counts.cr_lf += lane_sum_avx2(cr_lfs);
        counts.tab_lines += lane_sum_avx2(tab_starts);
        counts.blank_lines += lane_sum_avx2(blank_starts);
    }
    return i;
}
#endif

// The first bytes of the text are kept until it is known whether they are
// the mark; returns how many bytes of the block they took.
std::size_t take_start(survey_state& state, std::span<const unsigned char> block)
{
    std::size_t taken = 0;
    while (!state.started && taken < block.size()) {
        state.start_bytes[state.start_size++] = block[taken++];
        const bool still_mark = state.start_bytes[state.start_size - 1] == mark[state.start_size - 1];
        if (!still_mark || state.start_size == 3) {
            state.started = true;
        }
    }
    return taken;
}

void add(survey_state& state, const pair_counts& counts)
{
    state.crs += counts.crs;
    state.lfs += counts.lfs;
    state.counts.cr_lf += counts.cr_lf;
    state.counts.tab_lines += counts.tab_lines;
    state.counts.blank_lines += counts.blank_lines;
}

// The start bytes as text once they are known not to be (or to be) the mark.
void count_start(survey_state& state)
{
    state.counts.byte_order_mark = state.start_size == 3 && state.start_bytes[2] == mark[2];
    if (state.counts.byte_order_mark) {
        return;  // the first line starts after the mark
    }
    pair_counts counts;
    count_portable(counts, state.start_bytes, 0, static_cast<std::size_t>(state.start_size), state.previous);
    add(state, counts);
    state.previous = state.start_bytes[state.start_size - 1];
}

}  // namespace

void survey_block(survey_state& state, std::span<const unsigned char> block, vector_level level)
{
    if (block.empty()) {
        return;
    }
    const bool was_started = state.started;
    const std::size_t taken = take_start(state, block);
    if (!state.started) {
        return;
    }
    if (!was_started) {
        count_start(state);
    }
    const unsigned char* data = block.data();
    const std::size_t size = block.size();
    if (taken == size) {
        return;
    }
    pair_counts counts;
    count_pair(counts, state.previous, data[taken]);
    std::size_t next = taken + 1;
#if defined(__SSE2__)
    if (level >= vector_level::avx2) {
        next = count_avx2(counts, data, next, size);
    }
    if (level != vector_level::portable) {
        next = count_sse2(counts, data, next, size);
    }
#else
    (void)level;
#endif
    if (next < size) {
        count_portable(counts, data, next, size, data[next - 1]);
    }
    add(state, counts);
    state.previous = data[size - 1];
}

text_survey finish_survey(const survey_state& state)
{
    survey_state last = state;
    if (!last.started && last.start_size > 0) {
        count_start(last);  // a text shorter than the mark, or its first two bytes alone
    }
    text_survey survey = last.counts;
    survey.lf_alone = last.lfs - survey.cr_lf;
    survey.cr_alone = last.crs - survey.cr_lf;
    return survey;
}

}  // namespace kodrix
