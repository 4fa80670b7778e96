// The vector levels of the hot loops, and which of them this processor has.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kodrix {

// Each hot loop has a portable twin beside its vector loops; at a level it
// runs the best loop that level allows (the table recode, for one, has only
// an AVX2 loop, so below AVX2 it runs its twin). Every level gives the same
// bytes: the tests run each case at every level the host has.
enum class vector_level : std::uint8_t {
    portable,  // plain C++, for every machine
    sse2,      // 16 bytes at once, which every x86-64 processor has
    ssse3,     // with byte shuffles and POPCNT
    avx2,      // 32 bytes at once, with BMI1 and POPCNT
    avx512,    // 64 bytes at once, with byte permutes across a vector
               // (AVX-512 F, BW, VL, VBMI and VBMI2) and BMI2
};

// What each function of an AVX-512 loop is compiled for, the build itself
// assuming none of it.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KODRIX_AVX512_TARGET \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi2,avx2,bmi,popcnt")))
#endif

struct vector_level_name {
    vector_level level;
    std::string_view name;
};

inline constexpr std::array<vector_level_name, 5> vector_level_names = {{
    {vector_level::portable, "portable"},
    {vector_level::sse2, "sse2"},
    {vector_level::ssse3, "ssse3"},
    {vector_level::avx2, "avx2"},
    {vector_level::avx512, "avx512"},
}};

// The environment variable that forces a level, for tests and for finding
// which loop a difference comes from. It never changes an output byte.
inline constexpr const char* vector_level_variable = "KODRIX_VECTOR_LEVEL";

std::string_view name_of(vector_level level);

// Whether this build on this processor runs the loops of `level`.
bool host_has(vector_level level);

// The levels the host has, portable first and the best last.
std::span<const vector_level> host_vector_levels();

vector_level best_vector_level();

// The level a name asks for where the host has it; the best level the host
// has for an unknown name, for one the host lacks, and for none.
vector_level vector_level_for(std::optional<std::string_view> forced);

}  // namespace kodrix
