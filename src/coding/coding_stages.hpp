// The UTF-8 stages around the table: UTF-8 read into bytes of a coding before
// it, bytes of a coding written as UTF-8 after it.
#pragma once

#include "base/vector_level.hpp"
#include "coding/byte_reading.hpp"
#include "coding/coding_characters.hpp"
#include "coding/codings.hpp"
#include "coding/translation_table.hpp"
#include "coding/utf16.hpp"
#include "coding/utf8_letters.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kodrix {

// Everything a run does to a byte's value: the optional input stage, the
// table, the optional output stage.
struct recoding {
    byte_table table = identity_table;
    std::optional<coding> input_stage;                     // Y of -UY: the UTF-8 input read as bytes of Y
    std::optional<coding> output_stage;                    // X of -XU: the table's bytes read as X, written as UTF-8
    byte_reading output_reading = byte_reading::alphabet;  // how X's bytes of its own are read
    bool transliterate = false;  // --translit: a look-alike for what the input stage's coding lacks
    // UTF-16 read as UTF-8 before everything else, and UTF-8 written as
    // UTF-16 after it: the stream's ends do these, not the stages.
    std::optional<byte_order> utf16_input;
    std::optional<byte_order> utf16_output;
    // A single pair of 8-bit codings X to Y: its table passes the bytes of X
    // marked in `lacking` as they are (Y lacks their characters), and they
    // are counted into the tally as the input stage counts what it lacks.
    std::optional<coding> pair_input;
    std::optional<coding> pair_output;
    byte_marks lacking{};
    // Whether the stage counts the lines it reads until the first character
    // its coding lacks, to place it. A file that can be read again is better
    // left uncounted: that character is rare, and its place can be found
    // afterwards from first_offset.
    bool place_in_stream = true;
};

bool has_stages(const recoding& r);

// The tables of one recoding, made once for a run.
struct stage_plan {
    // A byte read (after the input stage) as it leaves the output stage:
    // table applied, then written as UTF-8 when there is an output stage.
    // The bytes as one word in memory order (all four stored at once), the
    // count that is kept apart.
    std::array<std::uint32_t, 256> encoded{};
    std::array<std::uint8_t, 256> encoded_length{};
    byte_table table = identity_table;
    bool writes_utf8 = false;  // an output stage
    bool decodes_utf8 = false;
    bool transliterate = false;
    bool place_in_stream = true;
    // The input stage's byte for the characters below U+2600 (-1: the coding
    // lacks it), which hold all that the 8-bit codings have (the last are
    // box drawing and ■), and for the wider ones a sorted list.
    std::array<std::int16_t, 0x2600> narrow{};
    std::vector<std::pair<char32_t, unsigned char>> wide;
    // For the vector path: the bytes of the Russian letters, usable where
    // there is no output stage and the table leaves ASCII alone.
    letter_bytes letters{};
    bool letters_usable = false;
    // For the output stage's vector path: the letter each byte stands for,
    // usable where the table leaves ASCII alone.
    letter_indexes letter_of_byte{};
    high_byte_utf8 utf8_of_high_byte{};
    bool letter_of_byte_usable = false;
};

stage_plan plan_stages(const recoding& r);

// What the input stage met that its coding could not take.
struct stage_tally {
    std::uint64_t characters = 0;     // valid characters the coding lacks: passed as UTF-8, or replaced
    std::uint64_t invalid_bytes = 0;  // bytes of no valid UTF-8 character, passed as they are
    // Where the first of those characters stands, where the stage places it:
    // lines and columns (in characters) counted from 1 (0: not placed); and
    // its first byte's offset in the stream.
    std::uint64_t first_line = 0;
    std::uint64_t first_column = 0;
    std::uint64_t first_offset = 0;
};

// How far a text has come: its line feeds, and its characters since the last.
struct text_position {
    std::uint64_t line_feeds = 0;
    std::uint64_t characters_in_line = 0;
};

// Moves the position past the bytes; a UTF-8 character counts once, where
// its first byte is (a character cut by the end counts in the piece it began in).
void advance_position(text_position& position, const unsigned char* begin, const unsigned char* end,
                      vector_level level);

// The same where each byte is a character (an 8-bit coding).
void advance_byte_position(text_position& position, const unsigned char* begin, const unsigned char* end,
                           vector_level level);

// What a block leaves for the next: a UTF-8 sequence cut by the read, and
// until the first character the coding lacks is found, where the text is.
struct stage_state {
    stage_tally tally;
    std::uint64_t consumed = 0;  // the bytes of the blocks before
    text_position position;      // at the start of the block, until the first character the coding lacks
    // In the block being converted: where the first character the coding
    // lacks begins (before the block where it began in the one before).
    std::int64_t first_lead = 0;
    bool first_in_block = false;
    bool mark_dropped = false;  // a byte order mark began the text: it takes no column
    std::array<unsigned char, 4> pending{};
    std::size_t pending_size = 0;
    std::size_t expected_size = 0;  // the length its lead byte announces
    char32_t character = 0;         // the bits gathered so far
    unsigned char lowest_next = 0x80;
    unsigned char highest_next = 0xBF;
    bool at_start = true;  // a byte order mark is dropped only here
};

// The most bytes run_stages writes for `size` bytes read.
constexpr std::size_t stage_output_capacity(std::size_t size)
{
    return 3 * size + 8;
}

// Converts one block. A character that the input stage's coding lacks, and a
// byte that is not part of valid UTF-8, pass exactly as they came: neither
// the table nor the output stage touches them; with `transliterate` such a
// character becomes its look-alike instead. Both are counted in the tally. With `end` set the input ends
// here and a sequence still incomplete passes as it is.
std::size_t run_stages(const stage_plan& plan, stage_state& state, const unsigned char* data, std::size_t size,
                       bool end, unsigned char* out, vector_level level);

// A whole text through the stages, as if read at once, at the host's best level.
std::string recode_text(const stage_plan& plan, std::string_view text);

}  // namespace kodrix
