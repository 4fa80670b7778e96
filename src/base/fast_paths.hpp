// The choice between the vector paths of the hot loops and their portable twins.
#pragma once

#include <array>

namespace kodrix {

// `vector` uses what this processor offers (and falls back to the portable
// code where it offers nothing); `baseline_vector` uses only what every
// processor of the build's kind has (SSE2 on x86-64), so that the tests run
// that path on any machine; `portable` is plain C++ that every machine
// compiles. All give the same bytes: the tests run every case on each.
enum class fast_paths { portable, baseline_vector, vector };

inline constexpr std::array<fast_paths, 3> every_fast_path = {fast_paths::portable, fast_paths::baseline_vector,
                                                              fast_paths::vector};

// Whether this processor has AVX2, and with it BMI1 and POPCNT.
inline bool processor_has_avx2()
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                            __builtin_cpu_supports("popcnt");
    return has;
#else
    return false;
#endif
}

}  // namespace kodrix
