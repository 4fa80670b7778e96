// Finding which coding of the registry a Russian text is written in.
#pragma once

#include "coding/codings.hpp"

#include <cstddef>
#include <optional>
#include <span>

namespace kodrix {

// How much of the input the detector looks at.
inline constexpr std::size_t detection_sample_size = 64 * 1024;

// The coding (an 8-bit one or UTF-8) under which the bytes read most like
// Russian text, or none when they hold nothing but ASCII. A UTF-8 byte order
// mark at the start means UTF-8. `input_goes_on`: the sample is only the
// start of the input, so it may end inside a UTF-8 sequence.
std::optional<coding> detect_coding(std::span<const unsigned char> sample, bool input_goes_on = false);

}  // namespace kodrix
