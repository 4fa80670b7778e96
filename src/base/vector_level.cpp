// The vector levels of the hot loops, and which of them this processor has.
#include "base/vector_level.hpp"

#include <vector>

namespace kodrix {

namespace {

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
