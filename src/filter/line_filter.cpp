// The filter's rules for line ends and leading whitespace, one block at a time.
#include "filter/line_filter.hpp"

#include "filter/vector_scans.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kodrix {

namespace {

void release_held_blanks(filter_state& state, output_buffer& out)
{
    put_repeated(out, blank, state.blank_count);
    state.blank_count = 0;
}

bool tab_conversion_active(const filter_settings& settings)
{
    return settings.indent != indentation::keep && settings.tab_width > 0;
}

bool removes_carriage_returns(const filter_settings& settings)
{
    return settings.line_end != line_ends::keep;
}

// Leading whitespace under an active tab conversion, until the first byte
// that ends it. Returns where the text of the line begins.
//   -t: a blank is held back; the last blank of a group is written as one TAB.
//       A TAB is written at once and leaves the count alone. Held blanks are
//       written as blanks before the byte that ends the whitespace or the line.
//   -b: each TAB is written as tab_width blanks; blanks pass.
// A CR removed by -d or -u leaves the whitespace open; an LF ends the line and
// starts the next one's whitespace. A run of equal blanks or tabs is taken at
// once: within it only TABs (or only blanks) are written, so the output is
// the same as byte by byte.
template <typename Scans>
const unsigned char* filter_leading(filter_state& state, const filter_settings& settings, const blank_groups& groups,
                                    const unsigned char* p, const unsigned char* end, output_buffer& out)
{
    while (p < end) {
        const unsigned char byte = *p;
        if (byte == blank || byte == tab) {
            const unsigned char* const run_end = Scans::end_of_run(p, end, byte);
            const std::int64_t run = run_end - p;
            if (byte == blank && settings.indent == indentation::blanks_to_tabs) {
                put_repeated(out, tab, groups.complete_groups(state.blank_count, run));
            } else if (byte == tab && settings.indent == indentation::tabs_to_blanks) {
                put_repeated(out, blank, run * settings.tab_width);
            } else {
                put_bytes(out, p, static_cast<std::size_t>(run));
            }
            p = run_end;
            continue;
        }
        ++p;
        if (byte == carriage_return && removes_carriage_returns(settings)) {
            // removed; the line state stays as it is
        } else if (byte == line_feed) {
            release_held_blanks(state, out);
            put_line_end(out, settings.line_end == line_ends::dos_style);
        } else {
            release_held_blanks(state, out);
            put_byte(out, byte);
            state.at_line_start = false;
            return p;
        }
    }
    return p;
}

template <typename Scans>
void filter_block_with(filter_state& state, const filter_settings& settings, const unsigned char* data,
                       std::size_t size, output_buffer& out)
{
    const bool tabs = tab_conversion_active(settings);
    const unsigned char* const end = data + size;
    special_finder finder{end, removes_carriage_returns(settings), settings.line_end == line_ends::dos_style || tabs};
    const bool dos = settings.line_end == line_ends::dos_style;
    const line_rules rules{finder.wants_cr,
                           dos,
                           tabs,
                           tabs ? settings.indent : indentation::keep,
                           tabs ? settings.tab_width : 0,
                           blank_groups(settings.indent == indentation::blanks_to_tabs ? settings.tab_width : 0)};
    const unsigned char* p = data;
    while (p < end) {
        if (tabs && state.at_line_start) {
            p = filter_leading<Scans>(state, settings, rules.groups, p, end, out);
            continue;
        }
        if (Scans::has_fused_copy && (finder.wants_lf || (Scans::copies_whole_windows && finder.wants_cr))) {
            // Every line has a byte to act on: one scan copies and acts.
            p = Scans::copy_lines(p, end, rules, state.at_line_start, out);
            continue;
        }
        // Only a rare CR matters, or no vector copy: memchr finds the next
        // special byte and the run goes out whole.
        const unsigned char* const special = finder.next(p);
        put_bytes(out, p, static_cast<std::size_t>(special - p));
        if (special == end) {
            break;
        }
        if (*special == line_feed) {
            put_line_end(out, dos);
            state.at_line_start = true;
        }
        // A CR found here is one that -d or -u removes.
        p = special + 1;
    }
}

// The line windows run 16 bytes at a time from SSE2 on, 32 with AVX2 and
// 64 with AVX-512; SSSE3 adds nothing they use.
void filter_lines(filter_state& state, const filter_settings& settings, const unsigned char* data, std::size_t size,
                  output_buffer& out, vector_level level)
{
#if defined(__SSE2__)
    if (level >= vector_level::avx512) {
        filter_block_with<avx512_scans>(state, settings, data, size, out);
        return;
    }
    if (level >= vector_level::avx2) {
        filter_block_with<avx2_scans>(state, settings, data, size, out);
        return;
    }
    if (level >= vector_level::sse2) {
        filter_block_with<sse2_scans>(state, settings, data, size, out);
        return;
    }
#endif
    filter_block_with<portable_scans>(state, settings, data, size, out);
}

const unsigned char* past_carriage_returns(const unsigned char* p, const unsigned char* end)
{
    while (p < end && *p == carriage_return) {
        ++p;
    }
    return p;
}

// The CRs of the block before, as line ends, where no LF followed them.
void put_pending_line_ends(filter_state& state, output_buffer& out)
{
    for (; state.pending_carriage_returns > 0; --state.pending_carriage_returns) {
        release_held_blanks(state, out);
        put_line_end(out, state.pending_dos);
        state.at_line_start = true;
    }
}

// Whether a CR in [p, end) is followed, before `end`, by a byte that is
// neither CR nor LF: a run of CRs that ends at no LF. The plain loop finds
// each CR with memchr; the vector loops look at every byte and the one after
// it, 16 or 32 at a time, so that a DOS file's CR in every line costs no call.
bool has_lone_carriage_return_portable(const unsigned char* p, const unsigned char* end)
{
    while (p + 1 < end) {
        const void* const found = std::memchr(p, carriage_return, static_cast<std::size_t>(end - 1 - p));
        if (found == nullptr) {
            return false;
        }
        const auto* const cr = static_cast<const unsigned char*>(found);
        if (cr[1] != line_feed && cr[1] != carriage_return) {
            return true;
        }
        p = cr + 1;
    }
    return false;
}

#if defined(__SSE2__)
bool has_lone_carriage_return_sse2(const unsigned char* p, const unsigned char* end)
{
    const __m128i cr = _mm_set1_epi8(static_cast<char>(carriage_return));
    const __m128i lf = _mm_set1_epi8(static_cast<char>(line_feed));
    for (; p + 17 <= end; p += 16) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
        const __m128i next_ends = _mm_or_si128(_mm_cmpeq_epi8(next, lf), _mm_cmpeq_epi8(next, cr));
        if (_mm_movemask_epi8(_mm_andnot_si128(next_ends, _mm_cmpeq_epi8(here, cr))) != 0) {
            return true;
        }
    }
    return has_lone_carriage_return_portable(p, end);
}

