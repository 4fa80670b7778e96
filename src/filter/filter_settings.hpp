// What the filter does to line ends and leading whitespace.
#pragma once

#include <cstdint>

namespace kodrix {

enum class line_ends {
    keep,
    unix_style,  // every CR removed
    dos_style,   // every CR removed, every LF written as CR LF
};

enum class indentation {
    keep,
    blanks_to_tabs,  // each group of tab_width leading blanks becomes a TAB
    tabs_to_blanks,  // each leading TAB becomes tab_width blanks
};

struct filter_settings {
    line_ends line_end = line_ends::keep;
    indentation indent = indentation::keep;
    std::int32_t tab_width = 0;  // the indentation conversions act only when it is above 0
};

}  // namespace kodrix
