// Recoding a block of bytes through the table, with a vector path and its twin.
#pragma once

#include "base/fast_paths.hpp"
#include "coding/translation_table.hpp"

#include <cstddef>

namespace kodrix {

// Replaces every byte b of the block by table[b].
void recode_bytes(unsigned char* data, std::size_t size, const byte_table& table,
                  fast_paths paths = fast_paths::vector);

// The plain loop, one lookup per byte.
void recode_bytes_portable(unsigned char* data, std::size_t size, const byte_table& table);

// Whether recode_bytes has a vector path on this processor.
bool recode_bytes_is_vectorised();

}  // namespace kodrix
