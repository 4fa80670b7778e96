// What the fuzz targets share: a check that stops the fuzzer with its reason.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace kodrix_fuzz {

[[noreturn]] inline void invariant_failed(const char* what)
{
    std::fprintf(stderr, "invariant failed: %s\n", what);
    std::abort();
}

}  // namespace kodrix_fuzz

#define FUZZ_CHECK(condition)                                  \
    do {                                                       \
        if (!(condition)) {                                    \
            ::kodrix_fuzz::invariant_failed(#condition);       \
        }                                                      \
    } while (false)
