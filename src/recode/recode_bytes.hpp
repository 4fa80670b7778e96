#pragma once

#include "recode/translation_table.hpp"

#include <cstddef>

namespace kodrix {

// Replaces every byte b of the block by table[b]. Uses the processor's vector
// instructions where it has them; the result is the same either way.
void recode_bytes(unsigned char* data, std::size_t size, const byte_table& table);

// The plain loop, one lookup per byte.
void recode_bytes_portable(unsigned char* data, std::size_t size, const byte_table& table);

// Whether recode_bytes uses a vector path on this processor.
bool recode_bytes_is_vectorised();

}  // namespace kodrix