__attribute__((target("avx2"))) bool has_lone_carriage_return_avx2(const unsigned char* p, const unsigned char* end)
{
    const __m256i cr = _mm256_set1_epi8(static_cast<char>(carriage_return));
    const __m256i lf = _mm256_set1_epi8(static_cast<char>(line_feed));
    for (; p + 33 <= end; p += 32) {
        const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
        const __m256i next_ends = _mm256_or_si256(_mm256_cmpeq_epi8(next, lf), _mm256_cmpeq_epi8(next, cr));
        if (_mm256_movemask_epi8(_mm256_andnot_si256(next_ends, _mm256_cmpeq_epi8(here, cr))) != 0) {
            return true;
        }
    }
    return has_lone_carriage_return_sse2(p, end);
}
#endif

bool has_lone_carriage_return(const unsigned char* p, const unsigned char* end, vector_level level)
{
#if defined(__SSE2__)
    if (level >= vector_level::avx2) {
        return has_lone_carriage_return_avx2(p, end);
    }
    if (level >= vector_level::sse2) {
        return has_lone_carriage_return_sse2(p, end);
    }
#endif
    (void)level;
    return has_lone_carriage_return_portable(p, end);
}

// Where the text the rules take ends (a run of CRs the block ends in waits),
// and whether a run of CRs in it ends at no LF.
struct carriage_return_runs {
    const unsigned char* text_end;
    bool lone = false;
};

