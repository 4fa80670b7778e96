// What the start of a file is, and which coding of the registry a Cyrillic text is written in.
#pragma once

#include "base/vector_level.hpp"

#include "coding/codings.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace kodrix {

// How much of the input the detector looks at.
inline constexpr std::size_t detection_sample_size = 64 * 1024;

// What the start of a file is: decided once, for the walk's skip, -A,
// --info's column and -v alike.
enum class start_kind {
    empty,            // no byte at all: nothing to convert
    byte_order_mark,  // `found` is the coding the mark names: UTF-8, or UTF-16 in its order
    utf16,            // UTF-16 without a mark, by its shape: `found` is its order
    binary,           // a NUL byte outside UTF-16, or control bytes no text holds: data, so no step
    ascii,            // nothing but ASCII: no step
    text,             // beyond ASCII, its coding not sought
    other,            // text in no coding kodrix knows (Greek or Central European 8-bit text): no step
    found,            // `found` is the coding the detector finds
};

struct start_verdict {
    start_kind kind = start_kind::empty;
    std::optional<coding> found;
    // UTF-8 found although some bytes are not UTF-8: how many (they pass as they are).
    std::uint64_t invalid_utf8_bytes = 0;
};

// Whether the verdict seeks the coding of text beyond ASCII: only -A and
// --info need it, and it costs a pass over the sample for each coding.
enum class coding_search { skipped, sought };

// How a text is taken for UTF-8 in spite of stray bytes: at least this many
// whole multi-byte characters for each byte that is not UTF-8 (a Latin-1
// letter, a stray 0xFF, a word in Windows-1251). Text in an 8-bit Cyrillic
// coding forms a valid sequence only now and then (a capital before ё).
inline constexpr std::uint64_t utf8_characters_per_stray_byte = 8;

// A UTF-8 byte order mark at the start means UTF-8; a NUL byte (or control bytes no text holds, one in 64) means binary
// data; else, where the coding is sought, the coding (an 8-bit one or UTF-8)
// under which the bytes read most like text of a Cyrillic language, unless
// an 8-bit text reads better still as Latin-1 text: then it is Windows-1252
// where its letters read as a Western language's (German, French, Spanish),
// UTF-8 where it is valid UTF-8 (Latin letters in UTF-8), and else in no
// coding kodrix knows (`other`: Czech, Polish, Turkish or Greek 8-bit text). A sequence cut by the end of
// the sample does not count against UTF-8 where whole ones came before it
// (the input cut short) or where `input_goes_on` (the sample is only the
// start of the input).
start_verdict judge_start(std::span<const unsigned char> sample, bool input_goes_on, coding_search search,
                          vector_level level = best_vector_level());

// The coding of a sample judge_start without the search calls text: the
// second half of judge_start, for a caller that asked for the first alone.
start_verdict seek_coding_of_text(std::span<const unsigned char> sample, bool input_goes_on,
                                  vector_level level = best_vector_level());

// Whether the verdict is UTF-16, by its mark or its shape.
inline bool is_utf16_text(const start_verdict& verdict)
{
    return verdict.found && is_utf16(*verdict.found);
}

// How many bytes of the sample are control bytes no text holds: 01-07,
// 0E-19 and 1C-1F; not TAB, LF, VT, FF or CR, nor the backspace of
// overstruck manual pages, DOS's end-of-file SUB or the ESC of terminal
// colours.
std::size_t count_foreign_controls(std::span<const unsigned char> sample);

// What each 8-bit Cyrillic coding's reading of the text costs, in the
// registry's order, as the detector weighs them (in eighths of a bit): the
// same at every level.
std::array<std::uint64_t, cyrillic_coding_count> cyrillic_reading_costs(std::span<const unsigned char> sample,
                                                                        vector_level level);

// The coding judge_start finds, or none for ASCII and binary data.
std::optional<coding> detect_coding(std::span<const unsigned char> sample, bool input_goes_on = false,
                                    vector_level level = best_vector_level());

}  // namespace kodrix
