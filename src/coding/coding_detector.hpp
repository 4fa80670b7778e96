// Finding which of W, D, K, I and U a Russian text is written in.
#pragma once

#include <cstddef>
#include <span>

namespace kodrix {

// How much of the input the detector looks at.
inline constexpr std::size_t detection_sample_size = 64 * 1024;

// The coding letter ('W', 'D', 'K', 'I' or 'U') under which the bytes read
// most like Russian text, or 0 when they hold nothing but ASCII. A UTF-8 byte
// order mark at the start means 'U'. `input_goes_on`: the sample is only the
// start of the input, so it may end inside a UTF-8 sequence.
char detect_coding(std::span<const unsigned char> sample, bool input_goes_on = false);

}  // namespace kodrix