carriage_return_runs find_carriage_return_runs(const unsigned char* p, const unsigned char* end, vector_level level)
{
    const unsigned char* text_end = end;
    while (text_end > p && text_end[-1] == carriage_return) {
        --text_end;
    }
    return {text_end, has_lone_carriage_return(p, text_end, level)};
}

// The text with each run of CRs that ends at no LF made as many LFs, which
// the rules then take for line ends.
std::vector<unsigned char> with_lone_carriage_returns_as_line_feeds(const unsigned char* p, const unsigned char* end)
{
    std::vector<unsigned char> text(p, end);
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != carriage_return) {
            ++i;
            continue;
        }
        std::size_t after = i;
        while (after < text.size() && text[after] == carriage_return) {
            ++after;
        }
        if (after < text.size() && text[after] != line_feed) {
            std::fill(text.begin() + static_cast<std::ptrdiff_t>(i), text.begin() + static_cast<std::ptrdiff_t>(after),
                      line_feed);
        }
        i = after;
    }
    return text;
}

// Once a block: a job starts after a line feed, so that a pair split
// between two blocks is in one state.
void count_line_ends(filter_state& state, line_tally& tally, const unsigned char* data, std::size_t size)
{
    if (size == 0) {
        return;
    }
    const unsigned char* const end = data + size;
    std::uint64_t pairs = 0;
    std::uint64_t lone = 0;
    std::uint64_t run = state.counted_run;
    const unsigned char* p = data;
    while (true) {
        if (run > 0) {
            const unsigned char* const after = past_carriage_returns(p, end);
            run += static_cast<std::uint64_t>(after - p);
            if (after == end) {
                break;
            }
            if (*after == line_feed) {
                ++pairs;
            } else {
                lone += run;
            }
            run = 0;
            p = after;
        }
        const void* const found = std::memchr(p, carriage_return, static_cast<std::size_t>(end - p));
        if (found == nullptr) {
            break;
        }
        p = static_cast<const unsigned char*>(found);
        run = 1;
        ++p;
    }
    state.counted_run = run;
    state.counting = &tally;
    tally.line_feeds.fetch_add(static_cast<std::uint64_t>(std::count(data, end, line_feed)), std::memory_order_relaxed);
    tally.after_carriage_returns.fetch_add(pairs, std::memory_order_relaxed);
    tally.lone_carriage_returns.fetch_add(lone, std::memory_order_relaxed);
}

// The leading whitespace of a line ended, where it is counted: -t changes
// it where it holds a group of blanks (a TAB among them leaves the count
// alone), -b where it holds a TAB.
void end_of_indentation(filter_state& state, const filter_settings& settings)
{
    if (state.counted_leading) {
        const bool to_tabs = settings.indent == indentation::blanks_to_tabs;
        const bool changed = to_tabs ? state.counted_blanks >= static_cast<std::uint64_t>(settings.tab_width)
                                     : state.counted_leading_tab;
        state.reindented += changed ? 1 : 0;
    }
    state.counted_leading = false;
    state.counted_blanks = 0;
    state.counted_leading_tab = false;
}

void end_of_counted_line(filter_state& state, const filter_settings& settings)
{
    end_of_indentation(state, settings);
    state.counted_leading = true;
}

