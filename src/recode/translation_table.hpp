#pragma once

#include "recode/coding_alphabets.hpp"

#include <array>
#include <cstddef>
#include <string>

namespace kodrix {

// Entry i is the byte written in place of input byte i. Entry 0 always holds 0.
using byte_table = std::array<unsigned char, 256>;

// The one table of the process: filled with the identity at start-up, changed
// only by the coding options during the argument scan, read-only afterwards.
extern byte_table translation_table;

void fill_identity(byte_table& table);
bool is_identity(const byte_table& table);

// The alphabet whose letter is exactly `letter`, or nullptr.
const coding_alphabet* find_coding(char letter);

// Maps every byte of `from` to the byte at the same position of `to`, over the
// length of the shorter alphabet; other entries keep their current values.
void pair_alphabets(const coding_alphabet& from, const coding_alphabet& to, byte_table& table);

// The -XY option: looks up both letters first, then ends the run with
// "Unknown input coding" or "Unknown output coding", or pairs the alphabets.
void apply_coding_pair(char input_letter, char output_letter, byte_table& table);

// Reads up to 255 bytes of the named file into entries 1..255 in file order and
// sets entry 0 to 0; a short, empty or long file is no error. Returns false,
// leaving the table untouched, when the file cannot be opened.
bool read_table_file(const std::string& name, byte_table& table);

// The -$<set> option: read_table_file, or the run ends with
// "Can not open coding table file".
void load_table_file(const std::string& name, byte_table& table);

}  // namespace kodrix
