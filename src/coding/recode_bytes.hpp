// Recoding a block of bytes through the table, with a vector path and its twin.
#pragma once

#include "base/vector_level.hpp"
#include "coding/translation_table.hpp"

#include <cstddef>

namespace kodrix {

// Replaces every byte b of the block by table[b]: 32 bytes at once from the
// AVX2 level on, 64 from AVX-512, one lookup per byte below AVX2.
void recode_bytes(unsigned char* data, std::size_t size, const byte_table& table, vector_level level);

// The plain loop, one lookup per byte.
void recode_bytes_portable(unsigned char* data, std::size_t size, const byte_table& table);

// The bytes of a block that `marks` marks: how many, and where the first
// stands (the block's size where none does). Only bytes from 80 on may be
// marked; 16 bytes at once from the SSSE3 level on, 32 from AVX2.
struct marked_bytes {
    std::size_t count = 0;
    std::size_t first = 0;
};

marked_bytes find_marked_bytes(const unsigned char* data, std::size_t size, const byte_marks& marks,
                               vector_level level);

marked_bytes find_marked_bytes_portable(const unsigned char* data, std::size_t size, const byte_marks& marks);

}  // namespace kodrix
