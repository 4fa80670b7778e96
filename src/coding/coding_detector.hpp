// Finding which coding of the registry a Russian text is written in.
#pragma once

#include "coding/codings.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace kodrix {

// How much of the input the detector looks at.
inline constexpr std::size_t detection_sample_size = 64 * 1024;

// What the detector makes of a sample.
struct detection {
    enum class kind {
        ascii,   // nothing but ASCII: no step
        binary,  // a NUL byte: data, not text, so no step
        other,   // text in no Cyrillic coding (it reads best as Windows-1252): no step
        found,   // `found` is the coding
    };
    kind what = kind::ascii;
    std::optional<coding> found;
    // UTF-8 found although some bytes are not UTF-8: how many (they pass as they are).
    std::uint64_t invalid_utf8_bytes = 0;
};

// How a text is taken for UTF-8 in spite of stray bytes: at least this many
// whole multi-byte characters for each byte that is not UTF-8 (a Latin-1
// letter, a stray 0xFF, a word in Windows-1251). Text in an 8-bit Cyrillic
// coding forms a valid sequence only now and then (a capital before ё).
inline constexpr std::uint64_t utf8_characters_per_stray_byte = 8;

// A UTF-8 byte order mark at the start means UTF-8; a NUL byte means binary
// data; else the coding (an 8-bit one or UTF-8) under which the bytes read
// most like text of a Cyrillic language, unless an 8-bit text reads better
// still as Latin-1 text (German, French, Spanish): then it is in no Cyrillic
// coding. A sequence cut by the end of the sample does not
// count against UTF-8 where whole ones came before it (the input cut short)
// or where `input_goes_on` (the sample is only the start of the input).
detection detect_text(std::span<const unsigned char> sample, bool input_goes_on = false);

// Whether the sample holds a NUL byte: data, not text.
bool is_binary(std::span<const unsigned char> sample);

// The coding detect_text finds, or none for ASCII and binary data.
std::optional<coding> detect_coding(std::span<const unsigned char> sample, bool input_goes_on = false);

}  // namespace kodrix
