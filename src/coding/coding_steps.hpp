// The coding options of a command line as steps, and the recoding they make.
#pragma once

#include "coding/coding_stages.hpp"
#include "coding/codings.hpp"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kodrix {

// One coding option, kept to be applied in command-line order.
struct coding_step {
    enum class kind { pair, table_file };
    kind what = kind::pair;
    coding from = coding::found;  // kind::pair: X of -XY (any coding) and Y (no found one)
    coding to = coding::utf8;
    std::string table_file_name = {};  // kind::table_file: the value of -$<set>
};

// Whether a step's X is the coding found from the text.
bool needs_detection(std::span<const coding_step> steps);

// The steps in command-line order, each on what the steps before it left:
// a pair of 8-bit codings changes the table, UTF-8 on one side sets a stage
// (a later one replacing an earlier), UTF-16 is UTF-8 read or written as
// UTF-16 at the stream's ends (-LL too, keeping its mark or its lack of one),
// and -UU changes nothing. A found X acts
// as `found_coding` would, and not at all where nothing was found.
// `table_files` holds the bytes of each table-file step, in order.
// `first_reading`: how the first step reads its coding's bytes of its own.
recoding build_recoding(std::span<const coding_step> steps, std::span<const std::vector<unsigned char>> table_files,
                        std::optional<coding> found_coding, byte_reading first_reading = byte_reading::alphabet);

// The coding a step reads: its X, or the coding found. A text found in a
// Western coding takes no step to an 8-bit Cyrillic one, which has few of
// its letters (none: the step is not taken).
std::optional<coding> step_input(const coding_step& step, std::optional<coding> found_coding);

// The coding the first step reads the input in, where that is an 8-bit one.
std::optional<coding> eight_bit_input(std::span<const coding_step> steps, std::optional<coding> found_coding);

// The coding a text is in before the steps and after them, where the
// steps are pairs alone and change it (a found X that found nothing changes
// nothing); what a table file writes has no name.
struct coding_change {
    coding from;
    coding to;
};
std::optional<coding_change> coding_change_of(std::span<const coding_step> steps, std::optional<coding> found_coding);

// --translit for a single pair of 8-bit codings: each byte whose character
// the output coding lacks becomes its look-alike where that is one
// character, else "?" (a pair writes one byte for each byte).
void transliterate_pair(recoding& r);

}  // namespace kodrix
