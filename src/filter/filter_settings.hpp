// What the filter does to line ends and leading whitespace.
#pragma once

#include <atomic>
#include <cstdint>

namespace kodrix {

enum class line_ends {
    keep,
    unix_style,  // every line end (CR LF, CR CR LF, a CR alone) written as LF
    dos_style,   // every line end written as CR LF
};

enum class indentation {
    keep,
    blanks_to_tabs,  // each group of tab_width leading blanks becomes a TAB
    tabs_to_blanks,  // each leading TAB becomes tab_width blanks
};

// What the line rules met and did, for -v: the line ends the stream held
// before they acted, as they read them (each LF, of which those after a run
// of CRs, as CR LF and CR CR LF, and each CR of a run that no LF ends), and
// the lines whose indentation -t or -b changed; added block by block by
// whichever thread converts it.
struct line_tally {
    std::atomic<std::uint64_t> line_feeds{0};
    std::atomic<std::uint64_t> after_carriage_returns{0};
    std::atomic<std::uint64_t> lone_carriage_returns{0};
    std::atomic<std::uint64_t> reindented_lines{0};
};

struct filter_settings {
    line_ends line_end = line_ends::keep;
    indentation indent = indentation::keep;
    std::int32_t tab_width = 0;  // the indentation conversions act only when it is above 0
    // Where given, the line rules count what they meet and do.
    line_tally* lines_met = nullptr;
};

}  // namespace kodrix
