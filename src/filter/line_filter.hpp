// The filter's rules for line ends and leading whitespace, one block at a time.
#pragma once

#include "base/vector_level.hpp"
#include "filter/filter_settings.hpp"
#include "filter/output_buffer.hpp"

#include <cstddef>
#include <cstdint>

namespace kodrix {

// What the filter carries from one byte to the next, across block boundaries.
struct filter_state {
    bool at_line_start = true;     // still inside the leading whitespace of the line
    std::int64_t blank_count = 0;  // leading blanks held back for an incomplete tab group
    // Under -u and -d, the CRs the block before ended in: line ends of their
    // own, unless the next byte after them is an LF (CR LF, CR CR LF).
    std::uint64_t pending_carriage_returns = 0;
    bool pending_dos = false;
    // Where the line ends are counted: the CRs the block before ended in.
    std::uint64_t counted_run = 0;
    line_tally* counting = nullptr;
    // Where the tab rules' lines are counted: the line read so far (still in
    // its leading whitespace, its blanks, a TAB in it, the CRs it ends in),
    // and the lines changed since the count was last added.
    const filter_settings* counted_settings = nullptr;
    bool counted_leading = true;
    std::uint64_t counted_blanks = 0;
    bool counted_leading_tab = false;
    std::uint64_t counted_carriage_returns = 0;
    std::uint64_t reindented = 0;
};

// Converts one block of already recoded bytes. The block may end anywhere: in
// the middle of the leading whitespace, between a CR and its LF, or inside a
// tab group; the state carries what the next block needs. Under -u and -d a
// CR is a line end of its own (as classic Mac files end lines), unless the
// run of CRs it stands in ends at an LF: that run and the LF are one.
void filter_block(filter_state& state, const filter_settings& settings, const unsigned char* data, std::size_t size,
                  output_buffer& out, vector_level level);

// Whether the settings change any byte: without a line-end or a tab
// conversion, filter_block copies its block as it is.
bool filter_changes_bytes(const filter_settings& settings);

// Ends the input: CRs it ended in are line ends, and blanks still held back
// for an incomplete group are written.
void filter_finish(filter_state& state, output_buffer& out);

}  // namespace kodrix
