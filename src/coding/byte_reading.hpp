// How an input in an 8-bit coding whose alphabet places letters of its own is read: as kodrix's pairs wrote it, or as
// its code page has it.
#pragma once

#include "coding/codings.hpp"

#include <cstdint>
#include <span>

namespace kodrix {

// K's alphabet puts Ъ at 9A and № at BE, D's puts № at FB, so that files
// kodrix's own pairs wrote read back as they were; a file written by any
// other tool holds what the code page has there (a no-break space, ╬, √),
// and Ъ at FF, № at FC.
enum class byte_reading : std::uint8_t { alphabet, code_page };

// The reading the text asks for, by what it holds at those bytes (for K:
// Ъ at FF, 9A between words rather than inside one, BE among box drawing;
// for D: № at FC, FB before no number); the alphabet's where it tells
// nothing, and for every coding whose alphabet has no bytes of its own.
byte_reading reading_for(coding c, std::span<const unsigned char> sample);

// Whether the coding's alphabet places a character at a byte of its own.
bool has_own_bytes(coding c);

}  // namespace kodrix
