// The 256-entry translation table and the coding steps that change it.
#pragma once

#include "coding/byte_reading.hpp"
#include "coding/coding_alphabets.hpp"

#include <array>
#include <cstddef>
#include <span>

namespace kodrix {

// Entry i is the byte written in place of input byte i. Entry 0 always holds 0.
using byte_table = std::array<unsigned char, 256>;

inline constexpr byte_table identity_table = [] {
    byte_table table{};
    for (std::size_t i = 0; i < table.size(); ++i) {
        table[i] = static_cast<unsigned char>(i);
    }
    return table;
}();

bool is_identity(const byte_table& table);

// A mark for each byte value.
using byte_marks = std::array<bool, 256>;

// Whether the table keeps CR, LF, TAB and blank as they are and makes no
// other byte into one of them. The line rules only add, remove or replace
// those four bytes, so through such a table recoding before them and after
// them give the same bytes.
bool keeps_line_bytes(const byte_table& table);

// Maps every byte of `from` to the byte at the same position of `to`, over the
// length of the shorter alphabet; other entries keep their current values.
void pair_alphabets(const coding_alphabet& from, const coding_alphabet& to, byte_table& table);

// The -XY step between two 8-bit codings: pairs their alphabets, then maps
// each other byte of X whose character Y has to Y's byte for it. A byte
// whose character Y lacks keeps its entry.
// Read by its code page, X's bytes of its own (K's 9A and BE, D's FB) stand
// for what the code page has there, and go where that character goes.
void apply_coding_pair(coding from, coding to, byte_table& table, byte_reading reading = byte_reading::alphabet);

// The bytes of `from` that the -XY step leaves as they are because `to`
// lacks their characters.
byte_marks bytes_lacking_in_pair(coding from, coding to, byte_reading reading = byte_reading::alphabet);

// A coding table file holds the new values of entries 1 to 255 in order.
inline constexpr std::size_t table_file_size = 255;

// The -$<set> step with the file's bytes: entry j+1 takes byte j for the first
// 255 bytes (a shorter file changes fewer entries, later bytes are not used),
// and entry 0 stays 0.
void apply_table_file(std::span<const unsigned char> bytes, byte_table& table);

}  // namespace kodrix
