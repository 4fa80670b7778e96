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

}  // namespace kodrix
