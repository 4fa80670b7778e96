// What the fuzz targets share: a check that stops the fuzzer with its reason.
#pragma once

#include "filter/filter_stream.hpp"
#include "support/byte_streams.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kodrix_fuzz {

[[noreturn]] inline void invariant_failed(const char* what)
{
    std::fprintf(stderr, "invariant failed: %s\n", what);
    std::abort();
}

// The filter over `input` read whole (chunk 0), in reads of `chunk` bytes,
// or in random sizes; `recoding` is a table or a whole recoding.
template <typename Recoding>
std::string filtered(const std::string& input, const Recoding& recoding, const kodrix::filter_settings& settings,
                     std::size_t chunk, std::uint64_t random_sizes, kodrix::vector_level level);

}  // namespace kodrix_fuzz

#define FUZZ_CHECK(condition)                            \
    do {                                                 \
        if (!(condition)) {                              \
            ::kodrix_fuzz::invariant_failed(#condition); \
        }                                                \
    } while (false)

template <typename Recoding>
std::string kodrix_fuzz::filtered(const std::string& input, const Recoding& recoding,
                                  const kodrix::filter_settings& settings, std::size_t chunk,
                                  std::uint64_t random_sizes, kodrix::vector_level level)
{
    kodrix_test::chunked_source source{input};
    if (chunk != 0) {
        source.chunk = chunk;
    }
    source.random_state = random_sizes;
    kodrix_test::string_sink sink;
    FUZZ_CHECK(kodrix::filter_stream(source.source(), sink.sink(), recoding, settings, level) ==
               kodrix::filter_outcome::completed);
    return sink.text;
}
