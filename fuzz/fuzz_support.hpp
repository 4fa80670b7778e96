#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kodrix_fuzz {

// In the fuzz targets fatal_error throws this instead of ending the process,
// so that every fatal path can be reached without stopping the fuzzer.
struct fatal_exit {
    std::string message;
};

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
