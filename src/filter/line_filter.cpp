// The filter's rules for line ends and leading whitespace, one block at a time.
#include "filter/line_filter.hpp"

#include "filter/vector_scans.hpp"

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

}  // namespace

// The line windows run 16 bytes at a time from SSE2 on, 32 with AVX2 and
// 64 with AVX-512; SSSE3 adds nothing they use.
void filter_block(filter_state& state, const filter_settings& settings, const unsigned char* data, std::size_t size,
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

bool filter_changes_bytes(const filter_settings& settings)
{
    return removes_carriage_returns(settings) || tab_conversion_active(settings);
}

void filter_finish(filter_state& state, output_buffer& out)
{
    release_held_blanks(state, out);
}

}  // namespace kodrix