// The lines of a block whose indentation the tab rules change, read as the
// rules read them (under -u and -d a CR that no LF ends is a line end); the
// vector copies convert the whitespace inside their windows, so the count
// is a loop of its own, run only where asked.
void count_reindented_lines(filter_state& state, const filter_settings& settings, const unsigned char* data,
                            std::size_t size)
{
    const bool line_rules = removes_carriage_returns(settings);
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char byte = data[i];
        if (line_rules && byte == carriage_return) {
            ++state.counted_carriage_returns;
            continue;
        }
        if (state.counted_carriage_returns > 0) {
            const std::uint64_t line_ends = byte == line_feed ? 1 : state.counted_carriage_returns;
            for (std::uint64_t k = 0; k < line_ends; ++k) {
                end_of_counted_line(state, settings);
            }
            state.counted_carriage_returns = 0;
            if (byte == line_feed) {
                continue;
            }
        }
        if (byte == line_feed) {
            end_of_counted_line(state, settings);
        } else if (state.counted_leading && byte == blank) {
            ++state.counted_blanks;
        } else if (state.counted_leading && byte == tab) {
            state.counted_leading_tab = true;
        } else if (state.counted_leading) {
            end_of_indentation(state, settings);
        }
    }
}

// Once a block, what the tab rules changed.
void add_reindented_lines(filter_state& state, const filter_settings& settings, line_tally& tally,
                          const unsigned char* data, std::size_t size)
{
    if (!tab_conversion_active(settings)) {
        return;
    }
    count_reindented_lines(state, settings, data, size);
    tally.reindented_lines.fetch_add(state.reindented, std::memory_order_relaxed);
    state.reindented = 0;
    state.counting = &tally;
    state.counted_settings = &settings;
}

void apply_line_rules(filter_state& state, const filter_settings& settings, const unsigned char* data, std::size_t size,
                      output_buffer& out, vector_level level)
{
    if (!removes_carriage_returns(settings)) {
        filter_lines(state, settings, data, size, out, level);
        return;
    }
    const unsigned char* p = data;
    const unsigned char* const end = data + size;
    if (state.pending_carriage_returns > 0) {
        const unsigned char* const after = past_carriage_returns(p, end);
        state.pending_carriage_returns += static_cast<std::uint64_t>(after - p);
        if (after == end) {
            return;
        }
        if (*after == line_feed) {
            state.pending_carriage_returns = 0;  // one line end with the LF
        } else {
            put_pending_line_ends(state, out);
        }
        p = after;
    }
    const carriage_return_runs runs = find_carriage_return_runs(p, end, level);
    state.pending_carriage_returns = static_cast<std::uint64_t>(end - runs.text_end);
    state.pending_dos = settings.line_end == line_ends::dos_style;
    if (!runs.lone) {
        filter_lines(state, settings, p, static_cast<std::size_t>(runs.text_end - p), out, level);
        return;
    }
    const std::vector<unsigned char> text = with_lone_carriage_returns_as_line_feeds(p, runs.text_end);
    filter_lines(state, settings, text.data(), text.size(), out, level);
}

}  // namespace

void filter_block(filter_state& state, const filter_settings& settings, const unsigned char* data, std::size_t size,
                  output_buffer& out, vector_level level)
{
    if (settings.lines_met == nullptr) {
        apply_line_rules(state, settings, data, size, out, level);
        return;
    }
    count_line_ends(state, *settings.lines_met, data, size);
    add_reindented_lines(state, settings, *settings.lines_met, data, size);
    apply_line_rules(state, settings, data, size, out, level);
}

bool filter_changes_bytes(const filter_settings& settings)
{
    return removes_carriage_returns(settings) || tab_conversion_active(settings);
}

void filter_finish(filter_state& state, output_buffer& out)
{
    if (state.counted_settings != nullptr) {
        for (; state.counted_carriage_returns > 0; --state.counted_carriage_returns) {
            end_of_counted_line(state, *state.counted_settings);
        }
        end_of_indentation(state, *state.counted_settings);
    }
    if (state.counting != nullptr) {
        state.counting->lone_carriage_returns.fetch_add(state.counted_run, std::memory_order_relaxed);
        state.counting->reindented_lines.fetch_add(state.reindented, std::memory_order_relaxed);
        state.counted_run = 0;
        state.reindented = 0;
    }
    put_pending_line_ends(state, out);
    release_held_blanks(state, out);
}

}  // namespace kodrix
