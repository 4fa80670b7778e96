// What a text is made of: its line ends, its byte order mark and how its lines start, counted block by block.
#pragma once

#include "base/vector_level.hpp"

#include <cstdint>
#include <span>

namespace kodrix {

struct text_survey {
    std::uint64_t cr_lf = 0;        // CR LF pairs
    std::uint64_t lf_alone = 0;     // LF without a CR before it
    std::uint64_t cr_alone = 0;     // CR without an LF after it
    std::uint64_t tab_lines = 0;    // lines that start with a TAB
    std::uint64_t blank_lines = 0;  // lines that start with a blank
    bool byte_order_mark = false;   // the text starts with the UTF-8 byte order mark
};

// The counts so far, and the byte before the next block: a line starts
// after each LF and each CR (a CR LF starts its line after the LF; the byte
// after the CR is then the LF, which starts no line of blanks or TABs).
struct survey_state {
    text_survey counts;
    std::uint64_t crs = 0;
    std::uint64_t lfs = 0;
    unsigned char previous = '\n';  // the text's start is a line start
    bool started = false;
    unsigned char start_bytes[3] = {};  // the first bytes, for the byte order mark
    int start_size = 0;
};

// Counts a block; a block may end anywhere, even inside a CR LF or the mark.
void survey_block(survey_state& state, std::span<const unsigned char> block, vector_level level);

// The counts of the whole text, once its last block is counted.
text_survey finish_survey(const survey_state& state);

}  // namespace kodrix
