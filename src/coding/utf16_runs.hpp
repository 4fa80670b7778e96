// The vector loops of UTF-16's common case: ASCII and the two-byte characters (Latin, Greek, Cyrillic), both ways.
#pragma once

#include "base/vector_level.hpp"
#include "coding/codings.hpp"

namespace kodrix {

// Decodes the UTF-16 units from p on that are below U+0800 (ASCII or a
// two-byte UTF-8 character), up to the first other unit or the last whole
// unit before `end`: 8, 16 or 32 at a time, as the level allows, and one at
// a time where it allows none. Returns where it stopped; `out` has moved
// past what it wrote, at most as many bytes as it read.
const unsigned char* decode_utf16_run(const unsigned char* p, const unsigned char* end, byte_order order,
                                      unsigned char*& out, vector_level level);

// Encodes the UTF-8 from p on that is ASCII or a whole two-byte sequence
// (lead C2-DF, then a continuation), up to the first other byte, or a
// sequence `end` cuts. Returns where it stopped; `out` has moved past what it
// wrote, at most twice as many bytes as it read.
const unsigned char* encode_utf16_run(const unsigned char* p, const unsigned char* end, byte_order order,
                                      unsigned char*& out, vector_level level);

}  // namespace kodrix
