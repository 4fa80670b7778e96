// The vector levels of the hot loops, and which of them this processor has.
#include "base/vector_level.hpp"

#include <vector>

// The C library's header declares its functions with C's _Bool, which only
// GCC takes in C++.
#if defined(__x86_64__) && defined(__GLIBC__) && !defined(__clang__) && __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#define KODRIX_CPU_FEATURES_OF_THE_C_LIBRARY 1
#endif

namespace kodrix {

namespace {

// The C library has asked the processor (and the system, whether it saves
// the vector registers) once at its start: its answers cost nothing, where
// the compiler's own check asks again in a constructor of every run, and
// each question is slow in a virtual machine.
#if defined(KODRIX_CPU_FEATURES_OF_THE_C_LIBRARY)
bool processor_has(vector_level level)
{
    switch (level) {
    case vector_level::portable:
    case vector_level::sse2:
        return true;
    case vector_level::ssse3:
        return CPU_FEATURE_ACTIVE(SSSE3) && CPU_FEATURE_ACTIVE(POPCNT);
    case vector_level::avx2:
        return CPU_FEATURE_ACTIVE(AVX2) && CPU_FEATURE_ACTIVE(BMI1) && CPU_FEATURE_ACTIVE(POPCNT);
    case vector_level::avx512:
        return processor_has(vector_level::avx2) && CPU_FEATURE_ACTIVE(BMI2) && CPU_FEATURE_ACTIVE(AVX512F) &&
               CPU_FEATURE_ACTIVE(AVX512BW) && CPU_FEATURE_ACTIVE(AVX512VL) && CPU_FEATURE_ACTIVE(AVX512_VBMI) &&
               CPU_FEATURE_ACTIVE(AVX512_VBMI2);
    }
    return false;
}
#else
bool processor_has(vector_level level)
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    switch (level) {
    case vector_level::portable:
    case vector_level::sse2:
        return true;
    case vector_level::ssse3:
        return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt");
    case vector_level::avx2:
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("popcnt");
    case vector_level::avx512:
        // The library's check includes the system's saving of the vector
        // registers, so a system that keeps only AVX2's leaves this out.
        return processor_has(vector_level::avx2) && __builtin_cpu_supports("bmi2") &&
               __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
               __builtin_cpu_supports("avx512vbmi2");
    }
    return false;
#else
    return level == vector_level::portable;
#endif
}
#endif

std::vector<vector_level> levels_of_this_host()
{
    std::vector<vector_level> levels;
    for (const vector_level_name& row : vector_level_names) {
        if (processor_has(row.level)) {
            levels.push_back(row.level);
        }
    }
    return levels;
}

const std::vector<vector_level>& host_levels()
{
    static const std::vector<vector_level> levels = levels_of_this_host();
    return levels;
}

}  // namespace

std::string_view name_of(vector_level level)
{
    for (const vector_level_name& row : vector_level_names) {
        if (row.level == level) {
            return row.name;
        }
    }
    return "unknown";
}

bool host_has(vector_level level)
{
    for (vector_level supported : host_levels()) {
        if (supported == level) {
            return true;
        }
    }
    return false;
}

std::span<const vector_level> host_vector_levels()
{
    return host_levels();
}

vector_level best_vector_level()
{
    return host_levels().back();
}

vector_level vector_level_for(std::optional<std::string_view> forced)
{
    if (forced) {
        for (const vector_level_name& row : vector_level_names) {
            if (row.name == *forced && host_has(row.level)) {
                return row.level;
            }
        }
    }
    return best_vector_level();
}

}  // namespace kodrix
