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

// The line ends a stream held before the line rules acted, as they read
// them: each LF, of which those after a run of CRs (CR LF, CR CR LF), and
// each CR of a run that no LF ends; added block by block by whichever
// thread converts it.
struct line_end_tally {
    std::atomic<std::uint64_t> line_feeds{0};
    std::atomic<std::uint64_t> after_carriage_returns{0};
    std::atomic<std::uint64_t> lone_carriage_returns{0};
};

struct filter_settings {
    line_ends line_end = line_ends::keep;
    indentation indent = indentation::keep;
    std::int32_t tab_width = 0;  // the indentation conversions act only when it is above 0
    // Where given, the line rules of -u and -d count the line ends they meet.
    line_end_tally* line_ends_met = nullptr;
};

}  // namespace kodrix
